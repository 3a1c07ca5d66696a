// lmrcImageCTFCompensation with the real image core and the real weight
// library: a transform whose every coefficient is 1 + 1i comes back holding
// exactly the weights in section 0, every stored coefficient visited once,
// and the other sections unchanged.
#include "ctfWeight.h"
#include "mrcImage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <utility>

namespace {

// One transform to check: its size in pixels, the pixel lengths that set the frequency steps, and
// the options passed to the routine.
struct CoreCase {
    int nx, ny, nz;
    float lx, ly;
    int32_t astigmatism;
    long flagWin;
    long mode;
};

// The window the routine applies, for the expected values.
float windowed(const ctfInfo& ctf, float R, float weight) {
    // Both bounds are strict, so at R equal to CutLow the weight comes back untouched. With cuts
    // 0.08 and 0.14, R = 0.11 gives t = 0.5, the cosine is about 0 and half the weight remains.
    if (ctf.CutLow < R && R < ctf.CutHigh) {
        const float t = (R - ctf.CutLow) / (ctf.CutHigh - ctf.CutLow);
        // The product is formed in double and narrowed once. The test compares for equality, so
        // another order of rounding could fail in the last bit.
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * 3.141592653589793) + 1.0) * 0.5);
    }
    return R > ctf.CutHigh ? 0.0f : weight;
}

// Since both parts start as 1, the product written back is the weight itself, and the results can
// be compared exactly, without a tolerance.
TEST(CompensationWithCore, AllOnesTransformComesBackHoldingTheWeights) {
    // The four rows pair astigmatism off and on with the window off and on, each with a different
    // mode, over odd and even sizes.
    const CoreCase cases[] = {
        {64, 48, 1, 1.5f, 1.5f, 0, 0, 2},
        {63, 45, 2, 2.0f, 1.7f, 1, 1, 1},
        {32, 32, 3, 3.1f, 3.1f, 0, 1, 0},
        {9, 1, 1, 1.0f, 20.0f, 1, 0, 3},
    };
    for (const CoreCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << "x" << c.nz << " mode " << c.mode);
        mrcImage image;
        std::memset(&image, 0, sizeof image);
        image.Header.Cont.N.x = c.nx;
        image.Header.Cont.N.y = c.ny;
        image.Header.Cont.N.z = c.nz;
        image.Header.Cont.Mode = mrcComplexFloatFT;
        image.Header.Cont.Length.x = c.lx;
        image.Header.Cont.Length.y = c.ly;
        image.Header.Cont.Length.z = 1.0f;
        // The header is filled first because the call gets the size and mode from nowhere else.
        ASSERT_EQ(mrcInit(&image, "ctf core test"), 0);

        // Every stored coefficient, addressed by whole frequency indices.
        const int yLow = -(c.ny / 2), yHigh = c.ny - 1 - c.ny / 2;
        // Sections are centred by integer division: 2 sections are -1 and 0, 3 are -1 to 1. Rows
        // run -24 to 23 for 48 and -22 to 22 for 45.
        for (int z = 0; z < c.nz; ++z)
            for (int y = yLow; y <= yHigh; ++y)
                for (int x = 0; x <= c.nx / 2; ++x)
                    for (int part : {0, 1})
                        mrcPixelDataSet(&image, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z) - c.nz / 2, 1.0, part);

        ctfInfo ctf;
        std::memset(&ctf, 0, sizeof ctf);
        ctf.kV = 200.0f;
        ctf.Cs = 2.0f;
        ctf.defocus = 15000.0f;
        ctf.defocus2D[0] = 18000.0f;
        ctf.defocus2D[1] = 14000.0f;
        ctf.defocus0axis = 0.4f;
        ctf.ratioOfAmpToPhase = 0.07f;
        ctf.Isignal = 1.0f;
        ctf.Inoise = 0.3f;
        ctf.flagAstigmatism = c.astigmatism;
        ctf.flagWin = c.flagWin;
        ctf.CutLow = 0.08f;
        ctf.CutHigh = 0.14f;

        // The weight of each visited coefficient, by the stored row it lands in
        // (a half-integer row index of an odd size goes to floor(Y + 0.5)).
        const float dX = 1.0f / (static_cast<float>(c.nx) * c.lx);
        const float dY = 1.0f / (static_cast<float>(c.ny) * c.ly);
        // Keyed by column and row. emplace does not overwrite an existing key, so a false second
        // value exposes a coefficient reached twice.
        std::map<std::pair<int, int>, float> expected;
        int tapered = 0, cut = 0;
        for (float Y = static_cast<float>(-c.ny / 2.0); Y < c.ny / 2.0; Y += 1.0f) {
            // For an odd width the bound is a half: 63 gives 31.5, so X stops at 31, the same last
            // column as c.nx / 2.
            for (float X = 0.0f; X <= c.nx / 2.0; X += 1.0f) {
                const float fx = X * dX, fy = Y * dY;
                const float R = std::sqrt(fx * fx + fy * fy);
                const float weight = c.astigmatism != 0 ? ctfWeightForCorrection2D(&ctf, fx, fy, c.mode)
                                                        : ctfWeightForCorrection(&ctf, R, c.mode);
                const int row = static_cast<int>(std::floor(Y + 0.5f));
                const bool fresh = expected.emplace(std::make_pair(static_cast<int>(X), row),
                                                    c.flagWin != 0 ? windowed(ctf, R, weight) : weight).second;
                ASSERT_TRUE(fresh) << "row " << row << " visited twice";
                tapered += ctf.CutLow < R && R < ctf.CutHigh;
                cut += R > ctf.CutHigh;
            }
        }

        lmrcImageCTFCompensation(&image, &ctf, c.mode);
        EXPECT_EQ(ctf.mode, 1);

        for (int z = 0; z < c.nz; ++z) {
            const float zIndex = static_cast<float>(z) - c.nz / 2;
            for (int y = yLow; y <= yHigh; ++y)
                for (int x = 0; x <= c.nx / 2; ++x)
                    for (int part : {0, 1}) {
                        double value;
                        mrcPixelDataGet(&image, static_cast<float>(x), static_cast<float>(y), zIndex, &value, part, 0);
                        // Only section 0 is compensated, so the others must still hold the 1.0
                        // written above.
                        if (zIndex != 0.0f) {
                            EXPECT_EQ(value, 1.0) << x << ", " << y << ", " << zIndex;
                            continue;
                        }
                        const auto it = expected.find({x, y});
                        ASSERT_NE(it, expected.end()) << x << ", " << y << " not visited";
                        EXPECT_EQ(value, static_cast<double>(it->second)) << x << ", " << y << " part " << part;
                    }
        }
        // Together with the lookups above, this rules out expected entries outside the stored
        // range; 64 x 48 gives 33 * 48 = 1584.
        EXPECT_EQ(expected.size(), static_cast<size_t>(c.nx / 2 + 1) * static_cast<size_t>(c.ny));
        // Every case reaches beyond the window's start, so the window matters where it is on.
        EXPECT_GT(tapered, 0);
        // Both counters run even with the window off. In the 9 x 1 case x = 1 has a radius near
        // 0.11, inside the taper, and x = 2 near 0.22, beyond CutHigh.
        EXPECT_GT(cut, 0);
        mrcImageFree(&image);
    }
}

}  // namespace
