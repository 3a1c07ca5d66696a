// Each job of the image operations three ways: our routine through the image
// core ("ours"), a plain loop over raw arrays that computes the same result
// bit for bit ("plain"), and what a user would pick instead from OpenCV
// ("opencv").  Benchmarks are named job/size/impl; scripts/bench turns the
// JSON output into docs/performance.md.
//
// Counters, computed once per benchmark outside the timed loop:
//   identical  1 when the result equals ours bit for bit (0: it differs;
//              OpenCV's resize samples on a different grid, so it differs)
//   found      reference search only: 1 when the planted offset was found
//
// Jobs: paste (lmrcImageCopy / copyTo into a region), resize_nearest and
// resize_linear (lmrcImageSamplingUnitChange to 3/4 of the pixel size /
// resize), area (lmrcImageCalcArea / connectedComponentsWithStats and a
// lookup), search (SSDA from an infinite threshold, the tool's seeded find /
// matchTemplate TM_SQDIFF and minMaxLoc), ctf (lmrcImageCTFCompensation /
// the weights computed by the same loop and multiply).
#include "ctfWeight.h"
#include "mrcImageSearch.h"
#include "labelFaceConnected.hpp"
#include "mrcImage.h"

#include "../area/random_binary.h"
#include "../support/bench_image.h"
#include "../support/bench_inputs.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace {

using benchinputs::Image;

// Builds the input of each job from fixed seeds, computes the library's result once as the
// reference, and times the library, plain loops and OpenCV on that input. Raw floats go into an
// Image through floatImage or ctfRecord and come back through pixelsOf or ctfContents, so that
// results can be compared by sameBits; the search compares offsets and sums in markSearch instead.
// References stay in cached for the whole run. main sets the OpenCV thread count and registers the
// jobs before Google Benchmark runs them.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Deterministic uniform values in [0, 1).
class Uniform {
public:
    explicit Uniform(uint64_t seed) : state_(seed) {}
    float next() {
        // A linear congruential step modulo 2^64; the unsigned overflow is intended and well
        // defined.
        state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
        // Keeps the top 24 bits, which a float holds exactly, so the largest result is 16777215 /
        // 16777216 and rounding can't produce 1.0.
        return static_cast<float>(state_ >> 40) / 16777216.0f;
    }

private:
    uint64_t state_;
};

// Expects nx * ny values with x fastest, and stores them one by one through the image's own
// setter.
Image floatImage(const std::vector<float>& pixels, int nx, int ny) {
    Image image = benchinputs::makeImage(nx, ny, 1, mrcFloatImage);
    for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x)
            image.set(static_cast<float>(x), static_cast<float>(y), 0.0f, pixels[static_cast<size_t>(y) * nx + x]);
    return image;
}

// The values (value part 0) of a real image, x fastest.
std::vector<float> pixelsOf(const mrcImage* m) {
    // Only N.x and N.y are used and z stays 0, so an image with more sections would give its first
    // one alone.
    const _mrcImageHeader& h = m->Header.Cont;
    std::vector<float> out(static_cast<size_t>(h.N.x) * static_cast<size_t>(h.N.y));
    double v;
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x) {
            // The value arrives as a double. Narrowing it again restores a float pixel exactly,
            // which the bit comparisons depend on.
            mrcPixelDataGet(m, static_cast<float>(x), static_cast<float>(y), 0.0f, &v, 0, 0);
            out[static_cast<size_t>(y) * h.N.x + x] = static_cast<float>(v);
        }
    return out;
}

// Compares bytes and not values, so 0.0 and -0.0 count as different.
bool sameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    // The sizes are tested first so that memcmp can't read past the shorter vector.
    return a.size() == b.size() && sameBits(a.data(), b.data(), a.size());
}

bool sameBits(const std::vector<float>& a, const cv::Mat& m) {
    // Two channels are accepted for the ctf transform, where each (re, im) pair counts as two
    // floats of the vector.
    if (m.type() != CV_32F && m.type() != CV_32FC2) return false;
    // A matrix with gaps between its rows can't be compared as one block, so it is reported as
    // different.
    if (static_cast<size_t>(m.total()) * static_cast<size_t>(m.channels()) != a.size() || !m.isContinuous())
        return false;
    return sameBits(a.data(), m.ptr<float>(), a.size());
}

// Takes rows before columns and copies nothing: the matrix points into the vector, which must
// outlive it and must not be resized meanwhile.
cv::Mat matOf(std::vector<float>& pixels, int nx, int ny) { return cv::Mat(ny, nx, CV_32F, pixels.data()); }

void mark(benchmark::State& state, const char* name, bool yes) { state.counters[name] = yes ? 1.0 : 0.0; }

// Our result of a job at a size, computed once and shared by the checks.
template <typename T>
const T& cached(const std::string& key, const std::function<T()>& make) {
    // Each result type T has its own map, so a key must be unique among results of the same type.
    // The vector results of paste, resize, area and ctf share one map and are told apart by their
    // prefix.
    static std::map<std::string, T> results;
    auto it = results.find(key);
    // make runs only when the key is absent. A std::map doesn't move its elements on insertion, so
    // references returned earlier stay valid.
    if (it == results.end()) it = results.emplace(key, make()).first;
    return it->second;
}

// ---------------------------------------------------------------- paste
// An n x n image pasted at (8, 8) into an (n + 16) x (n + 16) one.

constexpr int kPasteBorder = 8;

// Restarts from the same seed on each call, so the reference and all timed variants get the same
// values, from -500 up to 500.
std::vector<float> pasteSource(int n) {
    Uniform u(11);
    std::vector<float> s(static_cast<size_t>(n) * n);
    for (float& v : s) v = 1000.0f * u.next() - 500.0f;
    return s;
}

std::vector<float> pasteOurs(int n) {
    const Image src = floatImage(pasteSource(n), n, n);
    Image dst = benchinputs::makeImage(n + 2 * kPasteBorder, n + 2 * kPasteBorder, 1, mrcFloatImage);
    lmrcImageCopy(dst.get(), src.get(), {kPasteBorder, kPasteBorder, 0});
    // Returns the whole destination with its border, so the check also covers the pixels around
    // the pasted region.
    return pixelsOf(dst.get());
}

void pastePlainLoop(const std::vector<float>& src, std::vector<float>& dst, int n) {
    const int m = n + 2 * kPasteBorder;
    for (int y = 0; y < n; ++y) {
        const float* s = &src[static_cast<size_t>(y) * n];
        // Skips 8 rows and 8 columns of the larger image. With n = 512 a row has m = 528 pixels
        // and the first one written is 8 * 528 + 8 = 4232.
        float* d = &dst[static_cast<size_t>(y + kPasteBorder) * m + kPasteBorder];
        for (int x = 0; x < n; ++x) d[x] = static_cast<float>(static_cast<double>(s[x]));
    }
}

void BM_PasteOurs(benchmark::State& state, int n) {
    const Image src = floatImage(pasteSource(n), n, n);
    // Made once outside the loop, so the paste is timed without allocating its destination.
    Image dst = benchinputs::makeImage(n + 2 * kPasteBorder, n + 2 * kPasteBorder, 1, mrcFloatImage);
    for (auto _ : state) {
        lmrcImageCopy(dst.get(), src.get(), {kPasteBorder, kPasteBorder, 0});
        // Makes the compiler treat the pixels as observed, so the writes of an iteration can't be
        // dropped because the next one repeats them.
        benchmark::ClobberMemory();
    }
}

void BM_PastePlain(benchmark::State& state, int n) {
    const std::vector<float> src = pasteSource(n);
    // The border is never written by the loop, so these zeros are what gets compared with the
    // border of pasteOurs.
    std::vector<float> dst(static_cast<size_t>(n + 2 * kPasteBorder) * (n + 2 * kPasteBorder), 0.0f);
    pastePlainLoop(src, dst, n);
    mark(state, "identical", sameBits(dst, cached<std::vector<float>>("paste" + std::to_string(n), [n] { return pasteOurs(n); })));
    for (auto _ : state) {
        pastePlainLoop(src, dst, n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void BM_PasteOpenCV(benchmark::State& state, int n) {
    std::vector<float> src = pasteSource(n);
    const cv::Mat s = matOf(src, n, n);
    cv::Mat d = cv::Mat::zeros(n + 2 * kPasteBorder, n + 2 * kPasteBorder, CV_32F);
    const cv::Rect region(kPasteBorder, kPasteBorder, n, n);
    // d(region) is a view into d that already has the size and type of s, so copyTo writes into d
    // and allocates nothing.
    s.copyTo(d(region));
    mark(state, "identical", sameBits(cached<std::vector<float>>("paste" + std::to_string(n), [n] { return pasteOurs(n); }), d));
    for (auto _ : state) {
        s.copyTo(d(region));
        benchmark::ClobberMemory();
    }
}

// ---------------------------------------------------------------- resize
// Pixel size 1 to 0.75: about 4/3 as many pixels per axis, read at fractional
// positions x / k with k = 1 / 0.75 in float.

constexpr float kNewPixel = 0.75f;

// A fixed seed again, here for values from -512 up to 512, so that resizeRecord and the array
// versions start from equal pixels.
std::vector<float> resizeInput(int n) {
    Uniform u(12);
    std::vector<float> s(static_cast<size_t>(n) * n);
    for (float& v : s) v = 1024.0f * u.next() - 512.0f;
    return s;
}

// Stays in float because the positions computed in axisTaps depend on its rounding; the value is
// about 1.3333334.
float resizeRatio() { return 1.0f / kNewPixel; }
// The cast drops the fraction: 512 gives 682 (from 682.67), 2048 gives 2730 and 4096 gives 5461.
int resizedSize(int n) { return static_cast<int>(static_cast<float>(n) * resizeRatio()); }

Image resizeRecord(int n) {
    Image in = floatImage(resizeInput(n), n, n);
    // Sets the old pixel size to 1, so that kNewPixel is also the ratio of new to old size.
    in.header().Length = {1.0f, 1.0f, 1.0f};
    return in;
}

// method is 0 for nearest and 1 for linear, the same coding that axisTaps and BM_ResizeOpenCV use.
// Fields not set here are zero from the braces.
lmrcImageSamplingUnitChangeInfo resizeInfo(int method) {
    lmrcImageSamplingUnitChangeInfo info{};
    info.L = {kNewPixel, kNewPixel, 0.0f};
    info.SamplingMethodMode = method;
    return info;
}

std::vector<float> resizeOurs(int n, int method) {
    const Image in = resizeRecord(n);
    // The output starts without a size and gets it from the routine, so the size test in sameBits
    // also checks resizedSize against the routine.
    Image out;
    lmrcImageSamplingUnitChange(out.get(), in.get(), 0, resizeInfo(method));
    return pixelsOf(out.get());
}

// The core's sampling rules on one axis: neighbours with edge extension and
// the weight of the second; nearest: floor(p + 0.5) clamped.
struct Tap {
    // Input indexes along one axis that have already been through clampIndex, so sample uses them
    // without a further test.
    size_t lo, hi;
    // Weight of hi, with lo getting 1 - t. At 0 only lo counts.
    double t;
};

using benchinputs::clampIndex;

// Works out the neighbours and weights of each output index once per axis. The images are square,
// so resizePlainLoop uses the same table for x and y.
std::vector<Tap> axisTaps(int outN, int inN, int method) {
    const float k = resizeRatio();
    std::vector<Tap> taps(static_cast<size_t>(outN));
    for (int i = 0; i < outN; ++i) {
        // Output index 2 lies at p = 1.5. Nearest takes floor(2.0) = 2; linear takes lo = 1, hi =
        // 2 and t = 0.5.
        const float p = static_cast<float>(i) / k;
        if (method == 0) {
            const size_t at = clampIndex(std::floor(static_cast<double>(p) + 0.5), inN);
            taps[static_cast<size_t>(i)] = {at, at, 0.0};
        } else {
            const double f = std::floor(static_cast<double>(p));
            const size_t lo = clampIndex(f, inN), hi = clampIndex(f + 1.0, inN);
            // When clamping brings both neighbours to the same pixel, the weight becomes 0 and
            // lerp returns that pixel unchanged.
            taps[static_cast<size_t>(i)] = {lo, hi, lo == hi ? 0.0 : static_cast<double>(p) - f};
        }
    }
    return taps;
}

// The test for 0 returns a untouched. The full formula could alter its bits, for example turning
// -0.0 into 0.0 when b is positive.
inline double lerp(double a, double b, double t) { return t == 0.0 ? a : a * (1.0 - t) + b * t; }

// Interpolates along x in the two rows and then along y, all in double, and rounds to float once
// at the end. Another order or earlier rounding could change the last bits and fail the
// comparison.
inline float sample(const float* in, int n, const Tap& ax, const Tap& ay) {
    const float* lo = in + ay.lo * static_cast<size_t>(n);
    const float* hi = in + ay.hi * static_cast<size_t>(n);
    const double a = lerp(lo[ax.lo], lo[ax.hi], ax.t);
    // With a y weight of 0 the second row is not read at all.
    return static_cast<float>(ay.t == 0.0 ? a : lerp(a, lerp(hi[ax.lo], hi[ax.hi], ax.t), ay.t));
}

// Rows of the output in turn, or (columnsFirst) x outer and y inner as the
// routine visits them.
void resizePlainLoop(const std::vector<float>& in, int n, int method, bool columnsFirst, std::vector<float>& out) {
    const int m = resizedSize(n);
    const std::vector<Tap> taps = axisTaps(m, n, method);
    // Later calls with the same size reuse the vector's storage, but filling it with zeros is
    // repeated and belongs to the timed work.
    out.assign(static_cast<size_t>(m) * m, 0.0f);
    // Both branches compute the same pixels and differ only in memory access. For n = 2048, x
    // outer makes successive writes 2730 floats, or 10920 bytes, apart.
    if (columnsFirst) {
        for (int x = 0; x < m; ++x)
            for (int y = 0; y < m; ++y)
                out[static_cast<size_t>(y) * m + x] = sample(in.data(), n, taps[static_cast<size_t>(x)], taps[static_cast<size_t>(y)]);
    } else {
        for (int y = 0; y < m; ++y)
            for (int x = 0; x < m; ++x)
                out[static_cast<size_t>(y) * m + x] = sample(in.data(), n, taps[static_cast<size_t>(x)], taps[static_cast<size_t>(y)]);
    }
}

// The key holds size and method, as in "resize512/0", so nearest and linear results are kept
// apart.
const std::vector<float>& resizeReference(int n, int method) {
    return cached<std::vector<float>>("resize" + std::to_string(n) + "/" + std::to_string(method),
                                      [n, method] { return resizeOurs(n, method); });
}

void BM_ResizeOurs(benchmark::State& state, int n, int method) {
    const Image in = resizeRecord(n);
    for (auto _ : state) {
        // A new output per iteration means that its allocation is timed, whereas BM_ResizePlain
        // keeps one vector for the whole loop.
        Image out;
        lmrcImageSamplingUnitChange(out.get(), in.get(), 0, resizeInfo(method));
        benchmark::ClobberMemory();
    }
}

void BM_ResizePlain(benchmark::State& state, int n, int method, bool columnsFirst) {
    const std::vector<float> in = resizeInput(n);
    std::vector<float> out;
    // This first call both gives the result to check and allocates out before timing begins.
    resizePlainLoop(in, n, method, columnsFirst, out);
    mark(state, "identical", sameBits(out, resizeReference(n, method)));
    for (auto _ : state) {
        resizePlainLoop(in, n, method, columnsFirst, out);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}

void BM_ResizeOpenCV(benchmark::State& state, int n, int method) {
    std::vector<float> in = resizeInput(n);
    const cv::Mat s = matOf(in, n, n);
    const int m = resizedSize(n);
    const int interpolation = method == 0 ? cv::INTER_NEAREST : cv::INTER_LINEAR;
    cv::Mat d;
    // With both factors 0, OpenCV derives the scale from the sizes, for instance 512 / 682, about
    // 0.7507, and not exactly 0.75.
    cv::resize(s, d, cv::Size(m, m), 0, 0, interpolation);
    mark(state, "identical", sameBits(resizeReference(n, method), d));
    for (auto _ : state) {
        cv::Mat out;
        cv::resize(s, out, cv::Size(m, m), 0, 0, interpolation);
        benchmark::DoNotOptimize(out.data);
    }
}

// ---------------------------------------------------------------- area
// About half the pixels set at random: many small face-connected regions.

std::vector<float> areaOurs(int n) {
    Image in = floatImage(randomBinaryImage(n), n, n);
    // The routine fills label as well as area; only the areas are returned for comparison.
    Image label, area;
    lmrcImageCalcArea(area.get(), label.get(), in.get(), 0);
    return pixelsOf(area.get());
}

// Labels, counts and the area lookup on the arrays; the two passes after the
// labelling go x outer as the routine's do when columnsFirst.
void areaPlainLoop(const std::vector<float>& in, int n, bool columnsFirst, std::vector<float>& area) {
    const size_t pixels = static_cast<size_t>(n) * n;
    std::vector<uint32_t> label(pixels);
    // The first lambda tells which pixels are set and the second stores the label given to each.
    // The return value is the number of regions, which sizes the count table below.
    const uint32_t regions = labeling::labelFaceConnected<uint32_t>(
        static_cast<size_t>(n), static_cast<size_t>(n), 1,
        [&in, n](size_t x, size_t y, size_t) { return in[y * n + x] != 0.0f; },
        [&label, n](size_t x, size_t y, size_t, uint32_t l) { label[y * n + x] = l; });
    // One entry more than there are regions, because index 0 collects the background pixels.
    std::vector<int32_t> count(static_cast<size_t>(regions) + 1, 0);
    area.assign(pixels, 0.0f);
    if (columnsFirst) {
        for (size_t x = 0; x < static_cast<size_t>(n); ++x)
            for (size_t y = 0; y < static_cast<size_t>(n); ++y) ++count[label[y * n + x]];
        // Needs the finished counts, so it can't be merged with the pass above: a region's size is
        // known only after its last pixel was counted.
        for (size_t x = 0; x < static_cast<size_t>(n); ++x)
            for (size_t y = 0; y < static_cast<size_t>(n); ++y) {
                const uint32_t l = label[y * n + x];
                area[y * n + x] = l == 0 ? 0.0f : static_cast<float>(count[l]);
            }
    } else {
        for (size_t i = 0; i < pixels; ++i) ++count[label[i]];
        // Label 0 must give 0 and not count[0], which holds the number of unset pixels.
        for (size_t i = 0; i < pixels; ++i) area[i] = label[i] == 0 ? 0.0f : static_cast<float>(count[label[i]]);
    }
}

cv::Mat areaOpenCV(const cv::Mat& in) {
    // The comparison turns the floats into the 8-bit mask the labelling call accepts, with 255 for
    // set pixels.
    const cv::Mat mask = in != 0.0f;
    cv::Mat labels, stats, centroids;
    // Connectivity 4 joins pixels across faces only, as the other variants do. The centroids are a
    // required output that is not used here.
    cv::connectedComponentsWithStats(mask, labels, stats, centroids, 4, CV_32S);
    cv::Mat area(in.rows, in.cols, CV_32F);
    for (int y = 0; y < in.rows; ++y) {
        const int32_t* l = labels.ptr<int32_t>(y);
        float* a = area.ptr<float>(y);
        // Looks up each pixel's label as a row of stats. Row 0 is the background, whose pixels get
        // 0 instead of its area.
        for (int x = 0; x < in.cols; ++x)
            a[x] = l[x] == 0 ? 0.0f : static_cast<float>(stats.at<int32_t>(l[x], cv::CC_STAT_AREA));
    }
    return area;
}

const std::vector<float>& areaReference(int n) {
    return cached<std::vector<float>>("area" + std::to_string(n), [n] { return areaOurs(n); });
}

void BM_AreaOurs(benchmark::State& state, int n) {
    Image in = floatImage(randomBinaryImage(n), n, n);
    for (auto _ : state) {
        Image label, area;
        lmrcImageCalcArea(area.get(), label.get(), in.get(), 0);
        benchmark::ClobberMemory();
    }
}

void BM_AreaPlain(benchmark::State& state, int n, bool columnsFirst) {
    const std::vector<float> in = randomBinaryImage(n);
    // Kept over all iterations, while the label and count vectors inside areaPlainLoop are
    // allocated anew on each call.
    std::vector<float> area;
    areaPlainLoop(in, n, columnsFirst, area);
    mark(state, "identical", sameBits(area, areaReference(n)));
    for (auto _ : state) {
        areaPlainLoop(in, n, columnsFirst, area);
        benchmark::DoNotOptimize(area.data());
        benchmark::ClobberMemory();
    }
}

void BM_AreaOpenCV(benchmark::State& state, int n) {
    std::vector<float> in = randomBinaryImage(n);
    const cv::Mat s = matOf(in, n, n);
    mark(state, "identical", sameBits(areaReference(n), areaOpenCV(s)));
    // The returned matrix is a temporary, so its allocation and release are timed together with
    // the labelling and the lookup.
    for (auto _ : state) benchmark::DoNotOptimize(areaOpenCV(s).data);
}

// ---------------------------------------------------------------- search
// A reference of r x r pixels planted with noise in an n x n noise image,
// searched over the offsets 0 .. w - 1 on both axes (inside the image, so
// no offset wraps and OpenCV sees the same pairs).

struct SearchScene {
    // Sides of the image and the reference, the number of offsets tried per axis, and the planted
    // offset, which lies below w on both axes.
    int n, r, w, px, py;
    std::vector<float> image, ref;
};

const SearchScene& searchScene(int n, int r, int w) {
    // Scenes are stored by n alone, so one image size must always come with the same r and w, as
    // it does in registerAll.
    static std::map<int, SearchScene> scenes;
    auto it = scenes.find(n);
    if (it != scenes.end()) return it->second;
    // Gives (49, 81) for w = 128 and (97, 161) for w = 256. The coordinates differ, so a result
    // with x and y swapped doesn't count as found.
    SearchScene s{n, r, w, (3 * w) / 8 + 1, (5 * w) / 8 + 1, {}, {}};
    s.ref.resize(static_cast<size_t>(r) * r);
    for (int y = 0; y < r; ++y)
        for (int x = 0; x < r; ++x) {
            // The disc is centred in x but sits higher than the middle in y: for r = 32 its centre
            // is (16, 14) and its radius 9.6.
            const float dx = static_cast<float>(x - r / 2), dy = static_cast<float>(y - (7 * r) / 16);
            const float radius = 0.3f * static_cast<float>(r);
            s.ref[static_cast<size_t>(y) * r + x] = (dx * dx + dy * dy < radius * radius ? 40.0f : 0.0f) + 0.5f * static_cast<float>(x);
        }
    Uniform u(13);
    s.image.resize(static_cast<size_t>(n) * n);
    // The background noise is drawn first and the reference then overwrites its own region, so the
    // order of these steps fixes both the random sequence and the image.
    for (float& v : s.image) v = 40.0f * u.next();
    // The planted copy carries noise from 0 up to 2, so the right offset has a small sum but not
    // zero: below about 2 * 32 * 32 = 2048 for r = 32.
    for (int y = 0; y < r; ++y)
        for (int x = 0; x < r; ++x)
            s.image[static_cast<size_t>(s.py + y) * n + (s.px + x)] = s.ref[static_cast<size_t>(y) * r + x] + 2.0f * u.next();
    // References to map elements survive later insertions, so a benchmark may hold its scene while
    // others are added.
    return scenes.emplace(n, std::move(s)).first->second;
}

struct Found {
    float x, y;
    // Sum of absolute differences from our searches and the plain loop, but of squared differences
    // from OpenCV.
    double sum;
};

Found searchOurs(const Image& image, const Image& ref, int w) {
    lmrcImageSSDAInfo info{};
    // With an infinite starting threshold no offset can be abandoned until a first full sum
    // exists.
    info.Threshold = kInf;
    info.smin = {0, 0, 0};
    // The upper limit is inclusive, so w = 128 offsets end at 127.
    info.smax = {static_cast<float>(w - 1), static_cast<float>(w - 1), 0};
    lmrcImageSSDAAutomaticThresholdAndFineSearch(image.get(), ref.get(), &info, 0);
    // The threshold field is read back as the best sum. Since info carries both input and result,
    // each search starts with a new one.
    return {info.optimump.x, info.optimump.y, info.Threshold};
}

Found searchSeeded(const Image& image, const Image& ref, int w) {
    const float last = static_cast<float>(w - 1);
    lmrcImageSearchInfo info;
    lmrcImageSearchInfoInit(&info, image.get());
    // Set after the Init call, so that the limit given here is the one in force when the search
    // starts.
    info.smax = {last, last, 0.0f};
    lmrcImageSearchResult r;
    lmrcImageSearch(&r, image.get(), ref.get(), &info, nullptr, nullptr, 0);
    return {r.optimump.x, r.optimump.y, r.sum};
}

// The same early-abandoning sums on the arrays, in the same order.
Found searchPlainLoop(const SearchScene& s) {
    const float* image = s.image.data();
    const float* ref = s.ref.data();
    Found best{0, 0, kInf};
    for (int px = 0; px < s.w; ++px)
        for (int py = 0; py < s.w; ++py) {
            double error = 0.0;
            for (int x = 0; x < s.r; ++x) {
                // Points at the top pixel of one image column for this offset; the inner loop
                // moves down it in steps of s.n.
                const float* column = image + (px + x);
                for (int y = 0; y < s.r; ++y) {
                    // Summed in double with x outer and y inner. Floating-point addition depends
                    // on order, and markSearch compares this sum bit for bit.
                    error = std::fabs(static_cast<double>(ref[static_cast<size_t>(y) * s.r + x]) -
                                      static_cast<double>(column[static_cast<size_t>(py + y) * s.n])) + error;
                    // The terms are absolute values, so a partial sum never falls and an offset
                    // already above the best can't win. Leaving both loops at once needs the goto.
                    if (error > best.sum) goto abandoned;
                }
            }
            // Strictly smaller, so among equal sums the offset visited first is kept, which makes
            // the loop order part of the result.
            if (best.sum > error) best = {static_cast<float>(px), static_cast<float>(py), error};
        abandoned:;
        }
    return best;
}

Found searchOpenCV(const SearchScene& s, const cv::Mat& image, const cv::Mat& ref) {
    // Cuts the image so that OpenCV scores exactly w offsets per axis: for w = 128 and r = 32 the
    // side is 159, and 159 - 32 + 1 = 128.
    const int span = s.w + s.r - 1;
    cv::Mat scores;
    cv::matchTemplate(image(cv::Rect(0, 0, span, span)), ref, scores, cv::TM_SQDIFF);
    double least;
    cv::Point at;
    cv::minMaxLoc(scores, &least, nullptr, &at, nullptr);
    // The column of the smallest score is the x offset and its row the y offset, matching the
    // order of the fields in Found.
    return {static_cast<float>(at.x), static_cast<float>(at.y), least};
}

struct SearchRecords {
    Image image, ref;
};

SearchRecords searchRecords(const SearchScene& s) {
    return {floatImage(s.image, s.n, s.n), floatImage(s.ref, s.r, s.r)};
}

const Found& searchReference(const SearchScene& s) {
    // The lambda holds s by reference, which is enough because cached calls it before returning or
    // not at all.
    return cached<Found>("search" + std::to_string(s.n), [&s] {
        const SearchRecords rec = searchRecords(s);
        return searchOurs(rec.image, rec.ref, s.w);
    });
}

// Sets "found" against the planted offset and "identical" against our exact search. compareSum is
// false for OpenCV, whose score is a different measure.
void markSearch(benchmark::State& state, const SearchScene& s, const Found& f, bool compareSum) {
    // Exact comparison of floats is sound here, as offsets are small whole numbers.
    mark(state, "found", f.x == static_cast<float>(s.px) && f.y == static_cast<float>(s.py));
    const Found& ours = searchReference(s);
    bool same = f.x == ours.x && f.y == ours.y;
    if (compareSum) same = same && std::memcmp(&f.sum, &ours.sum, sizeof f.sum) == 0;
    mark(state, "identical", same);
}

void BM_SearchOurs(benchmark::State& state, int n, int r, int w) {
    const SearchScene& s = searchScene(n, r, w);
    const SearchRecords rec = searchRecords(s);
    // Marks the reference result itself, so "found" is the informative counter for this variant.
    markSearch(state, s, searchReference(s), true);
    for (auto _ : state) benchmark::DoNotOptimize(searchOurs(rec.image, rec.ref, w));
}

void BM_SearchSeeded(benchmark::State& state, int n, int r, int w) {
    const SearchScene& s = searchScene(n, r, w);
    const SearchRecords rec = searchRecords(s);
    markSearch(state, s, searchSeeded(rec.image, rec.ref, w), true);
    for (auto _ : state) benchmark::DoNotOptimize(searchSeeded(rec.image, rec.ref, w));
}

void BM_SearchPlain(benchmark::State& state, int n, int r, int w) {
    const SearchScene& s = searchScene(n, r, w);
    markSearch(state, s, searchPlainLoop(s), true);
    for (auto _ : state) benchmark::DoNotOptimize(searchPlainLoop(s));
}

void BM_SearchOpenCV(benchmark::State& state, int n, int r, int w) {
    // A copy of the scene, because matOf needs writable vectors and the shared scene is const.
    SearchScene s = searchScene(n, r, w);
    const cv::Mat image = matOf(s.image, n, n), ref = matOf(s.ref, r, r);
    markSearch(state, s, searchOpenCV(s, image, ref), false);
    for (auto _ : state) benchmark::DoNotOptimize(searchOpenCV(s, image, ref));
}

// ---------------------------------------------------------------- ctf
// Phase flipping (mode 0) of an n x n transform, 1.5 A pixels, with the
// cosine window from 0.25 to 0.3 per A.  The transform is stored as the core
// keeps it: n/2 + 1 columns of n rows, negative rows wrapped, (re, im) pairs.

constexpr float kCtfPixel = 1.5f;
constexpr long kCtfMode = 0;

ctfInfo ctfParameters() { return benchinputs::phaseFlipCtf(); }

std::vector<float> ctfInput(int n) {
    Uniform u(14);
    // One (re, im) pair per coefficient: for n = 512 that makes 257 * 512 * 2 = 263168 floats.
    std::vector<float> c(static_cast<size_t>(n / 2 + 1) * n * 2);
    for (float& v : c) v = 2.0f * u.next() - 1.0f;
    return c;
}

Image ctfRecord(const std::vector<float>& c, int n) {
    Image t = benchinputs::makeImage(n, n, 1, mrcComplexFloatFT, kCtfPixel);
    const int columns = n / 2 + 1;
    for (int r = 0; r < n; ++r) {
        // Maps a stored row to its signed y. With n = 512, row 255 stays 255, row 256 becomes -256
        // and row 511 becomes -1.
        const float y = static_cast<float>(r < n / 2 ? r : r - n);
        for (int x = 0; x < columns; ++x)
            for (int part = 0; part < 2; ++part)
                t.set(static_cast<float>(x), y, 0.0f, c[(static_cast<size_t>(r) * columns + x) * 2 + part], part);
    }
    return t;
}

// The inverse of ctfRecord with the same index formula, so the result lines up with the arrays of
// the plain and OpenCV versions.
std::vector<float> ctfContents(const Image& t, int n) {
    const int columns = n / 2 + 1;
    std::vector<float> c(static_cast<size_t>(columns) * n * 2);
    for (int r = 0; r < n; ++r) {
        const float y = static_cast<float>(r < n / 2 ? r : r - n);
        for (int x = 0; x < columns; ++x)
            for (int part = 0; part < 2; ++part)
                c[(static_cast<size_t>(r) * columns + x) * 2 + part] = static_cast<float>(t.at(static_cast<float>(x), y, 0.0f, part));
    }
    return c;
}

// The routine's weight at radius R: the CTF weight, tapered by the window.
float ctfWeight(ctfInfo* ctf, float R) {
    const float weight = ctfWeightForCorrection(ctf, R, kCtfMode);
    if (ctf->CutLow < R && R < ctf->CutHigh) {
        const float t = (R - ctf->CutLow) / (ctf->CutHigh - ctf->CutLow);
        // The cosine factor falls from 1 at CutLow to 0 towards CutHigh; halfway, at t = 0.5, it
        // leaves half the weight.
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * 3.141592653589793) + 1.0) * 0.5);
    }
    return R > ctf->CutHigh ? 0.0f : weight;
}

// Calls `apply(storedRow, column, weight)` for every coefficient in the
// routine's order: rows from -n/2 up, columns 0 .. n/2.
template <typename Apply>
void ctfVisit(ctfInfo* ctf, int n, Apply apply) {
    // Writes into the caller's ctf, so the change remains after the visit.
    ctf->mode = 1;
    // Frequency step between neighbouring coefficients: 1 / (512 * 1.5), about 0.0013 per A, for n
    // = 512.
    const float d = 1.0f / (static_cast<float>(n) * kCtfPixel);
    for (int y = -n / 2; y < n / 2; ++y)
        for (int x = 0; x <= n / 2; ++x) {
            const float fx = static_cast<float>(x) * d, fy = static_cast<float>(y) * d;
            // Negative rows move to the end of the storage: for n = 512, y = -256 goes to row 256
            // and y = -1 to row 511.
            apply(y < 0 ? y + n : y, x, ctfWeight(ctf, std::sqrt(fx * fx + fy * fy)));
        }
}

void ctfPlainLoop(ctfInfo* ctf, int n, std::vector<float>& c) {
    const size_t columns = static_cast<size_t>(n / 2 + 1);
    ctfVisit(ctf, n, [&c, columns](int row, int x, float weight) {
        float* v = &c[(static_cast<size_t>(row) * columns + static_cast<size_t>(x)) * 2];
        // Both parts are multiplied in double and rounded to float once, which keeps the result
        // comparable bit for bit.
        const double w = weight;
        v[0] = static_cast<float>(static_cast<double>(v[0]) * w);
        v[1] = static_cast<float>(w * static_cast<double>(v[1]));
    });
}

// What an OpenCV user writes: the weights into a two-channel array by the
// same loop, then one element-wise multiply.
void ctfOpenCV(ctfInfo* ctf, int n, cv::Mat& transform, cv::Mat& weights) {
    ctfVisit(ctf, n, [&weights](int row, int x, float weight) {
        // The weight fills both channels, because cv::multiply works element by element and has to
        // scale the real and imaginary parts alike.
        weights.at<cv::Vec2f>(row, x) = cv::Vec2f(weight, weight);
    });
    // Source and destination are the same matrix, so no new one is allocated and the caller's
    // array receives the result.
    cv::multiply(transform, weights, transform);
}

const std::vector<float>& ctfReference(int n) {
    return cached<std::vector<float>>("ctf" + std::to_string(n), [n] {
        Image t = ctfRecord(ctfInput(n), n);
        // A local copy of the parameters, since the routine takes them by pointer.
        ctfInfo ctf = ctfParameters();
        lmrcImageCTFCompensation(t.get(), &ctf, kCtfMode);
        return ctfContents(t, n);
    });
}

void BM_CtfOurs(benchmark::State& state, int n) {
    Image t = ctfRecord(ctfInput(n), n);
    ctfInfo ctf = ctfParameters();
    for (auto _ : state) {
        lmrcImageCTFCompensation(t.get(), &ctf, kCtfMode);
        benchmark::ClobberMemory();
    }
}

void BM_CtfPlain(benchmark::State& state, int n) {
    std::vector<float> c = ctfInput(n);
    ctfInfo ctf = ctfParameters();
    ctfPlainLoop(&ctf, n, c);
    // Has to follow exactly one application. The timed loop goes on multiplying the same array, so
    // its later contents no longer correspond to the reference.
    mark(state, "identical", sameBits(c, ctfReference(n)));
    for (auto _ : state) {
        ctfPlainLoop(&ctf, n, c);
        benchmark::DoNotOptimize(c.data());
        benchmark::ClobberMemory();
    }
}

void BM_CtfOpenCV(benchmark::State& state, int n) {
    std::vector<float> c = ctfInput(n);
    // The matrix works directly on c, laid out as n rows of n/2 + 1 pairs, and is changed in place
    // by ctfOpenCV.
    cv::Mat transform(n, n / 2 + 1, CV_32FC2, c.data());
    // Allocated once and overwritten in full by each visit, so it needs no initial values.
    cv::Mat weights(n, n / 2 + 1, CV_32FC2);
    ctfInfo ctf = ctfParameters();
    ctfOpenCV(&ctf, n, transform, weights);
    mark(state, "identical", sameBits(ctfReference(n), transform));
    for (auto _ : state) {
        ctfOpenCV(&ctf, n, transform, weights);
        benchmark::ClobberMemory();
    }
}

// ---------------------------------------------------------------- registry

void add(const std::string& name, std::function<void(benchmark::State&)> run) {
    // Holds its own copy of run, because the benchmark executes after registerAll has returned.
    // Real time is used so that work on OpenCV's other threads shows up as elapsed time and not as
    // the main thread's CPU time alone.
    benchmark::RegisterBenchmark(name.c_str(), [run](benchmark::State& state) { run(state); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// An OpenCV job twice: on one thread like ours ("opencv"), and on OpenCV's
// default thread pool over every core ("opencv_threads").
void addOpenCV(const std::string& prefix, const std::function<void(benchmark::State&)>& run) {
    add(prefix + "/opencv", run);
    add(prefix + "/opencv_threads", [run](benchmark::State& state) {
        // A negative count selects OpenCV's default number of threads. It covers the whole run,
        // including the check before the timed loop.
        cv::setNumThreads(-1);
        run(state);
        // Returns to the sequential setting from main, otherwise the single-threaded benchmarks
        // that run later would use the pool too.
        cv::setNumThreads(0);
    });
}

void registerAll() {
    const int sizes[] = {512, 2048, 4096};
    for (int n : sizes) {
        const std::string s = std::to_string(n);
        // The lambdas capture n by value because they are called long after this loop has ended.
        add("paste/" + s + "/ours", [n](benchmark::State& st) { BM_PasteOurs(st, n); });
        add("paste/" + s + "/plain", [n](benchmark::State& st) { BM_PastePlain(st, n); });
        addOpenCV("paste/" + s, [n](benchmark::State& st) { BM_PasteOpenCV(st, n); });
    }
    // The number chosen here passes unchanged through the run functions to resizeInfo, axisTaps
    // and the choice of OpenCV interpolation.
    for (int method : {0, 1}) {
        const std::string job = method == 0 ? "resize_nearest/" : "resize_linear/";
        for (int n : sizes) {
            const std::string s = std::to_string(n);
            add(job + s + "/ours", [n, method](benchmark::State& st) { BM_ResizeOurs(st, n, method); });
            add(job + s + "/plain", [n, method](benchmark::State& st) { BM_ResizePlain(st, n, method, false); });
            add(job + s + "/plain_routine_order",
                [n, method](benchmark::State& st) { BM_ResizePlain(st, n, method, true); });
            addOpenCV(job + s, [n, method](benchmark::State& st) { BM_ResizeOpenCV(st, n, method); });
        }
    }
    for (int n : sizes) {
        const std::string s = std::to_string(n);
        add("area/" + s + "/ours", [n](benchmark::State& st) { BM_AreaOurs(st, n); });
        add("area/" + s + "/plain", [n](benchmark::State& st) { BM_AreaPlain(st, n, false); });
        add("area/" + s + "/plain_routine_order", [n](benchmark::State& st) { BM_AreaPlain(st, n, true); });
        addOpenCV("area/" + s, [n](benchmark::State& st) { BM_AreaOpenCV(st, n); });
    }
    // The exact search costs window x reference pairs at worst whatever the
    // image size, so the window and reference stay small: 128 x 128 offsets
    // of a 32 x 32 reference at 512, 256 x 256 of 64 x 64 from 1024 up.
    struct SearchSize {
        // Worst-case pairs are 128 * 128 * 32 * 32 = 16777216 at 512, and 256 * 256 * 64 * 64 =
        // 268435456 for the larger images.
        int n, r, w;
    };
    for (const SearchSize& z : {SearchSize{512, 32, 128}, SearchSize{1024, 64, 256}, SearchSize{2048, 64, 256},
                                SearchSize{4096, 64, 256}}) {
        const std::string s = std::to_string(z.n);
        add("search/" + s + "/ours", [z](benchmark::State& st) { BM_SearchOurs(st, z.n, z.r, z.w); });
        // Differs from "ours" in calling lmrcImageSearch, but it is held to the same offset and
        // the same sum bits.
        add("search/" + s + "/ours_seeded", [z](benchmark::State& st) { BM_SearchSeeded(st, z.n, z.r, z.w); });
        add("search/" + s + "/plain", [z](benchmark::State& st) { BM_SearchPlain(st, z.n, z.r, z.w); });
        addOpenCV("search/" + s, [z](benchmark::State& st) { BM_SearchOpenCV(st, z.n, z.r, z.w); });
    }
    for (int n : sizes) {
        const std::string s = std::to_string(n);
        add("ctf/" + s + "/ours", [n](benchmark::State& st) { BM_CtfOurs(st, n); });
        add("ctf/" + s + "/plain", [n](benchmark::State& st) { BM_CtfPlain(st, n); });
        addOpenCV("ctf/" + s, [n](benchmark::State& st) { BM_CtfOpenCV(st, n); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    // OpenCV on one thread unless a job asks for its pool (addOpenCV).
    cv::setNumThreads(0);
    // Jobs must be registered before RunSpecifiedBenchmarks, which only sees those present when it
    // is called.
    registerAll();
    benchmark::Initialize(&argc, argv);
    // Initialize removes the flags it knows from argv, so anything left is an error and the
    // program stops with 1 before running a benchmark.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
