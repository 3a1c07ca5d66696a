// The fast search behind lmrcImageSearch must give the SSDA search's offset
// and sum bit for bit: against a step-by-step search on the same arrays
// (brute force) on a corpus of random and degenerate scenes at several
// thread counts, on every path and with the image as doubles and as floats,
// and against the routine itself on images of the image core.  Then its
// pieces: the kernels' builds against each other, the margins of the float
// and 16-bit bounds on adversarial values, peaks, progress and stopping.
#include "search_brute_force.h"
#include "correlationSearch.h"
#include "owned_image.h"
#include "peakSelection.h"
#include "referenceSearch.h"
#include "search_core_images.h"
#include "searchKernels.h"
#include "searchPlan.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

using imagejobs::SearchImage;
using imagejobs::SearchOutcome;
using imagejobs::SearchRequest;
using imagejobs::SearchResult;
using imagejobs::SearchWindow;

// Compares the fast reference search with slower searches that define the right answer, down to
// the last bit of sum and offset. A Scene goes through fast(), which builds the request, and
// through bruteForceSearch(), and sameAnswer() judges the pair; CoreScenes do the same for images
// of the core with routineSearch(). Later tests build a Plan and its planes by hand to check the
// bounds and kernels on their own. The random numbers have fixed seeds, so the order in which a
// scene draws its values is part of the scene.
constexpr double kInf = std::numeric_limits<double>::infinity();

// The splitmix64 generator: a 64-bit counter stepped by an odd constant, then mixed. Its bits
// depend only on the seed and the number of earlier draws, so adding or removing a draw changes
// everything drawn after it from the same object.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    uint64_t bits() {
        uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits and divides by 2^53, so the result is an exact double from 0 up to but
    // not including 1.
    double uniform() { return static_cast<double>(bits() >> 11) / 9007199254740992.0; }
    // n must be above zero, since it is the divisor. The result runs from 0 to n - 1.
    long below(long n) { return static_cast<long>(bits() % static_cast<uint64_t>(n)); }
    double gauss() {
        // uniform() can return 0 but not 1, so 1 - uniform() keeps zero out of the logarithm. Each
        // normal value costs two draws, u before v.
        const double u = 1.0 - uniform(), v = uniform();
        return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
    }

private:
    uint64_t state_;
};

// An image of doubles stored row by row. view() only points into v, so the grid must outlive the
// view and must not be resized while the view is in use.
struct Grid {
    long nx = 0, ny = 0;
    std::vector<double> v;
    Grid() = default;
    Grid(long x, long y, double fill = 0.0) : nx(x), ny(y), v(static_cast<size_t>(x * y), fill) {}
    // Adding the size after the first remainder brings negative positions into range, since the
    // remainder of a negative number is negative in C++. With nx 10, x -3 gives -3, then 7, and 7
    // again after the last remainder; x 23 gives 3.
    double& at(long x, long y) { return v[static_cast<size_t>(((y % ny) + ny) % ny * nx + ((x % nx) + nx) % nx)]; }
    SearchImage view() const {
        SearchImage s;
        s.values = v.data();
        s.nx = nx;
        s.ny = ny;
        return s;
    }
};

// Rounds the values to float precision but keeps them as doubles, which is what asFloats() needs
// to accept a grid.
Grid floats(Grid g) {
    for (double& x : g.v) x = static_cast<double>(static_cast<float>(x));
    return g;
}

Grid noise(long nx, long ny, double sigma, Random& r) {
    Grid g(nx, ny);
    for (double& x : g.v) x = sigma * r.gauss();
    return floats(g);
}

// The reference cut from the image at (px, py), periodically, plus noise.
Grid cut(Grid& image, long px, long py, long rx, long ry, double sigma, Random& r) {
    // A normal value is drawn for each pixel even when sigma is 0, so changing sigma leaves later
    // draws of the same generator alone. A reference larger than the image repeats it, because
    // at() wraps.
    Grid ref(rx, ry);
    for (long y = 0; y < ry; ++y)
        for (long x = 0; x < rx; ++x) ref.at(x, y) = image.at(px + x, py + y) + sigma * r.gauss();
    return floats(ref);
}

// Positions wrap over the edges as in at(). Where two pastes overlap, the later one replaces the
// pixels of the earlier one.
void paste(Grid& image, const Grid& ref, long px, long py) {
    for (long y = 0; y < ref.ny; ++y)
        for (long x = 0; x < ref.nx; ++x) image.at(px + x, py + y) = ref.v[static_cast<size_t>(y * ref.nx + x)];
}

// One search to run both ways. The scene lists fill it by position, so the order of the fields
// matters; an infinite threshold sets no limit.
struct Scene {
    std::string name;
    Grid image, ref;
    SearchWindow window;
    double threshold = kInf;
};

void PrintTo(const Scene& s, std::ostream* os) { *os << s.name; }

SearchWindow whole(const Grid& g) {
    // The window's ends belong to it, so the last offset is the size minus 1; going on to the size
    // would visit column 0 a second time.
    return {0.0f, 0.0f, static_cast<float>(g.nx - 1), static_cast<float>(g.ny - 1)};
}

// Unlike ==, this tells 0 from -0 and accepts a NaN that equals another bit for bit, so it can
// judge scenes whose sums are not numbers.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The image's values as floats, when every one is a float (as the core's
// are), for the search's float copy; empty otherwise.
std::vector<float> asFloats(const Grid& g) {
    std::vector<float> out;
    for (double x : g.v) {
        // A finite double past the float range has to be caught before the cast, whose result
        // would be undefined. Infinities may go on, since a float can hold them.
        if (std::fabs(x) > FLT_MAX && std::isfinite(x)) return {};
        const float f = static_cast<float>(x);
        // A NaN never equals itself, so it needs its own test here. One value that is not a float
        // empties the whole result, and the caller then leaves out the float runs.
        if (!(static_cast<double>(f) == x || std::isnan(x))) return {};
        out.push_back(f);
    }
    return out;
}

SearchResult fast(const Scene& s, int threads, int peaks = 1,
                  imagejobs::SearchPath path = imagejobs::SearchPath::Automatic,
                  const std::vector<float>* floats = nullptr, size_t candidates = 0) {
    SearchRequest q;
    q.path = path;
    q.candidates = candidates;
    q.image = s.image.view();
    if (floats != nullptr) {
        q.image.values = nullptr;
        q.image.floats = floats->data();
    }
    q.ref = s.ref.view();
    q.window = s.window;
    q.threshold = s.threshold;
    q.threads = threads;
    q.peaks = peaks;
    return imagejobs::searchReference(q);
}

// The peaks of a search, bit for bit those of the repeated searches.
::testing::AssertionResult samePeaks(const SearchResult& got, const std::vector<BruteAnswer>& want) {
    if (got.peaks.size() != want.size())
        return ::testing::AssertionFailure() << got.peaks.size() << " peaks, the searches " << want.size();
    for (size_t i = 0; i < want.size(); ++i)
        if (!(sameBits(got.peaks[i].sum, want[i].sum) && sameBits(got.peaks[i].x, want[i].x) &&
              sameBits(got.peaks[i].y, want[i].y)))
            return ::testing::AssertionFailure() << "peak " << i << ": (" << got.peaks[i].x << ", " << got.peaks[i].y
                                                 << ") " << got.peaks[i].sum << ", the searches (" << want[i].x << ", "
                                                 << want[i].y << ") " << want[i].sum;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult sameAnswer(const SearchResult& got, const BruteAnswer& want) {
    // Kept apart from a search that found nothing: Unsupported means that the window was turned
    // away, and no scene passed here should cause that.
    if (got.outcome == SearchOutcome::Unsupported) return ::testing::AssertionFailure() << "unsupported";
    const bool found = got.outcome == SearchOutcome::Found;
    if (found != want.found)
        return ::testing::AssertionFailure() << "found " << found << ", the search " << want.found;
    // The sum is compared even when nothing was found, so both searches must agree on what they
    // return then. The offset is compared only if there is one.
    if (!sameBits(got.best.sum, want.sum))
        return ::testing::AssertionFailure() << "sum " << got.best.sum << ", the search " << want.sum;
    if (found && !(sameBits(got.best.x, want.x) && sameBits(got.best.y, want.y)))
        return ::testing::AssertionFailure() << "offset (" << got.best.x << ", " << got.best.y << "), the search ("
                                             << want.x << ", " << want.y << ")";
    return ::testing::AssertionSuccess();
}

// ------------------------------------------------------------------ scenes

// A disc of radius r / 4 with a raised-cosine edge, centred in r x r.
Grid particle(long r, double amplitude) {
    Grid p(r, r);
    const double c = 0.5 * static_cast<double>(r - 1), radius = static_cast<double>(r) / 4.0, edge = static_cast<double>(r) / 16.0;
    for (long y = 0; y < r; ++y)
        for (long x = 0; x < r; ++x) {
            const double d = std::hypot(static_cast<double>(x) - c, static_cast<double>(y) - c);
            const double t = std::min(1.0, std::max(0.0, (d - (radius - edge / 2.0)) / edge));
            p.at(x, y) = amplitude * 0.5 * (1.0 + std::cos(3.141592653589793 * t));
        }
    return floats(p);
}

// Noise of sigma 1 with faint particles (amplitude 0.1 to 0.3) at random
// places, and the clean particle as the reference: no bound of blocks drops
// an offset, and single pixels need nearly all their terms.
Scene faintParticles(std::string name, long nx, long ny, long r, int count, uint64_t seed) {
    Random rng(seed);
    Grid im = noise(nx, ny, 1.0, rng);
    const Grid shape = particle(r, 1.0);
    for (int k = 0; k < count; ++k) {
        const long px = rng.below(nx), py = rng.below(ny);
        const double a = 0.1 + 0.2 * rng.uniform();
        for (long y = 0; y < r; ++y)
            for (long x = 0; x < r; ++x) im.at(px + x, py + y) += a * shape.v[static_cast<size_t>(y * r + x)];
    }
    im = floats(im);
    return {std::move(name), im, particle(r, 0.2), whole(im), kInf};
}

std::vector<Scene> scenes() {
    std::vector<Scene> list;
    auto add = [&](std::string name, Grid image, Grid ref, SearchWindow w, double threshold = kInf) {
        list.push_back({std::move(name), std::move(image), std::move(ref), w, threshold});
    };
    list.push_back(faintParticles("FaintParticles", 150, 131, 24, 12, 50));
    {
        // 2 x 2 blocks past 64 x 64 of them: wide totals for the blocks too
        // (a window across the edges round the match keeps it quick).
        Random r(51);
        Grid im = noise(151, 140, 1.0, r);
        add("PastTheNarrowSums", im, cut(im, 140, 130, 130, 130, 0.5, r), {115.0f, 100.0f, 164.0f, 149.0f});
    }
    {
        Random r(1);
        Grid im = noise(97, 83, 1.0, r);
        Grid ref = cut(im, 40, 17, 16, 12, 0.5, r);
        add("NoisyCut", im, ref, whole(im));
    }
    {
        Random r(2);
        Grid im = noise(64, 64, 1.0, r);
        Grid ref = cut(im, 60, 58, 13, 11, 0.0, r);
        add("ExactCutOverTheEdges", im, ref, whole(im));
    }
    {
        Random r(3);
        Grid im = noise(70, 50, 1.0, r);
        Grid ref = noise(9, 7, 1.0, r);
        paste(im, ref, 30, 5);
        paste(im, ref, 10, 40);
        add("TwoExactCopiesFirstColumnWins", im, ref, whole(im));
        Grid im2 = noise(70, 50, 1.0, r);
        paste(im2, ref, 21, 33);
        paste(im2, ref, 21, 4);
        add("TwoExactCopiesFirstRowWins", im2, ref, whole(im2));
    }
    {
        // Two footprints one above the reference everywhere (whole numbers,
        // so every bound is exact and equals the sum): equal least sums.
        // The first look meets (30, 5) first; the search visits (10, 40)
        // first, whose bound equals the threshold and must not drop it.
        Random r(41);
        Grid im(64, 72);
        for (double& x : im.v) x = static_cast<double>(r.below(100));
        Grid ref(8, 8);
        for (double& x : ref.v) x = static_cast<double>(r.below(100));
        Grid above = ref;
        for (double& x : above.v) x += 1.0;
        paste(im, above, 30, 5);
        paste(im, above, 10, 40);
        add("EqualSumsFoundLateInVisitingOrder", im, ref, whole(im));
    }
    {
        // The same in one column: (21, 5) is visited first, but its
        // differences sit on the reference's large blocks, the ones the
        // first look reads, so the first look prefers (21, 40).  Both sum to
        // 256 and every bound is exact.
        Random r(43);
        Grid im(64, 72);
        for (double& x : im.v) x = static_cast<double>(r.below(11));
        Grid ref(16, 16);
        for (long y = 0; y < 16; ++y)
            for (long x = 0; x < 16; ++x) ref.at(x, y) = y < 8 && x < 8 ? 1000.0 : static_cast<double>(r.below(11));
        Grid high = ref, low = ref;
        long ones = 0;
        for (long y = 0; y < 16; ++y)
            for (long x = 0; x < 16; ++x) {
                high.at(x, y) += 1.0;
                if (y < 8 && x < 8) {
                    low.at(x, y) += 2.0;
                } else if (ones < 128) {
                    low.at(x, y) += 1.0;
                    ++ones;
                }
            }
        paste(im, low, 21, 5);
        paste(im, high, 21, 40);
        add("EqualSumsInOneColumnFoundLate", im, ref, whole(im));
    }
    {
        // The same noisy copy three times: equal non-zero least sums.
        Random r(4);
        Grid im = noise(80, 60, 1.0, r);
        Grid ref = noise(10, 10, 1.0, r);
        Grid copy = ref;
        for (double& x : copy.v) x = static_cast<double>(static_cast<float>(x + 0.3 * r.gauss()));
        paste(im, copy, 50, 20);
        paste(im, copy, 5, 45);
        paste(im, copy, 5, 2);
        add("ThreeEqualNoisyCopies", im, ref, whole(im));
    }
    {
        // The same differences in another order: sums equal in real
        // arithmetic, apart in their last bits.
        for (int seed = 0; seed < 4; ++seed) {
            Random r(50 + seed);
            Grid im = noise(48, 48, 1.0, r);
            Grid ref = noise(8, 8, 1.0, r);
            for (long y = 0; y < 8; ++y)
                for (long x = 0; x < y; ++x) ref.at(x, y) = ref.at(y, x);  // symmetric
            Grid a(8, 8), b(8, 8);
            for (long y = 0; y < 8; ++y)
                for (long x = 0; x < 8; ++x) {
                    const double d = (seed % 2 ? 1e-3 : 1.0) * r.gauss();
                    a.at(x, y) = static_cast<float>(ref.at(x, y) + d);
                    b.at(y, x) = static_cast<float>(ref.at(y, x) + d);  // transposed differences
                }
            // b is a transposed, so its differences from the symmetric
            // reference are a's, transposed.
            paste(im, a, 3, 30);
            paste(im, b, 30, 3);
            add("PermutedDifferences" + std::to_string(seed), im, ref, whole(im));
        }
    }
    {
        Random r(5);
        Grid im(40, 36, 2.5);
        add("ConstantImage", im, noise(8, 6, 1.0, r), whole(im));
        add("ConstantImageConstantRef", im, Grid(5, 7, 1.25), whole(im));
        add("ConstantImageWindowBelowZero", im, noise(6, 6, 1.0, r), {-40, -10, 5, 30});
        Grid big(300, 260, -0.75);
        add("LargeConstantImage", big, noise(17, 15, 1.0, r), whole(big));
    }
    {
        // Constant except a few pixels: constant tiles beside mixed ones.
        Random r(6);
        Grid im(300, 200, 1.0);
        for (int k = 0; k < 5; ++k) im.at(r.below(300), r.below(200)) = 1.0 + r.gauss();
        add("NearlyConstant", im, noise(12, 12, 0.3, r), whole(im));
        Grid half = noise(300, 200, 1.0, r);
        for (long y = 0; y < 200; ++y)
            for (long x = 150; x < 300; ++x) half.at(x, y) = 0.0;
        add("HalfZeroPadded", half, Grid(16, 16, 0.25), whole(half));
    }
    {
        // Every |difference| the same: every offset ties.
        Grid im(33, 29);
        for (long y = 0; y < 29; ++y)
            for (long x = 0; x < 33; ++x) im.at(x, y) = (x + y) % 2 ? 1.0 : -1.0;
        add("CheckerTiesExact", im, Grid(6, 5, 0.0), whole(im));
        Grid tenth = im;
        for (double& x : tenth.v) x = static_cast<double>(static_cast<float>(0.1 * x));
        add("CheckerTiesInexact", tenth, Grid(6, 5, 0.0), whole(tenth));
        Grid stripes(40, 30);
        for (long y = 0; y < 30; ++y)
            for (long x = 0; x < 40; ++x) stripes.at(x, y) = static_cast<float>(0.3 + 0.1 * (x % 2));
        add("StripesTwoSums", stripes, Grid(7, 7, static_cast<float>(0.33)), whole(stripes));
    }
    {
        Random r(7);
        Grid im(50, 44);
        const double values[] = {1e30, -1e30, 1e-30, -1e-30, 0.0, 1.0, 3e29, 7e-31};
        for (double& x : im.v) x = static_cast<float>(values[r.below(8)] * (1.0 + 0.1 * r.uniform()));
        Grid ref = cut(im, 12, 30, 7, 9, 0.0, r);
        ref.at(3, 3) = static_cast<float>(ref.at(3, 3) * 1.5);
        add("HugeDynamicRange", im, ref, whole(im));
        Grid tiny = im;
        for (double& x : tiny.v) x = static_cast<float>(x * 1e-8);  // subnormal floats among them
        Grid tref = ref;
        for (double& x : tref.v) x = static_cast<float>(x * 1e-8);
        add("HugeRangeWithSubnormals", tiny, tref, whole(tiny));
        Grid over = im;
        for (double& x : over.v) x *= 1e8;  // past the float range: doubles only
        Grid oref = ref;
        for (double& x : oref.v) x *= 1e8;
        add("PastTheFloatRange", over, oref, whole(over));
    }
    {
        Random r(8);
        Grid im = noise(60, 50, 1.0, r);
        Grid ref = cut(im, 25, 20, 9, 8, 0.2, r);
        for (int k = 0; k < 40; ++k) im.at(r.below(60), r.below(50)) = std::nan("");
        add("NaNPixels", im, ref, whole(im));
        Grid inf = noise(60, 50, 1.0, r);
        Grid iref = cut(inf, 5, 5, 9, 8, 0.2, r);
        for (int k = 0; k < 40; ++k) inf.at(r.below(60), r.below(50)) = (k % 2 ? 1 : -1) * kInf;
        add("InfinitePixels", inf, iref, whole(inf));
        Grid allNaN = im;
        for (double& x : allNaN.v) x = std::nan("");
        add("EveryPixelNaN", allNaN, ref, whole(allNaN));
        Grid nref = ref;
        nref.at(2, 2) = std::nan("");
        add("NaNInTheReference", im, nref, whole(im));
        Grid infref = ref;
        infref.at(1, 0) = kInf;
        add("InfinityInTheReference", im, infref, whole(im));
    }
    {
        // Doubles that are not floats: the float copy is rounded.
        Random r(9);
        Grid im(45, 40);
        for (double& x : im.v) x = r.gauss();
        Grid ref(8, 8);
        for (long y = 0; y < 8; ++y)
            for (long x = 0; x < 8; ++x) ref.at(x, y) = im.at(20 + x, 9 + y) + 1e-9 * r.gauss();
        add("DoubleValues", im, ref, whole(im));
    }
    {
        Random r(10);
        Grid bytes(64, 48);
        for (double& x : bytes.v) x = static_cast<double>(r.below(256));
        Grid bref = cut(bytes, 33, 7, 10, 10, 0.0, r);
        bref.at(0, 0) = 3.0;
        add("EightBitValues", bytes, bref, whole(bytes));
        Grid shorts(64, 48);
        for (double& x : shorts.v) x = static_cast<double>(r.below(65536) - 32768);
        Grid sref = cut(shorts, 50, 40, 12, 12, 0.0, r);
        for (double& x : sref.v) x = std::round(x + 300.0 * r.gauss());
        add("SixteenBitValues", shorts, sref, whole(shorts));
        Grid few(50, 50);
        for (double& x : few.v) x = static_cast<double>(r.below(3));
        add("ThreeLevelsManyTies", few, Grid(6, 6, 1.0), whole(few));
    }
    {
        Random r(11);
        Grid im = noise(30, 26, 1.0, r);
        Grid ref = cut(im, 2, 3, 30, 26, 0.3, r);
        add("ReferenceAsLargeAsTheImage", im, ref, whole(im));
        Grid wide = cut(im, 7, 1, 30, 5, 0.1, r);
        add("ReferenceAsWideAsTheImage", im, wide, whole(im));
        Grid larger = cut(im, 4, 4, 37, 29, 0.1, r);
        add("ReferenceLargerThanTheImage", im, larger, whole(im));
    }
    {
        Random r(12);
        Grid im = noise(40, 40, 1.0, r);
        Grid ref = cut(im, 37, 2, 10, 10, 0.4, r);
        add("WindowStartingBelowZero", im, ref, {-10, -6, 12, 9});
        add("WindowFromMinusTheSize", im, ref, {-40, -40, -25, 3});
        add("WindowLongerThanAPeriod", im, ref, {-3, 5, 90, 100});
        add("WindowOfOneOffset", im, ref, {7, 9, 7, 9});
        add("WindowOneColumn", im, ref, {37, 0, 37, 39});
        add("WindowFractionalEnd", im, ref, {0, 0, 20.5f, 11.75f});
        add("EmptyWindow", im, ref, {5, 5, 4, 9});
        add("EmptyRows", im, ref, {5, 5, 9, 4});
        add("NegativeZeroStart", im, ref, {-0.0f, -0.0f, 3, 3});
    }
    {
        Random r(13);
        Grid im = noise(50, 40, 1.0, r);
        Grid ref = cut(im, 20, 10, 8, 8, 0.5, r);
        const double least = bruteForceSearch(im.view(), ref.view(), whole(im), kInf).sum;
        add("ThresholdAtTheLeastSum", im, ref, whole(im), least);
        add("ThresholdJustAbove", im, ref, whole(im), std::nextafter(least, kInf));
        add("ThresholdBelowEverySum", im, ref, whole(im), least * 0.5);
        add("ThresholdZero", im, ref, whole(im), 0.0);
        add("ThresholdNegative", im, ref, whole(im), -1.0);
        add("ThresholdNaN", im, ref, whole(im), std::nan(""));
        add("ThresholdMaxDouble", im, ref, whole(im), DBL_MAX);
    }
    {
        Random r(14);
        Grid one(1, 1, 3.0);
        add("OnePixel", one, Grid(1, 1, 1.0), whole(one));
        Grid row = noise(37, 1, 1.0, r);
        add("OneRowImage", row, cut(row, 30, 0, 5, 1, 0.1, r), whole(row));
        Grid col = noise(1, 29, 1.0, r);
        add("OneColumnImage", col, cut(col, 0, 11, 1, 4, 0.1, r), whole(col));
        Grid im = noise(33, 31, 1.0, r);
        add("OnePixelReference", im, Grid(1, 1, im.at(17, 4)), whole(im));
        add("RowReference", im, cut(im, 3, 3, 12, 1, 0.0, r), whole(im));
    }
    {
        // Micrograph-sized tiles with a smooth background: several tiles,
        // many lanes, the seed and the bound doing their work.
        Random r(15);
        Grid im(400, 300);
        for (long y = 0; y < 300; ++y)
            for (long x = 0; x < 400; ++x)
                im.at(x, y) = static_cast<float>(std::sin(0.05 * x) * std::cos(0.07 * y) + 0.7 * r.gauss());
        Grid ref = cut(im, 211, 143, 24, 20, 0.5, r);
        add("SmoothMicrograph", im, ref, whole(im));
    }
    return list;
}

class Scenes : public ::testing::TestWithParam<Scene> {};

// The path may change the speed but not the answer, so the tests loop over these and expect the
// same bits each time.
const imagejobs::SearchPath kPaths[] = {imagejobs::SearchPath::Automatic, imagejobs::SearchPath::FloatBound,
                                         imagejobs::SearchPath::SumsOnly};

TEST_P(Scenes, SameAnswerAsTheSearchOnEveryThreadCountAndPath) {
    const Scene& s = GetParam();
    // One stepwise answer serves all runs of the scene, so runs that agree with it also agree with
    // each other.
    const BruteAnswer want = bruteForceSearch(s.image.view(), s.ref.view(), s.window, s.threshold);
    for (int threads : {1, 2, 3, 8})
        EXPECT_TRUE(sameAnswer(fast(s, threads), want)) << threads << " threads";
    for (imagejobs::SearchPath path : kPaths)
        EXPECT_TRUE(sameAnswer(fast(s, 2, 1, path), want)) << "path " << static_cast<int>(path);
    const std::vector<float> floats = asFloats(s.image);
    // The float runs need an image made entirely of float values; asFloats() returns nothing for
    // the others. The reference is passed as doubles in both forms.
    if (!floats.empty()) {
        for (imagejobs::SearchPath path : kPaths)
            EXPECT_TRUE(sameAnswer(fast(s, 3, 1, path, &floats), want)) << "floats, path " << static_cast<int>(path);
    }
}

INSTANTIATE_TEST_SUITE_P(Corpus, Scenes, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& i) { return i.param.name; });

// The faint particles take the pixel bound on wide totals, the reference
// past 128 x 128 the block bound on wide totals: the scenes above cover them.
TEST(Paths, WideTotalsWhereTheScenesNeedThem) {
    for (const Scene& s : scenes()) {
        if (s.name != "FaintParticles" && s.name != "PastTheNarrowSums") continue;
        const SearchResult got = fast(s, 2);
        EXPECT_TRUE(got.stats.wideBound) << s.name;
    }
}

// The candidates' bound falls to the last of `count` kept offsets far apart;
// an offset that comes later and suppresses some of them leaves the picks
// short of the count, which the set owns up to, the first picks exact.
TEST(Candidates, SayWhenTheirPicksFallShort) {
    using imagejobs::search::CandidateSet;
    using imagejobs::search::PeakGeometry;
    using imagejobs::search::Scored;
    // A 40 x 40 period, peaks 10 apart: a at x 0, q at x 12 and r at x 20
    // along one row; p at x 6 is near both a and q, q near r.
    const PeakGeometry g{40, 40, 0, 0, 10, 10};
    CandidateSet set(g, 2, 100, kInf);
    set.offer({1.0, 0, 5});   // a
    set.offer({2.0, 12, 5});  // q
    set.tighten();
    EXPECT_EQ(set.bound().key, 2.0);  // a and q are far apart: two picks
    set.offer({3.0, 20, 5});  // r comes after the bound: left out
    set.offer({0.5, 6, 5});   // p
    const std::vector<Scored> picks = set.peaks();
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].vx, 6);
    EXPECT_FALSE(set.complete());
    // Without the lowered bound the set keeps all and is complete.
    CandidateSet all(g, 2, 100, kInf);
    for (const Scored& c : {Scored{0.5, 6, 5}, Scored{3.0, 20, 5}, Scored{1.0, 0, 5}, Scored{2.0, 12, 5}}) all.offer(c);
    const std::vector<Scored> both = all.peaks();
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[1].vx, 20);
    EXPECT_TRUE(all.complete());
}

// A pass whose candidates overflow their room gives its first peaks and
// leaves the rest to one pass each: the peaks are still the repeated
// searches'.
TEST(Paths, CandidatesThatOverflowLeaveTheRestToMorePasses) {
    Random r(55);
    Grid im = noise(90, 70, 1.0, r);
    const Scene s{"Overflow", im, cut(im, 20, 30, 9, 8, 0.8, r), whole(im), kInf};
    const std::vector<BruteAnswer> want = bruteForcePeaks(s.image.view(), s.ref.view(), s.window, s.threshold, 6);
    for (size_t room : {size_t{1}, size_t{3}, size_t{40}})
        EXPECT_TRUE(samePeaks(fast(s, 2, 6, imagejobs::SearchPath::Automatic, nullptr, room), want)) << room;
}

// The same for ncc and ssd: the peaks from a set of candidates short of
// room, and the rest one scan each, are greedy suppression over the whole
// score map.
TEST(Paths, CorrelationPeaksWithoutRoomFollowTheScores) {
    Random r(56);
    const long nx = 45, ny = 38;
    owned::Image image, ref;
    ASSERT_EQ(owned::initImage(image, static_cast<int>(nx), static_cast<int>(ny), 1, mrcFloatImage, 1.0f), 0);
    ASSERT_EQ(owned::initImage(ref, 7, 6, 1, mrcFloatImage, 1.0f), 0);
    for (long y = 0; y < ny; ++y)
        for (long x = 0; x < nx; ++x) image.set(static_cast<float>(x), static_cast<float>(y), 0.0f, r.gauss());
    for (long y = 0; y < 6; ++y)
        for (long x = 0; x < 7; ++x) ref.set(static_cast<float>(x), static_cast<float>(y), 0.0f, r.gauss());
    for (bool normalised : {true, false}) {
        imagejobs::CorrelationRequest q;
        q.image = image.get();
        q.ref = ref.get();
        q.normalised = normalised;
        q.countX = nx;
        q.countY = ny;
        q.bound = kInf;
        q.distanceX = 7;
        q.distanceY = 6;
        q.peaks = 7;
        q.wantScores = true;
        const imagejobs::CorrelationResult whole = imagejobs::correlationSearch(q);
        // The definition on the map itself.
        std::vector<imagejobs::search::Scored> all;
        for (long i = 0; i < nx; ++i)
            for (long j = 0; j < ny; ++j) {
                const double score = whole.scores[static_cast<size_t>(j * nx + i)];
                all.push_back({normalised ? -score : score, static_cast<int32_t>(i), static_cast<int32_t>(j)});
            }
        std::sort(all.begin(), all.end(), imagejobs::search::before);
        const std::vector<imagejobs::search::Scored> want =
            imagejobs::search::pickPeaks(all, {nx, ny, 0, 0, 7, 6}, 7);
        for (size_t room : {size_t{0}, size_t{1}, size_t{5}}) {
            q.candidates = room;
            q.wantScores = false;
            const imagejobs::CorrelationResult got = imagejobs::correlationSearch(q);
            ASSERT_EQ(got.peaks.size(), want.size()) << room;
            for (size_t k = 0; k < want.size(); ++k)
                EXPECT_TRUE(got.peaks[k].vx == want[k].vx && got.peaks[k].vy == want[k].vy) << room << " peak " << k;
        }
    }
}

// Every peak there is (more than fit apart): no offsets far apart bound the
// last one, so nothing can be dropped, and after their first rows the tiles
// go straight to the sums; the peaks are still the repeated searches'.
TEST(Paths, TilesGoStraightToTheSumsWhereTheBoundDropsNothing) {
    Random r(54);
    const Grid im = noise(70, 61, 1.0, r);
    const Scene s{"AllThePeaks", im, Grid(12, 10, 0.25), whole(im), kInf};
    const int count = 40;  // 70 x 61 holds 35 boxes of 12 x 10 at most
    const std::vector<BruteAnswer> want = bruteForcePeaks(s.image.view(), s.ref.view(), s.window, s.threshold, count);
    for (int threads : {1, 3}) {
        const SearchResult got = fast(s, threads, count);
        EXPECT_GT(got.stats.unboundOffsets, 0);
        EXPECT_LT(got.stats.unboundOffsets, got.stats.offsets);  // the first rows of each tile went through the bound
        EXPECT_TRUE(samePeaks(got, want)) << threads << " threads";
    }
}

// Random scenes of every kind at once: sizes, windows, values, thresholds.
TEST(RandomCorpus, SameAnswerAsTheSearch) {
    // One generator runs through all 400 cases, so a case depends on the draws before it. To
    // repeat a failing case, the loop has to run from the start.
    Random r(2024);
    for (int k = 0; k < 400; ++k) {
        Scene s;
        const long nx = 1 + r.below(40), ny = 1 + r.below(40);
        // Normally the reference fits into the image and is at most 12 wide. One time in eight the
        // limit grows by 4, which allows references larger than a small image.
        const long rx = 1 + r.below(std::min(nx, 12L) + (r.below(8) == 0 ? 4 : 0));
        const long ry = 1 + r.below(std::min(ny, 12L) + (r.below(8) == 0 ? 4 : 0));
        // Kind 0 is plain noise, 1 has four levels and many ties, 2 is constant, 3 scales normal
        // values by 2^-60 to 2^59, 4 scatters NaNs and 5 holds whole numbers below 65536.
        const int kind = static_cast<int>(r.below(6));
        s.image = Grid(nx, ny);
        for (double& x : s.image.v) {
            switch (kind) {
                case 0: x = static_cast<float>(r.gauss()); break;
                case 1: x = static_cast<double>(r.below(4)); break;
                case 2: x = 1.5; break;
                case 3: x = static_cast<float>(std::ldexp(r.gauss(), static_cast<int>(r.below(120)) - 60)); break;
                case 4: x = r.below(30) == 0 ? std::nan("") : static_cast<float>(r.gauss()); break;
                default: x = static_cast<double>(r.below(65536)); break;
            }
        }
        s.ref = cut(s.image, r.below(nx), r.below(ny), rx, ry, r.below(3) == 0 ? 0.0 : 0.3, r);
        // The noise added by cut() makes whole numbers fractional; rounding brings back the exact
        // arithmetic and the ties these two kinds are meant to have.
        if (kind == 1 || kind == 5)
            for (double& x : s.ref.v) x = std::round(x);
        // A NaN cut along with the reference would spoil every sum, so it becomes 0 and only the
        // image keeps its NaNs.
        if (kind == 4)
            for (double& x : s.ref.v)
                if (std::isnan(x)) x = 0.0;
        // The start runs from minus the image size to plus the size; further below zero the search
        // does not support the window. The end lies up to twice the size minus 1 beyond the start,
        // so a window can cover more than one period.
        const float x0 = static_cast<float>(r.below(2 * nx + 1) - nx), y0 = static_cast<float>(r.below(2 * ny + 1) - ny);
        s.window = {x0, y0, x0 + static_cast<float>(r.below(2 * nx)), y0 + static_cast<float>(r.below(2 * ny))};
        s.threshold = kInf;
        const BruteAnswer free = bruteForceSearch(s.image.view(), s.ref.view(), s.window, kInf);
        // About a quarter of the scenes that have a match get a finite threshold, either the least
        // sum itself or 1 % above it.
        if (free.found && r.below(4) == 0) s.threshold = r.below(2) ? free.sum : free.sum * 1.01;
        const BruteAnswer want = bruteForceSearch(s.image.view(), s.ref.view(), s.window, s.threshold);
        const int threads = 1 + static_cast<int>(r.below(6));
        ASSERT_TRUE(sameAnswer(fast(s, threads, 1, kPaths[r.below(3)]), want))
            << "case " << k << ": " << nx << "x" << ny << " ref " << rx << "x" << ry << " kind " << kind
            << " window " << s.window.x0 << "," << s.window.y0 << ".." << s.window.x1 << "," << s.window.y1;
    }
}

// Footprints that hold the same values in other orders: their sums are
// equal in real arithmetic and apart only in the last bits of the double
// sum, while the float bound, tight here (every difference has one sign),
// rounds either way.  A margin short of the rounding picks the wrong copy.
TEST(NearTies, PermutedFootprintsKeepTheSearchsAnswer) {
    for (int seed = 0; seed < 40; ++seed) {
        Random r(900 + seed);
        const long n = 64, rs = 4 + seed % 6;
        Scene s;
        s.image = Grid(n, n);
        // The background is at least 1 and the reference is 0, so a footprint with even one
        // background pixel sums to 1 or more. A full patch of at most 81 values near 0.002 sums to
        // about 0.16 at most, so only the patches compete.
        for (double& x : s.image.v) x = static_cast<float>(1.0 + std::fabs(r.gauss()));
        s.ref = Grid(rs, rs, 0.0);
        std::vector<double> patch(static_cast<size_t>(rs * rs));
        for (double& x : patch) x = static_cast<float>(1e-3 * (1.0 + r.uniform()));
        for (int copy = 0; copy < 6; ++copy) {
            // A Fisher-Yates shuffle of the patch in place: each copy reorders the one before it
            // and holds the same values, so only the order of the additions changes.
            for (size_t i = patch.size() - 1; i > 0; --i) std::swap(patch[i], patch[static_cast<size_t>(r.below(static_cast<long>(i) + 1))]);
            const long px = r.below(n), py = r.below(n);
            for (long y = 0; y < rs; ++y)
                for (long x = 0; x < rs; ++x) s.image.at(px + x, py + y) = patch[static_cast<size_t>(y * rs + x)];
        }
        s.window = whole(s.image);
        const BruteAnswer want = bruteForceSearch(s.image.view(), s.ref.view(), s.window, kInf);
        for (int threads : {1, 4}) ASSERT_TRUE(sameAnswer(fast(s, threads), want)) << "seed " << seed;
        ASSERT_TRUE(sameAnswer(fast(s, 2, 1, imagejobs::SearchPath::FloatBound), want)) << "seed " << seed;
    }
}

// Doubles on either side of a float rounding boundary: the float copy of
// the best footprint is a whole float step from the reference, that of a
// worse one identical to it.  Without a margin for the conversion, the
// float bound would drop the best.
TEST(NearTies, ConversionToFloatKeepsTheSearchsAnswer) {
    Random r(5);
    const long n = 40, rs = 6;
    Grid im(n, n), ref(rs, rs);
    for (double& x : im.v) x = 100.0 + r.gauss();
    for (double& x : ref.v) {
        const float f = static_cast<float>(1.0 + r.uniform());
        const double step = static_cast<double>(std::nextafter(f, 2.0f)) - f;
        x = f + 0.51 * step;  // rounds up to f + step
    }
    for (long y = 0; y < rs; ++y)
        for (long x = 0; x < rs; ++x) {
            const double rv = ref.at(x, y);
            const float f = static_cast<float>(rv);
            // f is now the upper of the two floats, because the reference was placed 0.51 steps
            // above the lower one. The step is therefore measured downwards.
            const double step = static_cast<double>(f) - static_cast<double>(std::nextafter(f, 0.0f));
            im.at(20 + x, 20 + y) = rv - 0.02 * step;  // rounds down: one float step away, 0.02 steps in double
            im.at(3 + x, 5 + y) = rv + 0.1 * step;     // the same float, 0.1 steps in double
        }
    Scene s{"Conversion", im, ref, whole(im), kInf};
    const BruteAnswer want = bruteForceSearch(s.image.view(), s.ref.view(), s.window, kInf);
    ASSERT_TRUE(want.found);
    // In doubles the footprint at (20, 20) is 36 * 0.02 = 0.72 steps away and the one at (3, 5) 36
    // * 0.1 = 3.6, so column 20 wins. As floats they are 36 steps and 0 steps away, the opposite
    // order.
    EXPECT_EQ(want.x, 20.0f);
    for (int threads : {1, 4}) EXPECT_TRUE(sameAnswer(fast(s, threads), want));
    EXPECT_TRUE(sameAnswer(fast(s, 2, 1, imagejobs::SearchPath::FloatBound), want));
}

// Single pixels, where no block margin hides the others: a float
// difference that rounds up past a later-found competitor's exact sum, and
// doubles whose float copies are a step apart.
TEST(NearTies, SinglePixelRoundings) {
    {
        // The background is 9 away from the reference, so only the two pixels set below can win.
        Grid im(8, 8, 10.0);
        im.at(2, 3) = std::ldexp(1.0, -26);  // sum 1 - 2^-26; float 1
        im.at(5, 6) = std::ldexp(1.0, -25);  // sum 1 - 2^-25, the least; float 1 as well
        Scene s{"FloatRoundsUp", im, Grid(1, 1, 1.0), whole(im), kInf};
        const BruteAnswer want = bruteForceSearch(s.image.view(), s.ref.view(), s.window, kInf);
        // Column 2 is visited first and has the larger exact sum, but both float sums are 1. A
        // bound that took the float sum as exact would drop column 5.
        EXPECT_EQ(want.x, 5.0f);
        for (imagejobs::SearchPath path : kPaths) EXPECT_TRUE(sameAnswer(fast(s, 2, 1, path), want));
    }
    {
        const float f = 1.25f;
        const double step = static_cast<double>(std::nextafter(f, 2.0f)) - f;
        const double rv = f + 0.51 * step;
        Grid im(8, 8, 10.0);
        im.at(1, 1) = rv + 0.1 * step;   // the reference's float; 0.1 steps away
        im.at(6, 2) = rv - 0.02 * step;  // a float step away; 0.02 steps, the least
        Scene s{"ConversionRounds", im, Grid(1, 1, rv), whole(im), kInf};
        const BruteAnswer want = bruteForceSearch(s.image.view(), s.ref.view(), s.window, kInf);
        EXPECT_EQ(want.x, 6.0f);
        for (imagejobs::SearchPath path : kPaths) EXPECT_TRUE(sameAnswer(fast(s, 2, 1, path), want));
    }
}

// ------------------------------------------------------------------ the routine itself

struct CoreScene {
    std::string name;
    // Image and reference are both stored in this mode. The searches read what the stored images
    // hold and not the doubles in this struct.
    int mode;
    Grid image, ref;
    SearchWindow window;
};

void PrintTo(const CoreScene& s, std::ostream* os) { *os << s.name; }

std::vector<CoreScene> coreScenes() {
    std::vector<CoreScene> list;
    Random r(77);
    // Cuts the reference from a random place of a fresh uniform image and adds noise. All scenes
    // share one generator, so inserting a scene changes the pixels of those after it.
    auto planted = [&](long nx, long ny, long rx, long ry, double scale, double offset, double sigma) {
        Grid im(nx, ny);
        for (double& x : im.v) x = offset + scale * r.uniform();
        Grid ref(rx, ry);
        const long px = r.below(nx), py = r.below(ny);
        for (long y = 0; y < ry; ++y)
            for (long x = 0; x < rx; ++x) ref.at(x, y) = im.at(px + x, py + y) + sigma * r.gauss();
        return std::make_pair(im, ref);
    };
    auto add = [&](std::string name, int mode, std::pair<Grid, Grid> p, SearchWindow w) {
        list.push_back({std::move(name), mode, std::move(p.first), std::move(p.second), w});
    };
    add("Float", mrcFloatImage, planted(41, 37, 9, 7, 10.0, -5.0, 0.5), {0, 0, 40, 36});
    add("FloatWindowBelowZero", mrcFloatImage, planted(30, 30, 8, 8, 10.0, 0.0, 0.2), {-30, -12, 10, 29});
    add("FloatLongWindow", mrcFloatImage, planted(20, 18, 6, 5, 10.0, 0.0, 0.2), {-5, -3, 40, 30});
    add("Char", mrcCharImage, planted(40, 33, 8, 8, 250.0, -125.0, 3.0), {0, 0, 39, 32});
    add("Short", mrcShortImage, planted(40, 33, 8, 8, 60000.0, -30000.0, 100.0), {0, 0, 39, 32});
    add("UShort", mrcUShortImage, planted(40, 33, 8, 8, 65535.0, 0.0, 100.0), {0, 0, 39, 32});
    add("Half", mrcHalfFloatImage, planted(40, 33, 8, 8, 2.0, -1.0, 0.05), {0, 0, 39, 32});
    add("CharConstant", mrcCharImage, {Grid(36, 30, 7.0), Grid(9, 9, 3.0)}, {0, 0, 35, 29});
    add("FloatAsLargeAsTheImage", mrcFloatImage, planted(14, 12, 14, 12, 1.0, 0.0, 0.1), {0, 0, 13, 11});
    return list;
}

class CoreScenes : public ::testing::TestWithParam<CoreScene> {};

TEST_P(CoreScenes, SameAnswerAsTheRoutine) {
    const CoreScene& s = GetParam();
    const CoreImage image(static_cast<int>(s.image.nx), static_cast<int>(s.image.ny), s.mode, s.image.v);
    const CoreImage ref(static_cast<int>(s.ref.nx), static_cast<int>(s.ref.ny), s.mode, s.ref.v);
    // The routine gives the right answer here. Brute force has to match it on the same images
    // first, which is what allows the other tests to rely on brute force alone; then the fast
    // search has to match as well.
    const BruteAnswer want = routineSearch(image, ref, s.window, kInf);
    const BruteAnswer brute = bruteForceSearch(image.view(), ref.view(), s.window, kInf);
    EXPECT_EQ(brute.found, want.found);
    EXPECT_TRUE(sameBits(brute.sum, want.sum) && sameBits(brute.x, want.x) && sameBits(brute.y, want.y));
    SearchRequest q;
    q.image = image.view();
    q.ref = ref.view();
    q.window = s.window;
    q.threshold = kInf;
    for (int threads : {1, 4}) {
        q.threads = threads;
        EXPECT_TRUE(sameAnswer(imagejobs::searchReference(q), want)) << threads << " threads";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, CoreScenes, ::testing::ValuesIn(coreScenes()),
                         [](const ::testing::TestParamInfo<CoreScene>& i) { return i.param.name; });

// The image is 20 x 20. The windows start at a fraction, start more than one image size below
// zero, or end at 16777216, from where a float can no longer hold x + 1. searchSupports() and the
// outcome of the search have to agree on turning them away.
TEST(Unsupported, FractionalAndFarWindowsAreLeftToTheRoutine) {
    Random r(5);
    Grid im = noise(20, 20, 1.0, r);
    Grid ref = noise(4, 4, 1.0, r);
    const SearchWindow windows[] = {
        {0.5f, 0, 10, 10}, {0, 0.25f, 10, 10}, {-21, 0, 5, 5}, {0, -20.5f, 5, 5}, {0, 0, 16777216.0f, 5},
    };
    for (const SearchWindow& w : windows) {
        SearchRequest q;
        q.image = im.view();
        q.ref = ref.view();
        q.window = w;
        q.threshold = kInf;
        EXPECT_FALSE(imagejobs::searchSupports(q));
        EXPECT_EQ(imagejobs::searchReference(q).outcome, SearchOutcome::Unsupported);
    }
}

// The 16-bit bound: a quantized sum never reaches the limit of a threshold
// above the search's sum (nor, for "above", of the sum itself), with the
// scale as fine as that threshold allows and values near rounding edges.
TEST(Bound, QuantizedSumStaysBelowTheLimits) {
    using namespace imagejobs::search;
    Random r(17);
    for (int trial = 0; trial < 40; ++trial) {
        // The reference is at least 2 x 2, so that one whole 2 x 2 block fits into it.
        const long n = 20, rs = 2 + r.below(9);
        Grid im(n, n), ref(rs, rs, 0.0);
        // Small positive values with one sign of difference: blocks lose
        // nothing to cancellation, so the bound is as tight as it gets.
        for (double& x : im.v) x = static_cast<float>(1e-3 * (1.0 + r.uniform()));
        if (trial % 2) {
            for (double& x : im.v) x = static_cast<double>(r.below(5));  // whole numbers
            for (double& x : ref.v) x = static_cast<double>(r.below(2));
        }
        // Builds by hand what the bound needs: the axes, the facts of the reference, the wrap
        // tables and the plane of 2 x 2 blocks. Filling the plane also gathers the facts of the
        // image, so exactFloat and the scale can only be worked out after it.
        Plan plan;
        planAxis(0, n - 1, n, rs, &plan.ax);
        planAxis(0, n - 1, n, rs, &plan.ay);
        plan.pixels = rs * rs;
        plan.ref = refFacts(ref.view());
        // The tables are longer than n because a footprint at the last offset reaches rs - 1
        // columns and rows past the edge, where the image repeats.
        const std::vector<int32_t> cols = wrapTable(0, n, plan.laneColumns() + rs + 16);
        const std::vector<int32_t> rows = wrapTable(0, n, n + rs + 4);
        BlockPlane plane;
        allocatePlane(plan, 2, 2, &plane);
        fillPlaneRows(im.view(), cols.data(), rows.data(), 2, 2, 0, plane.rows, &plane, &plan.image);
        plan.floatSafe = true;
        const double largest = plan.ref.largest + plan.image.largest;
        // Float sums are exact if the largest possible total, counted in units of the lowest bit
        // in use, fits into 24 bits. With whole numbers, a 10 x 10 reference and largest values 4
        // and 1, the total is at most 100 * 5 = 500, far below 2^24.
        plan.exactFloat = plan.image.floatExact && plan.ref.floatExact &&
                          static_cast<double>(plan.pixels) * largest <=
                              std::ldexp(1.0, 24 + std::min(plan.image.lowBit, plan.ref.lowBit));
        const BoundScale scale = boundScale(plan, 2, 2);
        ASSERT_TRUE(scale.usable);
        const TermList terms = orderTerms(blockTerms(ref.view(), 2, 2), plane, n, n);
        std::vector<double> sums;
        double least = kInf;
        for (long vy = 0; vy < n; ++vy)
            for (long vx = 0; vx < n; ++vx) {
                sums.push_back(bruteForceSum(im.view(), ref.view(), static_cast<float>(vx), static_cast<float>(vy)));
                least = std::min(least, sums.back());
            }
        // A least sum of 0 gives no positive threshold to scale the 16-bit steps to, so such a
        // trial ends here.
        if (!(least > 0.0)) continue;
        const Quantizer q = chooseQuantizer(plan, terms, scale.limit(least));
        ASSERT_TRUE(q.usable);
        QuantPlane qplane;
        allocateQuantPlane(plane, &qplane);
        quantizeRows(plane, q, 0, plane.rows, &qplane);
        const QuantTerms qterms = quantTerms(terms, q);
        uint16_t limit[kLanes], got[kLanes];
        // The largest limit a lane can have, so that a small limit does not cut the sums short.
        for (uint16_t& l : limit) l = 65535;
        for (long vy = 0; vy < n; ++vy)
            for (long vx = 0; vx < n; vx += kLanes) {
                portableQuantKernel()(qplane.view(), qterms, vx, vy, limit, got);
                // One call covers kLanes neighbouring offsets. The last call of a row can reach
                // past n, and those lanes are left out.
                for (long l = 0; l < kLanes && vx + l < n; ++l) {
                    const double e = sums[static_cast<size_t>(vy * n + vx + l)];
                    // A threshold one double step above the exact sum e has to let this offset
                    // through, so the quantized sum must stay below its limit. The next line asks
                    // the same for a threshold equal to e when ties count. Limits above 65535 do
                    // not fit the 16-bit lanes and are not tested.
                    const long above = q.limit(scale.limit(std::nextafter(e, kInf)), false);
                    const long equal = q.limit(scale.limit(e), true);
                    if (equal <= 65535) {
                        ASSERT_LT(got[l], equal) << "trial " << trial << " at " << vx + l << "," << vy;
                    }
                    if (above <= 65535) {
                        ASSERT_LT(got[l], above) << "trial " << trial << " at " << vx + l << "," << vy;
                    }
                }
            }
    }
}

// ------------------------------------------------------------------ peaks

TEST(Peaks, SameAsRepeatedSearchesAwayFromEarlierPeaks) {
    Random r(31);
    std::vector<Scene> list;
    {
        Grid im = noise(90, 70, 1.0, r);
        Grid ref = cut(im, 10, 10, 9, 8, 0.3, r);
        for (int k = 0; k < 4; ++k) paste(im, cut(im, 10, 10, 9, 8, 0.2 * k, r), 20 * k + 5, 40);
        list.push_back({"Planted", im, ref, whole(im), kInf});
    }
    {
        Grid im(60, 50, 2.0);
        list.push_back({"Constant", im, noise(7, 7, 1.0, r), whole(im), kInf});
    }
    {
        Grid im = noise(40, 40, 1.0, r);
        list.push_back({"Window", im, cut(im, 3, 3, 6, 6, 0.1, r), {-8, -5, 30, 20}, kInf});
    }
    {
        // Near-equal matches exactly a reference size apart, and closer
        // than that across the edges (52 is no multiple of 9).
        Grid ref = noise(9, 8, 1.0, r);
        Grid im(52, 41);
        for (long y = 0; y < 41; ++y)
            for (long x = 0; x < 52; ++x) im.at(x, y) = static_cast<float>(ref.at(x % 9, y % 8) + 0.05 * r.gauss());
        list.push_back({"Tiled", im, ref, whole(im), kInf});
    }
    for (const Scene& s : list) {
        const std::vector<BruteAnswer> want = bruteForcePeaks(s.image.view(), s.ref.view(), s.window, s.threshold, 6);
        for (int threads : {1, 3}) EXPECT_TRUE(samePeaks(fast(s, threads, 6), want)) << s.name << ", " << threads << " threads";
    }
}

// Progress comes from the calling thread, counts up, and stays within the
// total (the tiles of the first look and of the main pass, per peak); a
// nonzero return stops the search, which then gives no answer.
struct Seen {
    // Taken when the struct is made, so a Seen has to be created on the thread that starts the
    // search.
    std::thread::id caller = std::this_thread::get_id();
    bool sameThread = true;
    // stopAt is compared with the number of calls, which is at least 1 by then, so -1 never stops
    // the search.
    long calls = 0, last = 0, total = 0, stopAt = -1;
    bool rising = true;
};

int seeProgress(void* user, long done, long total) {
    Seen* v = static_cast<Seen*>(user);
    // Both flags stay false once a call has broken the rule. The comparison with last has to come
    // before last is overwritten below.
    v->sameThread = v->sameThread && std::this_thread::get_id() == v->caller;
    v->rising = v->rising && done >= v->last && done <= total;
    v->last = done;
    v->total = total;
    ++v->calls;
    return v->calls == v->stopAt;
}

// Fills the caller's scene and returns a request that points into it and at seen, so both have to
// outlive the search.
SearchRequest progressScene(Scene& s, Seen* seen) {
    Random r(8);
    s.image = noise(600, 200, 1.0, r);
    s.ref = cut(s.image, 100, 50, 16, 16, 0.5, r);
    s.window = whole(s.image);
    SearchRequest q;
    q.image = s.image.view();
    q.ref = s.ref.view();
    q.window = s.window;
    q.threshold = kInf;
    q.threads = 4;
    q.peaks = 2;
    // Zero leaves no waiting time between reports, which the exact call counts of the one-thread
    // test need.
    q.progressSeconds = 0.0;
    q.progressUser = seen;
    q.progress = seeProgress;
    return q;
}

TEST(Progress, CountsTilesOnTheCallingThread) {
    Scene s;
    Seen seen;
    const SearchResult got = imagejobs::searchReference(progressScene(s, &seen));
    EXPECT_EQ(got.outcome, SearchOutcome::Found);
    EXPECT_EQ(got.peaks.size(), 2u);
    EXPECT_GT(seen.calls, 0);
    EXPECT_TRUE(seen.sameThread);
    EXPECT_TRUE(seen.rising);
    // 600 / 128 and 200 / 32 tiles, rounded up: one unit each in the first
    // look, 49 in the main pass, one pass for both peaks.
    EXPECT_EQ(seen.total, (1 + 49) * 5 * 7);
}

// On one thread every tile is reported, so the call that stops is known.
TEST(Progress, StopsWhenTold) {
    {
        Scene s;
        Seen seen;
        SearchRequest q = progressScene(s, &seen);
        q.threads = 1;
        EXPECT_EQ(imagejobs::searchReference(q).outcome, SearchOutcome::Found);
        EXPECT_EQ(seen.calls, 2 * 5 * 7);
        EXPECT_EQ(seen.last, (1 + 49) * 5 * 7);
    }
    for (long stopAt : {1L, 36L, 69L}) {
        Scene s;
        Seen seen;
        seen.stopAt = stopAt;
        SearchRequest q = progressScene(s, &seen);
        q.threads = 1;
        const SearchResult got = imagejobs::searchReference(q);
        EXPECT_EQ(got.outcome, SearchOutcome::Stopped) << stopAt;
        EXPECT_EQ(seen.calls, stopAt);
        EXPECT_TRUE(got.peaks.empty());
    }
}

// ------------------------------------------------------------------ the pieces

TEST(Kernels, BuildsGiveTheSameBits) {
    using namespace imagejobs::search;
    Random r(3);
    const long rows = 60, stride = 200;
    std::vector<float> data(static_cast<size_t>(rows * stride));
    // The values are scaled by 2^-20 to 2^19, so the order of the additions shows in the last
    // bits, and a build that adds in another order would be caught.
    for (float& v : data) v = static_cast<float>(std::ldexp(r.gauss(), static_cast<int>(r.below(40)) - 20));
    data[77] = std::nanf("");
    data[333] = HUGE_VALF;
    data[1234] = -0.0f;
    TermList terms;
    for (int t = 0; t < 99; ++t) {
        terms.offset.push_back(r.below(20) * stride + r.below(40));
        terms.value.push_back(static_cast<float>(r.gauss()));
    }
    const PlaneView view{data.data(), static_cast<size_t>(stride)};
    std::vector<int16_t> whole(data.size());
    for (int16_t& v : whole) v = static_cast<int16_t>(r.below(65536) - 32768);
    QuantTerms qterms;
    qterms.offset = terms.offset;
    for (size_t t = 0; t < terms.offset.size(); ++t) qterms.value.push_back(static_cast<int16_t>(r.below(65536) - 32768));
    const QuantPlaneView qview{whole.data(), static_cast<size_t>(stride)};

    // An AVX2 kernel may be null, and its comparisons are then left out. The two kinds of kernel
    // are tested for it separately.
    const SadKernel avx2 = avx2SadKernel(), plain = portableSadKernel();
    const QuantKernel qavx2 = avx2QuantKernel(), qplain = portableQuantKernel(), qscalar = scalarQuantKernel();
    for (int trial = 0; trial < 300; ++trial) {
        // The terms reach up to 19 rows and 39 columns from the offset. These ranges leave that
        // much room plus kLanes columns, so no lane reads past its row or past the data.
        const long vx = r.below(stride - kLanes - 40), vy = r.below(rows - 20);
        float limit[kLanes], sa[kLanes], sb[kLanes];
        // About a quarter of the limits are infinite and the rest lie between 0 and 60, so the
        // lanes of one call can pass their limits at different terms.
        for (float& l : limit) l = static_cast<float>(r.below(4) == 0 ? HUGE_VAL : 60.0 * r.uniform());
        if (avx2 != nullptr) {
            const uint32_t a = plain(view, terms, vx, vy, limit, sa), b = avx2(view, terms, vx, vy, limit, sb);
            ASSERT_EQ(a, b);
            for (int l = 0; l < kLanes; ++l) {
                // The bit masks must be equal, but the sums count only where a lane's bit is set;
                // nothing is asked of what the other lanes hold.
                if (a & (1u << l)) {
                    ASSERT_TRUE(sameBits(sa[l], sb[l]));
                }
            }
        }
        uint16_t qlimit[kLanes], qa[kLanes], qb[kLanes], qc[kLanes];
        for (uint16_t& l : qlimit) l = static_cast<uint16_t>(r.below(4) == 0 ? 65535 : r.below(65536));
        // For the 16-bit sums the scalar kernel is the reference, and the portable and AVX2 builds
        // both have to give its mask and its sums.
        const uint32_t a = qscalar(qview, qterms, vx, vy, qlimit, qa), b = qplain(qview, qterms, vx, vy, qlimit, qb);
        ASSERT_EQ(a, b);
        for (int l = 0; l < kLanes; ++l) {
            if (a & (1u << l)) {
                ASSERT_EQ(qa[l], qb[l]);
            }
        }
        if (qavx2 != nullptr) {
            ASSERT_EQ(a, qavx2(qview, qterms, vx, vy, qlimit, qc));
            for (int l = 0; l < kLanes; ++l) {
                if (a & (1u << l)) {
                    ASSERT_EQ(qa[l], qc[l]);
                }
            }
        }
    }
}

// Conversion to float and its facts, and the 16-bit rounding, against a
// plain computation on awkward values.
// The wide whole-number sums: every build the processor has gives the
// scalar lane's totals and lanes, on long term lists (runs that saturate
// their 16 bits included) and short ones that end inside a run.
TEST(Kernels, WideBuildsGiveTheSameBits) {
    using namespace imagejobs::search;
    Random r(4);
    const long rows = 80, stride = 240;
    std::vector<int16_t> whole(static_cast<size_t>(rows * stride));
    for (int16_t& v : whole) v = static_cast<int16_t>(r.below(4) == 0 ? r.below(65536) - 32768 : r.below(200) - 100);
    const QuantPlaneView view{whole.data(), static_cast<size_t>(stride)};
    const WideQuantKernel scalar = scalarWideQuantKernel();
    std::vector<WideQuantKernel> builds = {portableWideQuantKernel()};
    for (WideQuantKernel k : {avx2WideQuantKernel(), avx512WideQuantKernel()})
        if (k != nullptr) builds.push_back(k);
    for (long count : {1L, 15L, 16L, 17L, 300L, 1000L}) {
        QuantTerms terms;
        for (long t = 0; t < count; ++t) {
            terms.offset.push_back(r.below(30) * stride + r.below(60));
            terms.value.push_back(static_cast<int16_t>(r.below(2) == 0 ? r.below(65536) - 32768 : r.below(200) - 100));
        }
        for (int trial = 0; trial < 60; ++trial) {
            const long vx = r.below(stride - kLanes - 60), vy = r.below(rows - 30);
            uint32_t limit[kLanes], want[kLanes], got[kLanes];
            for (uint32_t& l : limit)
                l = static_cast<uint32_t>(r.below(5) == 0 ? 2147483647L : r.below(4) == 0 ? 0 : r.below(200 * count + 1));
            const uint32_t alive = scalar(view, terms, vx, vy, limit, want);
            for (WideQuantKernel build : builds) {
                ASSERT_EQ(build(view, terms, vx, vy, limit, got), alive) << count;
                for (int l = 0; l < kLanes; ++l)
                    if (alive & (1u << l)) {
                        ASSERT_EQ(got[l], want[l]) << count << " lane " << l;
                    }
            }
        }
    }
}

// Conversion to float and its facts, and the 16-bit rounding, against a
// plain computation on awkward values.
TEST(Kernels, ConversionAndRounding) {
    using namespace imagejobs::search;
    // Chosen around the edges of the float format: both zeros, subnormals such as 1e-40, 3.4e38
    // just inside the range and 3.5e38 just outside, infinities, NaN and 1 + 1e-12, which lies
    // between two floats.
    const double values[] = {0.0, -0.0, 1.0, -1.5, 0.1, 1e-40, -3e-45, 1e30, -1e-30, 3.4e38, 3.5e38, -1e300,
                             HUGE_VAL, -HUGE_VAL, std::nan(""), 1.0 + 1e-12, 65535.0, 4.0, 0.75, 1e-310};
    const int count = static_cast<int>(sizeof values / sizeof values[0]);
    // Trying each start with each length puts the values at many places in a run. Length 0 fixes
    // the facts of an empty run: finite, largest 0, error 0 and lowBit 100000.
    for (int start = 0; start < count; ++start)
        for (int len = 0; start + len <= count; ++len) {
            std::vector<float> out(static_cast<size_t>(len));
            RunFacts f;
            selectConvertKernel()(values + start, len, out.data(), &f);
            bool finite = true;
            double largest = 0, error = 0;
            int lowBit = 100000;
            for (int i = start; i < start + len; ++i) {
                const double v = values[i];
                // Values past the range are clamped, so 3.5e38 becomes FLT_MAX and its loss counts
                // towards the error. NaN is taken out first, because fmin and fmax return their
                // other operand and would turn it into a number.
                const float want = static_cast<float>(std::isnan(v) ? v : std::fmax(-FLT_MAX, std::fmin(FLT_MAX, v)));
                ASSERT_TRUE(sameBits(out[static_cast<size_t>(i - start)], want) || (std::isnan(want) && std::isnan(out[static_cast<size_t>(i - start)])));
                if (!std::isfinite(v)) {
                    // An infinity or NaN only clears this flag and adds nothing to the largest
                    // value, the error or the lowest bit.
                    finite = false;
                    continue;
                }
                largest = std::fmax(largest, std::fabs(v));
                error = std::fmax(error, std::fabs(v - static_cast<double>(want)));
                if (want != 0.0f) {
                    int e;
                    // Finds the exponent of the lowest set bit by doubling the fraction until it
                    // is whole. 0.75 comes back as 0.75 with e 0, then 1.5 with -1, then 3 with
                    // -2, so 0.75 is 3 * 2^-2 and its lowest bit is -2.
                    double m = std::frexp(static_cast<double>(want), &e);
                    while (m != std::floor(m)) {
                        m *= 2.0;
                        --e;
                    }
                    lowBit = std::min(lowBit, e);
                }
            }
            EXPECT_EQ(f.finite, finite);
            EXPECT_EQ(f.largest, largest);
            EXPECT_EQ(f.error, error);
            EXPECT_EQ(f.lowBit, lowBit) << start << " " << len;
        }
    const float floats[] = {0.0f, 0.49f, 0.5f, -0.5f, 1.5f, -2.5f, 1e-40f, 1e30f, -1e30f, HUGE_VALF, -HUGE_VALF,
                            std::nanf(""), 1023.99f, 32766.6f, -32767.6f, 12.25f, -0.0f};
    // With the last scale, 2^-100, even 1e30 comes down to about 0.79, while small values round to
    // 0.
    for (float scale : {1.0f, 0.5f, 32.0f, 1024.0f, std::ldexp(1.0f, -100)}) {
        const int n = static_cast<int>(sizeof floats / sizeof floats[0]);
        std::vector<int16_t> out(static_cast<size_t>(n));
        selectQuantizeKernel()(floats, n, 0.25f, scale, out.data());
        for (int i = 0; i < n; ++i) {
            const double y = static_cast<double>(static_cast<float>(floats[i] - 0.25f)) * scale;
            // The range is the same on both sides, so -32768 is never expected, and a NaN goes to
            // the lower end.
            const double c = std::isnan(y) ? -32767.0 : std::fmax(-32767.0, std::fmin(32767.0, y));
            // Half a unit is allowed either way, so the test does not fix which way an exact half
            // is rounded.
            EXPECT_LE(std::fabs(out[static_cast<size_t>(i)] - c), 0.5 + 1e-30) << floats[i] << " at " << scale;
        }
    }
}

// The image as floats: the copy kernel gives the values and the same facts
// as the conversion of the same values as doubles, on every run length
// (vector body and tail) and at every start.
TEST(Kernels, CopyOfFloatsHasTheFactsOfTheirConversion) {
    using namespace imagejobs::search;
    const float values[] = {0.0f, -0.0f, 1.0f, -1.5f, 0.1f, 1e-40f, -3e-45f, 1e30f, -1e-30f, FLT_MAX, -FLT_MAX,
                            HUGE_VALF, -HUGE_VALF, std::nanf(""), 65535.0f, 4.0f, 0.75f, 1e-38f, 3.0f, -2.0f};
    const int count = static_cast<int>(sizeof values / sizeof values[0]);
    for (int start = 0; start < count; ++start)
        for (int len = 0; start + len <= count; ++len) {
            std::vector<double> widened(values + start, values + start + len);
            std::vector<float> copied(static_cast<size_t>(len)), converted(static_cast<size_t>(len));
            RunFacts a, b;
            selectCopyKernel()(values + start, len, copied.data(), &a);
            selectConvertKernel()(widened.data(), len, converted.data(), &b);
            // The copy keeps infinities and NaNs bit for bit, whereas the conversion from doubles
            // clamps infinities. The facts still agree because such values only clear the finite
            // flag.
            for (int i = 0; i < len; ++i) ASSERT_TRUE(sameBits(copied[static_cast<size_t>(i)], values[start + i]));
            EXPECT_EQ(a.finite, b.finite) << start << " " << len;
            EXPECT_EQ(a.largest, b.largest) << start << " " << len;
            EXPECT_EQ(a.error, 0.0);
            EXPECT_EQ(a.lowBit, b.lowBit) << start << " " << len;
        }
}

// The margin: a float sum of block differences never reaches the limit of
// a threshold above the search's sum, for adversarial values.
TEST(Bound, FloatSumStaysBelowTheLimitOfTheNextSum) {
    using namespace imagejobs::search;
    Random r(9);
    for (int trial = 0; trial < 60; ++trial) {
        const long n = 24, rs = 1 + r.below(12);
        Grid im(n, n), ref(rs, rs);
        const int spread = static_cast<int>(r.below(100));
        // spread sets the range of magnitudes: 0 leaves plain normal values, while 99 scales them
        // by 2^-49 to 2^50, so small differences are added to very large ones.
        for (double& x : im.v) x = static_cast<float>(std::ldexp(r.gauss(), static_cast<int>(r.below(spread + 1)) - spread / 2));
        for (long y = 0; y < rs; ++y)
            for (long x = 0; x < rs; ++x) ref.at(x, y) = static_cast<float>(im.at(x + 3, y + 5) * (1.0 + 1e-6 * r.gauss()));
        Plan plan;
        planAxis(0, n - 1, n, rs, &plan.ax);
        planAxis(0, n - 1, n, rs, &plan.ay);
        plan.pixels = rs * rs;
        plan.ref = refFacts(ref.view());
        const std::vector<int32_t> cols = wrapTable(0, n, plan.laneColumns() + rs + 16);
        const std::vector<int32_t> rows = wrapTable(0, n, n + rs + 4);
        plan.floatSafe = true;
        for (int w = 1; w <= 2; ++w)
            for (int h = 1; h <= 2; ++h) {
                // A block wider or higher than the reference does not fit into it even once.
                if (w > rs || h > rs) continue;
                BlockPlane plane;
                allocatePlane(plan, w, h, &plane);
                // The facts start afresh for each block size, so nothing gathered for the previous
                // plane carries over.
                plan.image = ValueFacts{};
                fillPlaneRows(im.view(), cols.data(), rows.data(), w, h, 0, plane.rows, &plane, &plan.image);
                const BoundScale scale = boundScale(plan, w, h);
                ASSERT_TRUE(scale.usable);
                const TermList terms = orderTerms(blockTerms(ref.view(), w, h), plane, n, n);
                float limit[kLanes], sums[kLanes];
                // Nothing can reach an infinite limit, so the lanes finish with their full sums,
                // and the mask checked below cannot be 0.
                for (float& l : limit) l = HUGE_VALF;
                for (long vy = 0; vy < n; ++vy)
                    for (long vx = 0; vx < n; vx += kLanes) {
                        ASSERT_NE(portableSadKernel()(plane.view(), terms, vx, vy, limit, sums), 0u);
                        for (long l = 0; l < kLanes && vx + l < n; ++l) {
                            const double e = bruteForceSum(im.view(), ref.view(), static_cast<float>(vx + l),
                                                           static_cast<float>(vy));
                            // The next double above e is the smallest threshold that the exact sum
                            // stays below. If the float sum reached its limit, the search would
                            // drop an offset that it has to keep.
                            ASSERT_LT(sums[l], scale.limit(std::nextafter(e, kInf)))
                                << "block " << w << "x" << h << " at " << vx + l << "," << vy;
                        }
                    }
            }
    }
}

}  // namespace
