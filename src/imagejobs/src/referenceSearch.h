// The reference search at full speed: the offset and sum that the SSDA
// search (lmrcImageSSDAAutomaticThresholdAndFineSearch) gives from a start
// threshold over a window, computed on all cores with provable pruning, and
// optionally the best offsets at least a reference size apart.
// docs/reference-search.md has the algorithm and the proofs of every
// shortcut.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imagejobs {
namespace search {
class Team;
}

// Pixel values exactly as mrcPixelDataGet gives them at whole positions:
// value (x, y) is values[y * nx + x], as doubles, or as floats when every
// value is one (the image only: half the memory, the same values).
struct SearchImage {
    const double* values = nullptr;
    const float* floats = nullptr;
    long nx = 0, ny = 0;
    bool present() const { return values != nullptr || floats != nullptr; }
};

// The search's smin and smax (x and y): offsets smin, smin + 1, ... (float
// steps) up to smax inclusive, x outer and y inner.
struct SearchWindow {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct SearchPeak {
    float x = 0, y = 0;
    double sum = 0;
};

// Called now and then from the calling thread while the search runs, with
// `done` of `total` units of work; nonzero stops the search.
using SearchProgress = int (*)(void* user, long done, long total);

// Which bounds the search may use; anything but Automatic is for tests
// and benchmarks, which check that every path gives the same answer.
enum class SearchPath {
    Automatic,   // 16-bit bound once a threshold is known, else the float bound
    FloatBound,  // the float bound only
    SumsOnly,    // no bound: the search's own sum at every offset
};

struct SearchRequest {
    SearchImage image, ref;  // the reference as doubles
    SearchWindow window;
    double threshold = 0;  // the search's starting Threshold: only lower sums are accepted
    int threads = 0;       // 0: the usable CPUs
    int peaks = 1;         // the N best offsets, pairwise at least the minimum distance apart
    long distanceX = 0, distanceY = 0;  // the minimum distance; 0: the reference's size
    SearchProgress progress = nullptr;
    void* progressUser = nullptr;
    double progressSeconds = 0.2;  // at least this long between calls
    SearchPath path = SearchPath::Automatic;
    size_t candidates = 0;  // room for a pass's candidates; 0: the search's own (tests use less)
};

enum class SearchOutcome {
    Found,        // peaks (best first) hold the search's optimump and Threshold
    NotFound,     // no sum was below the start threshold: the search changes nothing
    Unsupported,  // the window needs the search itself (see searchSupports)
    Stopped,      // the progress function stopped it
};

// What the search did, for benchmarks and tests.
struct SearchStats {
    long offsets = 0;          // offsets of the window, one period per axis at most
    long constantOffsets = 0;  // settled by a constant footprint
    long boundOffsets = 0;     // lanes that entered a bound
    long exactOffsets = 0;     // full double evaluations started
    long bytes = 0;            // working memory the search allocated
    int threads = 0;
    int blockWidth = 0, blockHeight = 0;  // the block sums of the bound (1 x 1: pixels)
    bool exactFloat = false;   // float sums were exact
    bool wideBound = false;    // the last pass's bound had wide whole-number totals
    long unboundOffsets = 0;   // offsets of tiles whose bound let nearly all through: exact sums straight away
    double seconds = 0;
    double prepareSeconds = 0, seedSeconds = 0, mainSeconds = 0;  // facts and plane; first look; the rest
};

struct SearchResult {
    SearchOutcome outcome = SearchOutcome::NotFound;
    SearchPeak best;                // on NotFound: sum is the start threshold
    std::vector<SearchPeak> peaks;  // Found: best first, then each next peak
    SearchStats stats;
};

// Windows whose offsets the fast search reproduces: whole-number corners,
// smin at or above minus the image size on each axis, every position the
// search forms below 2^24, sizes from 1 to 2^24.  Others (fractional
// windows, windows starting further out) are left to the search itself.
// Empty windows are supported.  Only the sizes of the images are read.
bool searchSupports(const SearchRequest& request);

// The offsets the search can visit (one period per axis at most), and the
// tiles of them it shares among its threads: 0 for an empty or unsupported
// window.
long searchOffsets(const SearchRequest& request);
long searchTiles(const SearchRequest& request);

// The search on a team of threads of the caller's, or on one of its own
// (request.threads).  Memory that runs out throws std::bad_alloc.
SearchResult searchReference(const SearchRequest& request, search::Team& team);
SearchResult searchReference(const SearchRequest& request);

}  // namespace imagejobs
