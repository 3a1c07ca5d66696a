// mrcops demo [--out DIR]: the library's operations on a synthetic
// micrograph, with no input files.  Plants particles at known offsets (one
// across the edge), finds them again, resamples, measures regions and
// compensates the CTF, writing every result as MRC and PNG.
#include "common.h"
#include "ctfWeight.h"
#include "jobs.h"
#include "numerics.h"
#include "preview.h"
#include "subcommands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mrcops {
namespace {

// Builds a micrograph whose answers are known and runs the library's operations on it, printing
// how well each one recovers them. The offsets in kPlanted drive both ends: pasteWrapped puts the
// particle there and reportFind checks the search results against the same table. The searches,
// the resampling and the area map work on the noisy micrograph, while the CTF part starts from the
// clean signal, which therefore must stay unchanged until the last correlation. runDemo makes sure
// of the output directory first, since save writes into it after each stage.
constexpr int kSize = 512;
constexpr int kParticle = 24;
constexpr float kPixel = 2.0f;       // Angstrom
constexpr double kNoise = 0.15;      // standard deviation of the background
constexpr double kThreshold = 0.6;   // regions of the area map (4 sigma)

// The offset is where the particle's pixel (0, 0) lands, not its centre. The note is appended to
// the line that reportFind prints.
struct Planted {
    int x, y;
    const char* note;
};
// The last particle covers columns 500 to 523 of a 512 wide image, so 12 of its columns stay at
// the right edge and 12 wrap to columns 0 to 11. The order of the entries gives the particle
// numbers in the report.
const Planted kPlanted[] = {
    {60, 80, ""}, {300, 150, ""}, {400, 380, ""}, {500, 240, " (across the edge)"}};

// A round blob with a smaller one off-centre, so the match has one answer.
Image makeParticle() {
    Image p = makeImage(kParticle, kParticle, 1, mrcFloatImage, kPixel);
    for (int y = 0; y < kParticle; ++y)
        for (int x = 0; x < kParticle; ++x) {
            // The centre 11.5 is (24 - 1) / 2, the middle of the kParticle pixels, so it and the
            // second centre (17, 6) have to follow if kParticle changes.
            const double r2 = (x - 11.5) * (x - 11.5) + (y - 11.5) * (y - 11.5);
            const double s2 = (x - 17.0) * (x - 17.0) + (y - 6.0) * (y - 6.0);
            // The main blob has height 1 and sigma 5, the small one height 0.5 and sigma 2. At
            // (17, 6) the main blob has fallen to about 0.3, so the small one shows clearly and
            // breaks the symmetry.
            p.set(static_cast<float>(x), static_cast<float>(y), 0.0f,
                  std::exp(-r2 / (2 * 5.0 * 5.0)) + 0.5 * std::exp(-s2 / (2 * 2.0 * 2.0)));
        }
    mrcStatDataSet(p.get(), 0);
    return p;
}

// Pastes with periodic wrap: the parts past the right or top edge go on
// at the opposite edge (writes outside the image are dropped by the core).
void pasteWrapped(Image& dst, const Image& src, int x, int y) {
    // Four copies are tried, shifted by nothing or by minus one image size per axis. For x = 500
    // and a width of 512 the second copy goes to x = -12, where its columns 12 to 23 land on 0 to
    // 11. A particle wholly inside the image has its shifted copies wholly outside. Offsets must
    // be from 0 to the size minus 1, as negative ones are not wrapped.
    const float n[2] = {static_cast<float>(dst.header().N.x), static_cast<float>(dst.header().N.y)};
    for (float dy : {0.0f, -n[1]})
        for (float dx : {0.0f, -n[0]})
            reported([&] { lmrcImageCopy(dst.get(), src.get(), mrcImageParaTypeRealCoord{x + dx, y + dy, 0.0f}); });
}

// Exact comparison works because whole numbers this small are exact in float. An offset that
// misses by a single pixel gives -1.
int nearestPlanted(float x, float y) {
    for (size_t i = 0; i < sizeof kPlanted / sizeof kPlanted[0]; ++i)
        if (x == static_cast<float>(kPlanted[i].x) && y == static_cast<float>(kPlanted[i].y))
            return static_cast<int>(i);
    return -1;
}

// Pearson correlation of two images of one size.
double correlation(const Image& a, const Image& b) {
    // The loops run over the size of the first image only, so the second must be at least as
    // large.
    const _mrcImageHeader& h = a.header();
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = static_cast<double>(h.N.x) * h.N.y;
    for (int y = 0; y < h.N.y; ++y)
        for (int x = 0; x < h.N.x; ++x) {
            const double va = a.at(static_cast<float>(x), static_cast<float>(y));
            const double vb = b.at(static_cast<float>(x), static_cast<float>(y));
            sa += va;
            sb += vb;
            saa += va * va;
            sbb += vb * vb;
            sab += va * vb;
        }
    // These are n times the covariance and the variances; the factor n cancels in the quotient. A
    // constant image has no variance and yields 0 instead of a division by zero.
    const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0.0;
}

// Takes the image by non-const reference because the history label is added to the image itself
// before it is written. The name comes without an extension, as two files are made from it.
void save(Image& image, const std::string& dir, const std::string& name) {
    appendLabel(image, historyLabel({}));
    writeImage(image, dir + "/" + name + ".mrc");
    writePng(image, 0, sectionLimits(image, 0), dir + "/" + name + ".png");
}

void reportFind(const char* what, const FindResult& r) {
    // An offset that was found but not planted also gives -1, which is why r.found is tested
    // separately. The printed number counts from 1.
    const int k = r.found ? nearestPlanted(r.x, r.y) : -1;
    if (!r.found) {
        std::printf("  %-24s nothing found\n", what);
    } else if (k >= 0) {
        std::printf("  %-24s offset (%g, %g), sum %.4f: planted particle %d%s\n", what, r.x, r.y,
                    r.sum, k + 1, kPlanted[k].note);
    } else {
        std::printf("  %-24s offset (%g, %g), sum %.4f: NOT a planted offset\n", what, r.x, r.y, r.sum);
    }
}

void runDemo(const std::string& dir) {
    // An existing path is accepted here, but it may be a plain file, so the stat below decides.
    // mkdir makes one level only: a missing parent directory is an error.
    if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST)
        throw Failure(dir + ": cannot create: " + std::strerror(errno));
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw Failure(dir + ": not a directory");

    Image particle = makeParticle();
    Image signal = makeImage(kSize, kSize, 1, mrcFloatImage, kPixel);
    for (const Planted& p : kPlanted) pasteWrapped(signal, particle, p.x, p.y);
    Image micrograph = makeLike(signal);
    // With a fixed seed rand() gives the same sequence on each run with the same C library.
    std::srand(20261222);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // The noise goes into a separate image, leaving the signal clean for the CTF part and
            // the correlations.
            micrograph.set(fx, fy, 0.0f, signal.at(fx, fy) + kNoise * randomNormalGet(2));
        }
    mrcStatDataSet(micrograph.get(), 0);
    save(micrograph, dir, "micrograph");
    save(particle, dir, "reference");

    std::printf("mrcops demo: a %d x %d micrograph (pixel %g A, noise sigma %g) with %zu particles "
                "of %d x %d planted at",
                kSize, kSize, kPixel, kNoise, sizeof kPlanted / sizeof kPlanted[0], kParticle, kParticle);
    for (const Planted& p : kPlanted) std::printf(" (%d, %d)", p.x, p.y);
    std::printf("\n");

    const float last = static_cast<float>(kSize - 1);
    // The window is inclusive, so 0 to 511 covers each offset of the periodic image once. The
    // infinite threshold rules out no sum at the start.
    const FindResult every = findReference(micrograph, particle, {0, 0, last, last}, HUGE_VAL, true);
    // A window of 21 x 21 offsets around the particle planted at (500, 240), which can match in
    // full only because the search wraps at the edge.
    const FindResult nearEdge = findReference(micrograph, particle, {490, 230, 510, 250}, HUGE_VAL, false);
    reportFind("find, every offset:", every);
    reportFind("find, near the edge:", nearEdge);

    lmrcImageSamplingUnitChangeInfo resampling{};
    // Doubling the 2 A pixel to 4 A should halve 512 pixels to 256; the size printed below is read
    // from the result's header.
    resampling.L = {2 * kPixel, 2 * kPixel, 0.0f};
    resampling.SamplingMethodMode = 1;
    Image resampled;
    reported([&] { lmrcImageSamplingUnitChange(resampled.get(), micrograph.get(), 0, resampling); });
    resampled.header().M = resampled.header().N;
    mrcStatDataSet(resampled.get(), 0);
    save(resampled, dir, "resampled");
    std::printf("  %-24s %d x %d, pixel %g A\n", "resample:", resampled.header().N.x,
                resampled.header().N.y, resampled.header().Length.x);

    Image mask = makeLike(micrograph);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
            // At 4 sigma, normal noise alone would still put about 8 of the 262144 pixels above
            // the threshold, so tiny regions are expected and only those of 20 pixels or more are
            // listed.
            mask.set(fx, fy, 0.0f, micrograph.at(fx, fy) > kThreshold ? 1.0 : 0.0);
        }
    Image area, label;
    reported([&] { lmrcImageCalcArea(area.get(), label.get(), mask.get(), 0); });
    save(area, dir, "area");
    std::vector<int> counts;
    {
        // The highest label is held as a float, and adding 0.5 before the cast rounds it to the
        // nearest integer.
        const int maxLabel = static_cast<int>(label.header().AMax + 0.5f);
        // One slot more than the highest label, so the labels index directly. Slot 0, the
        // background, is never counted.
        counts.assign(static_cast<size_t>(maxLabel) + 1, 0);
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x) {
                const double l = label.at(static_cast<float>(x), static_cast<float>(y));
                // The bounds keep the index inside counts whatever value the pixel holds.
                if (l >= 1.0 && l <= maxLabel) ++counts[static_cast<size_t>(l)];
            }
    }
    std::string large;
    int regions = 0;
    for (size_t l = 1; l < counts.size(); ++l) {
        // Adds 1 only for labels that own a pixel, so a gap in the numbering does not raise the
        // count.
        regions += counts[l] > 0;
        if (counts[l] >= 20) large += " " + std::to_string(counts[l]);
    }
    std::printf("  %-24s %d regions above %g; those of 20 pixels or more:%s\n", "area map:", regions,
                kThreshold, large.c_str());
    std::printf("  %-24s (the particle across the edge counts as two: regions do not wrap)\n", "");

    // What the microscope records of the particles, and what phase flipping
    // makes of it.
    ctfInfo ctf{};
    ctf.kV = 200.0f;
    ctf.Cs = 2.0f;
    // In Angstrom: 40000 is the 4 um printed below.
    ctf.defocus = 40000.0f;
    ctf.ratioOfAmpToPhase = 0.1f;
    Image transform = forwardTransform(signal);
    reported([&] { lmrcImageCTFCompensation(transform.get(), &ctf, 1); });  // mode 1: multiply by the CTF
    Image recorded = inverseTransform(transform);
    // Only the second pass is windowed; the recorded image was made without one. The upper limit
    // 0.25 /A is the Nyquist frequency of a 2 A pixel, 1 / (2 * 2).
    ctf.flagWin = 1;
    ctf.CutLow = 0.2f;
    ctf.CutHigh = 0.25f;
    transform = forwardTransform(recorded);
    // Flipping corrects the sign of the frequencies that the CTF inverted but not their reduced
    // strength, so the correlation need not reach 1.
    reported([&] { lmrcImageCTFCompensation(transform.get(), &ctf, 0); });  // mode 0: phase flipping
    Image compensated = inverseTransform(transform);
    save(recorded, dir, "ctf-recorded");
    save(compensated, dir, "ctf-compensated");
    std::printf("  %-24s correlation with the planted particles %.3f as recorded (200 kV, Cs 2 mm,\n"
                "  %-24s defocus 4 um), %.3f after phase flipping (window 0.2-0.25 /A)\n",
                "ctf compensation:", correlation(signal, recorded), "", correlation(signal, compensated));
    std::printf("  written to %s: micrograph, reference, resampled, area, ctf-recorded,\n  %-24s ctf-compensated (.mrc and .png)\n",
                dir.c_str(), "");
}

}  // namespace

void addDemo(CLI::App& app) {
    // Shared with the callback because CLI11 fills the string during parsing, after this function
    // has returned.
    auto dir = std::make_shared<std::string>("mrcops-demo");
    CLI::App* sub = app.add_subcommand("demo", "Run the operations on a synthetic micrograph");
    sub->add_option("--out", *dir, "directory for the results")->capture_default_str();
    sub->callback([dir] { runDemo(*dir); });
}

}  // namespace mrcops
