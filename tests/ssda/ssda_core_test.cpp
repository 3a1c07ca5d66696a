// SSDA search with the real image core: a clean particle is located in a
// noisy synthetic micrograph into which a noisy copy of it was pasted with
// lmrcImageCopy, also where the paste wraps over the image's edges.
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kWidth = 96;
constexpr int kHeight = 80;
constexpr int kParticleX = 16;
constexpr int kParticleY = 12;

// Small deterministic generator, uniform in [-1, 1).
class Noise {
public:
    explicit Noise(uint64_t seed) : state_(seed) {}
    double next() {
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(state_ >> 11) / 4503599627370496.0 - 1.0;
    }

private:
    uint64_t state_;
};

class FloatImage {
public:
    FloatImage(int nx, int ny) {
        std::memset(&image_, 0, sizeof image_);
        image_.Header.Cont.N = {nx, ny, 1};
        image_.Header.Cont.Mode = mrcFloatImage;
        EXPECT_EQ(mrcInit(&image_, nullptr), 0);
    }
    ~FloatImage() { mrcImageFree(&image_); }
    FloatImage(const FloatImage&) = delete;
    FloatImage& operator=(const FloatImage&) = delete;

    mrcImage* get() { return &image_; }
    void set(int x, int y, double v) {
        mrcPixelDataSet(&image_, static_cast<float>(x), static_cast<float>(y), 0.0f, v, 0);
    }

private:
    mrcImage image_;
};

// A ring with an off-centre blob: no symmetry, so a shifted match is poor.
double particleValue(int x, int y) {
    const double dx = x - 7.5, dy = y - 5.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    double v = std::fabs(r - 4.0) < 1.2 ? 6.0 : 0.0;
    if ((x - 10) * (x - 10) + (y - 4) * (y - 4) <= 2) v += 9.0;
    return v + 0.25 * x;
}

struct MicrographCase {
    const char* name;
    mrcImageParaTypeRealCoord at;  // where the particle is pasted, 0 <= at < N
    mrcImageParaTypeRealCoord smin, smax;
    mrcImageParaTypeRealCoord expected;
};

TEST(SsdaCore, FindsPastedParticleInNoisyMicrograph) {
    const MicrographCase cases[] = {
        {"inside", {37, 29, 0}, {0, 0, 0}, {kWidth - 1, kHeight - 1, 0}, {37, 29, 0}},
        {"over the right and bottom edges", {88, 74, 0}, {70, 60, 0}, {kWidth - 1, kHeight - 1, 0},
         {88, 74, 0}},
        // The same wrapped paste met from negative offsets.
        {"negative offsets", {88, 74, 0}, {-20, -15, 0}, {10, 10, 0}, {88 - kWidth, 74 - kHeight, 0}},
    };
    for (const MicrographCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Noise noise(20240607);
        FloatImage micrograph(kWidth, kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) micrograph.set(x, y, 3.0 + 2.0 * noise.next());

        FloatImage clean(kParticleX, kParticleY);
        FloatImage noisy(kParticleX, kParticleY);
        for (int y = 0; y < kParticleY; ++y) {
            for (int x = 0; x < kParticleX; ++x) {
                clean.set(x, y, particleValue(x, y));
                noisy.set(x, y, particleValue(x, y) + 0.5 * noise.next());
            }
        }
        // One paste per periodic image: the core drops what lies outside, so
        // the four together give the paste wrapped over both edges.
        for (float sx : {0.0f, -static_cast<float>(kWidth)})
            for (float sy : {0.0f, -static_cast<float>(kHeight)})
                lmrcImageCopy(micrograph.get(), noisy.get(), {tc.at.x + sx, tc.at.y + sy, 0.0f});

        lmrcImageSSDAInfo info;
        std::memset(&info, 0, sizeof info);
        info.Threshold = 1e300;
        info.optimump = {-100, -100, -100};
        info.smin = tc.smin;
        info.smax = tc.smax;

        lmrcImageSSDAAutomaticThresholdAndFineSearch(micrograph.get(), clean.get(), &info, 0);

        EXPECT_EQ(info.optimump.x, tc.expected.x);
        EXPECT_EQ(info.optimump.y, tc.expected.y);
        EXPECT_EQ(info.optimump.z, 0.0f);

        // The threshold left behind is the complete sum at the best offset.
        lmrcImageSSDAInfo best = info;
        best.p = info.optimump;
        best.Threshold = 1e300;
        __lmrcImageResidualDifferenceAdditionForSSDA(micrograph.get(), clean.get(), &best, 0);
        EXPECT_EQ(best.n, kParticleX * kParticleY);
        EXPECT_EQ(info.Threshold, best.Error);
        // Only the particle's own noise remains (mean 0.25 per pixel); a paste
        // missing its wrapped parts would leave several times this.
        EXPECT_LT(info.Threshold, 0.5 * kParticleX * kParticleY);
    }
}

}  // namespace
