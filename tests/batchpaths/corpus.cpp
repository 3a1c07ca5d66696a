/*
 * Runs image operations over seeded, repeatable inputs and turns what each leaves behind into a
 * named string of bytes that two programs can compare. run() installs a failure handler and calls
 * the case groups in a fixed order; a group draws its inputs from its own Filler, holds them in
 * Image records, and lets a Case gather outputs until its destructor appends a Result. Failure
 * lines travel through the shared g_failures, so only one Case may be alive at a time. Names,
 * order and random draws must agree in both programs, because results are matched by position.
 * write() and read() carry the list between processes.
 */
#include "corpus.h"

#include "ctfWeightBatch.h"
#include "lmrcImageLabeling.h"
#include "mrcFailure.h"
#include "mrcImage.h"
#include "mrcImageArea.h"
#include "mrcImageCTF.h"
#include "mrcImageConvert.h"
#include "mrcImageFourier.h"
#include "mrcImageResample.h"
#include "mrcPixelDataBatch.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>

namespace corpus {
namespace {

// Includes the two complex modes; the labelling noise cases and most job cases use kRealModes
// instead.
const int kModes[] = {mrcCharImage,      mrcShortImage,  mrcFloatImage,    mrcComplexShortFT,
                      mrcComplexFloatFT, mrcUShortImage, mrcHalfFloatImage};
const int kRealModes[] = {mrcCharImage, mrcShortImage, mrcFloatImage, mrcUShortImage, mrcHalfFloatImage};

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The failure lines of the case being run.
std::string g_failures;
// Appends rather than replaces, so several failures within one case are kept in the order they
// were reported. The Case constructor empties the string.
void keepFailure(const char* routine, const char* message) {
    g_failures += routine;
    g_failures += ": ";
    g_failures += message;
    g_failures += '\n';
}

// An image record owned by the case; storage made by the linked core.
struct Image {
    // The bare record is exposed because cases change its header directly, making it disagree with
    // the storage on purpose.
    mrcImage m;
    // Zeroing leaves the storage pointer null, so a default Image serves both as an output still
    // to be filled and as the "record without storage" input.
    explicit Image() { std::memset(&m, 0, sizeof m); }
    Image(int nx, int ny, int nz, int mode, float length = 1.0f) : Image() {
        m.Header.Cont.N = {nx, ny, nz};
        m.Header.Cont.Mode = mode;
        m.Header.Cont.Length = {length, length, length};
        // The delegated constructor has already finished here, so the destructor still runs when
        // this throws and the record is released.
        if (mrcInit(&m, nullptr) != 0) throw std::runtime_error("mrcInit failed in the corpus");
    }
    // A copy would share the storage pointer and both destructors would free it. Cases that want a
    // second record of the same storage copy the plain mrcImage member instead.
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image() { mrcImageFree(&m); }
    // Takes the size kept beside the storage, not one worked out from Header.Cont.N, so it still
    // fits the storage after a case has rewritten the dimensions.
    size_t bytes() const { return m.Image == nullptr ? 0 : static_cast<size_t>(m.BytePerImage); }
};

// Every element of an image's storage, each drawn from the awkward values
// of its mode: NaN and signalling NaN of both signs, infinities, subnormals,
// zeros of both signs, the extremes, ordinary values.
class Filler {
public:
    // The engine's sequence is fixed by the C++ standard but the distributions' algorithms are
    // not, so both programs need the same standard library to draw the same inputs.
    explicit Filler(uint64_t seed) : g_(seed) {}
    // Gives 0 to n - 1. n must be at least 1: for 0 the upper bound wraps to the largest size_t.
    size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(g_); }

    // special is the share of elements taken from the tables of awkward bit patterns. It has an
    // effect only in the float, complex float and half float modes; the other modes get plain
    // random bytes whatever it is.
    void fill(Image& image, double special = 0.3) {
        const int mode = image.m.Header.Cont.Mode;
        unsigned char* p = reinterpret_cast<unsigned char*>(image.m.Image);
        const size_t n = image.bytes();
        if (mode == mrcFloatImage || mode == mrcComplexFloatFT) {
            // Kept as integers and copied with memcpy, since passing a signalling NaN through a
            // float variable can turn it into a quiet one on some processors.
            static const uint32_t kSpecial[] = {0x7f800001u, 0xff800001u, 0x7fc00000u, 0xffc12345u, 0x7fa00000u,
                                                0x7f800000u, 0xff800000u, 0x00000001u, 0x80000001u, 0x007fffffu,
                                                0x80000000u, 0x00000000u, 0x7f7fffffu, 0xff7fffffu};
            // Walks single floats, so in the complex mode the two parts of one element are drawn
            // independently and one may be NaN while the other is ordinary.
            for (size_t i = 0; i + 4 <= n; i += 4) {
                uint32_t bits;
                if (chance(special)) {
                    bits = kSpecial[below(sizeof kSpecial / sizeof kSpecial[0])];
                } else {
                    const float v = std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(g_);
                    std::memcpy(&bits, &v, 4);
                }
                std::memcpy(p + i, &bits, 4);
            }
        } else if (mode == mrcHalfFloatImage) {
            static const uint16_t kSpecial[] = {0x7c01, 0xfc01, 0x7e00, 0xfe12, 0x7c00, 0xfc00, 0x0001,
                                                0x8001, 0x03ff, 0x8000, 0x0000, 0x7bff, 0xfbff};
            for (size_t i = 0; i + 2 <= n; i += 2) {
                // The ordinary half float is put together from sign, exponent and fraction bits.
                // The exponent field stops at 23, so the largest magnitude is 0x5fff, which is
                // 511.75, and this branch never yields an infinity or NaN.
                uint16_t bits = chance(special) ? kSpecial[below(sizeof kSpecial / sizeof kSpecial[0])]
                                                : static_cast<uint16_t>((below(2) << 15) | (below(24) << 10) | below(1024));
                std::memcpy(p + i, &bits, 2);
            }
        } else {
            // Any byte pattern is a valid integer value, so the integer modes reach their extremes
            // without a table.
            for (size_t i = 0; i < n; ++i) p[i] = static_cast<unsigned char>(below(256));
        }
    }

    // Regions for the labelling: a share of non-zero pixels (NaN among them
    // where the mode has it).
    void regions(Image& image, double share) {
        // Loops over the header's dimensions and stores through mrcPixelDataSet, so unlike fill()
        // it needs a header that still describes the storage.
        const _mrcImageHeader& h = image.m.Header.Cont;
        for (int z = 0; z < h.N.z; ++z)
            for (int y = 0; y < h.N.y; ++y)
                for (int x = 0; x < h.N.x; ++x) {
                    double v = 0.0;
                    // A background pixel uses one draw, a NaN pixel two and an ordinary one more,
                    // so changing share shifts the random sequence for the images that follow in
                    // the group. Ordinary region pixels are 1, 2 or 3.
                    if (chance(share)) v = chance(0.1) ? static_cast<double>(kNaN) : 1.0 + static_cast<double>(below(3));
                    mrcPixelDataSet(&image.m, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), v, 0);
                }
    }

    // The draw lies in [0, 1), so 0.0 never succeeds and 1.0 always does. A draw is consumed even
    // then, which keeps the sequence moving the same way for a share of 0.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(g_) < p; }

private:
    std::mt19937_64 g_;
};

// Collects one case's outputs and files them when its scope ends. Outputs are copied in by add(),
// so the images may be freed or changed afterwards.
class Case {
public:
    explicit Case(std::vector<Result>& results, std::string name) : results_(results), name_(std::move(name)) {
        // Drops lines left from before this case, including those raised while its input images
        // were being made above it.
        g_failures.clear();
    }
    // The failure lines go last and need no length. Objects declared after the Case are destroyed
    // before it, so a failure reported while freeing them still belongs to this case.
    ~Case() { results_.push_back(Result{name_, bytes_ + "failures:" + g_failures}); }
    Case(const Case&) = delete;
    Case& operator=(const Case&) = delete;

    // Takes the raw bytes of the value, padding included. T must hold no pointers, whose values
    // differ between two processes; strings, images and search records have overloads of their
    // own, which are preferred over the template.
    template <typename T>
    void add(const T& value) {
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void add(const std::string& text) {
        // The length keeps neighbouring texts apart: without it "ab" then "c" would give the same
        // bytes as "a" then "bc".
        add(text.size());
        bytes_ += text;
    }
    // Records header, storage size and storage, but not the storage pointer, which differs from
    // process to process. A record without storage shows as size 0.
    void add(const mrcImage& m) {
        bytes_.append(reinterpret_cast<const char*>(&m.Header), sizeof m.Header);
        const size_t n = m.Image == nullptr ? 0 : static_cast<size_t>(m.BytePerImage);
        add(n);
        bytes_.append(m.Image == nullptr ? "" : m.Image, n);
    }
    // Goes field by field and leaves out smin and smax, which the cases only supply as input.
    void add(const lmrcImageSSDAInfo& info) {
        add(info.Threshold);
        add(info.Error);
        add(info.p);
        add(info.optimump);
        add(info.n);
    }

private:
    std::vector<Result>& results_;
    std::string name_;
    std::string bytes_;
};

// For case names only. std::to_string keeps six decimals, so the offset 0.49999997 appears as
// 0.500000; two offsets closer than that would give the same name.
std::string coord(const mrcImageParaTypeRealCoord& c) {
    return "(" + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.z) + ")";
}

// ---- paste -------------------------------------------------------------

void pasteCases(std::vector<Result>& out) {
    // Each group seeds its own generator, so adding draws to one group leaves the inputs of the
    // others unchanged. Within a group, a new draw changes the inputs of the cases after it.
    Filler f(101);
    // Mixes whole, fractional, negative, non-finite and far-off offsets. 0.49999997 sits just
    // under one half, where rounding changes direction, and 16777216 is 2 to the 24th, the end of
    // the range in which a float holds every whole number.
    const mrcImageParaTypeRealCoord offsets[] = {
        {0, 0, 0},        {1, 2, 0},      {0.5f, -0.5f, 0}, {-3, 2, 0},   {0.49999997f, 1.5f, 0},
        {1e9f, 0, 0},     {kNaN, 0, 0},   {0, kInf, 0},     {-1, -1, -1}, {2.5f, 3.5f, 1},
        {-16777216.0f, 0, 0}, {3, 1, 0.75f}};
    for (int smode : kModes)
        for (int dmode : kModes)
            for (const auto& to : offsets) {
                // Drawn once, so source and destination are either both volumes or both single
                // sections.
                const bool volume = f.chance(0.3);
                Image src(5, 3, volume ? 2 : 1, smode), dst(7, 6, volume ? 3 : 1, dmode);
                f.fill(src);
                f.fill(dst);
                Case c(out, "paste " + std::to_string(smode) + "->" + std::to_string(dmode) + " at " + coord(to));
                lmrcImageCopy(&dst.m, &src.m, to);
                c.add(dst.m);
                // The source is recorded too, so a write into it by one path would show up as a
                // difference.
                c.add(src.m);
            }
    // The source is the destination, as the same record or through another
    // record of the same storage: reads see the writes before them.
    for (int mode : kModes)
        for (const auto& to : {mrcImageParaTypeRealCoord{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 1, 0}, {0.5f, 0, 0},
                               {-2, -1, 0}, {3, 0, 1}})
            for (int shallow = 0; shallow < 3; ++shallow) {
                Image image(6, 5, 2, mode);
                f.fill(image);
                // Another record of the same storage, of the same size or
                // smaller, so that whole rows land inside their own.
                mrcImage other = image.m;
                // shallow 0 passes the very same record, 1 a second record with the same header,
                // and 2 a second record cut to 3 by 4 by 1. other is a plain mrcImage without a
                // destructor, so the shared storage is freed once.
                if (shallow == 2) other.Header.Cont.N = {3, 4, 1};
                Case c(out, "paste onto itself " + std::to_string(mode) + (shallow ? " shared" : " same") +
                                std::to_string(shallow) + " at " + coord(to));
                lmrcImageCopy(&image.m, shallow ? &other : &image.m, to);
                c.add(image.m);
            }
    // Records without storage, sizes of 0, a header larger than the storage.
    {
        Image src(4, 4, 1, mrcFloatImage), dst(5, 5, 1, mrcShortImage), none;
        f.fill(src);
        f.fill(dst);
        // The header promises 4 by 4 pixels while the storage pointer stays null.
        none.m.Header.Cont.N = {4, 4, 1};
        Case c(out, "paste without storage");
        lmrcImageCopy(&dst.m, &none.m, {1, 1, 0});
        c.add(dst.m);
        lmrcImageCopy(&none.m, &src.m, {0, 0, 0});
        c.add(none.m);
        // From here only the header of src changes and its storage keeps the 16 pixels it was made
        // with: first no rows, then 9 by 6, which claims 54 pixels, then a negative width.
        src.m.Header.Cont.N.y = 0;
        lmrcImageCopy(&dst.m, &src.m, {0, 0, 0});
        src.m.Header.Cont.N = {9, 6, 1};
        lmrcImageCopy(&dst.m, &src.m, {-1, 0, 0});
        c.add(dst.m);
        src.m.Header.Cont.N = {-2, 3, 1};
        lmrcImageCopy(&dst.m, &src.m, {0, 0, 0});
        c.add(dst.m);
    }
    {
        Image src(3, 3, 1, mrcFloatImage), dst(3, 3, 1, mrcFloatImage);
        // The count is one above MRC_FLOAT_COUNT_MAX, while the storage behind it still has 9
        // pixels.
        src.m.Header.Cont.N = {MRC_FLOAT_COUNT_MAX + 1, 1, 1};
        Case c(out, "paste beyond the counters");
        lmrcImageCopy(&dst.m, &src.m, {0, 0, 0});
        c.add(dst.m);
    }
}

// ---- resampling --------------------------------------------------------

void resampleCases(std::vector<Result>& out) {
    Filler f(202);
    struct Sampling {
        const char* name;
        float length;
        mrcImageParaTypeRealCoord L;
    };
    const Sampling samplings[] = {
        {"same", 1.0f, {0, 0, 0}},          {"finer", 1.0f, {0.75f, 0.75f, 0}}, {"coarser", 1.0f, {2.5f, 1.5f, 0}},
        {"odd ratio", 0.9f, {0.3f, 0.3f, 0}}, {"volume", 1.0f, {0.5f, 0.7f, 0.5f}}, {"to nothing", 1.0f, {0, 0, 3.0f}},
        {"twice", 2.0f, {1.0f, 1.0f, 1.0f}}};
    for (int mode : kModes)
        for (const Sampling& s : samplings)
            for (int method : {0, 1, 2, -1}) {
                // The depth is chosen by the entry's name, so renaming "volume" in the table would
                // quietly make its input a single section.
                Image in(5, 7, std::strcmp(s.name, "volume") == 0 ? 3 : 1, mode, s.length);
                f.fill(in);
                // Handed over zeroed, without storage; whatever the operation makes in it is freed
                // by the Image.
                Image outImage;
                lmrcImageSamplingUnitChangeInfo info{};
                info.L = s.L;
                info.SamplingMethodMode = method;
                Case c(out, std::string("resample ") + s.name + " mode " + std::to_string(mode) + " method " +
                                std::to_string(method));
                lmrcImageSamplingUnitChange(&outImage.m, &in.m, 0, info);
                c.add(outImage.m);
            }
    // A header that no longer describes the storage; no storage at all.
    for (int mode : {mrcFloatImage, mrcShortImage, mrcComplexFloatFT})
        for (int method : {0, 1}) {
            Image in(4, 3, 1, mode);
            f.fill(in);
            // The header now claims 35 pixels over storage made for 12.
            in.m.Header.Cont.N = {7, 5, 1};
            Image outImage, outNone;
            lmrcImageSamplingUnitChangeInfo info{};
            info.L = {0.6f, 0.8f, 0};
            info.SamplingMethodMode = method;
            Case c(out, "resample a header past the storage, mode " + std::to_string(mode) + " method " +
                            std::to_string(method));
            lmrcImageSamplingUnitChange(&outImage.m, &in.m, 0, info);
            c.add(outImage.m);
            Image none;
            // Copies the header alone, so this record makes the same claim with no storage behind
            // it.
            none.m.Header = in.m.Header;
            lmrcImageSamplingUnitChange(&outNone.m, &none.m, 0, info);
            c.add(outNone.m);
        }
    {
        Image in(3, 3, 1, mrcFloatImage), outImage;
        lmrcImageSamplingUnitChangeInfo info{};
        // Three columns of length 1 span 3 units, which at a step of 1e-7 comes to about 30
        // million columns.
        info.L = {1e-7f, 1.0f, 0};
        Case c(out, "resample beyond the counters");
        lmrcImageSamplingUnitChange(&outImage.m, &in.m, 0, info);
        c.add(outImage.m);
    }
}

// ---- labelling and area maps -------------------------------------------

void areaCases(std::vector<Result>& out) {
    Filler f(303);
    struct Size {
        int nx, ny, nz;
    };
    const Size sizes[] = {{1, 1, 1}, {7, 5, 1}, {13, 11, 1}, {6, 4, 3}, {16, 9, 2}};
    for (int mode : kModes)
        for (const Size& s : sizes)
            for (double share : {0.0, 0.45, 0.7, 1.0}) {
                Image in(s.nx, s.ny, s.nz, mode);
                // A share of 0.0 leaves no region at all and 1.0 leaves no background, the two
                // ends of the labelling.
                f.regions(in, share);
                Image label, area;
                Case c(out, "area mode " + std::to_string(mode) + " " + std::to_string(s.nx) + "x" +
                                std::to_string(s.ny) + "x" + std::to_string(s.nz) + " share " + std::to_string(share));
                lmrcImageCalcArea(&area.m, &label.m, &in.m, 0);
                c.add(area.m);
                c.add(label.m);
                Image alone;
                // Labels the same input again on its own, so the return value and label image of
                // the direct call are compared as well as the labels made on the way to the area
                // map.
                c.add(lmrcImageLabeling(&alone.m, &in.m, 0));
                c.add(alone.m);
            }
    // One region larger than a byte's or a half float's range, random
    // bytes as the input (every non-zero value a region pixel).
    for (int mode : kRealModes) {
        Image big(40, 30, 1, mode), noisy(9, 8, 2, mode);
        f.regions(big, 1.0);
        // Passing fill() over this image makes neighbouring pixels mostly differ in value, unlike
        // the few small values regions() writes.
        f.fill(noisy);
        Image label, area, label2, area2;
        Case c(out, "area large region and noise, mode " + std::to_string(mode));
        lmrcImageCalcArea(&area.m, &label.m, &big.m, 0);
        c.add(area.m);
        lmrcImageCalcArea(&area2.m, &label2.m, &noisy.m, 0);
        c.add(area2.m);
        c.add(label2.m);
    }
}

// ---- CTF compensation --------------------------------------------------

ctfInfo ctfRecord(int variant) {
    ctfInfo ctf;
    // Clears the flags and fields not set below, so variant 0 has neither window nor astigmatism.
    std::memset(&ctf, 0, sizeof ctf);
    ctf.kV = 300.0f;
    ctf.Cs = 2.7f;
    ctf.defocus = 15000.0f;
    ctf.ratioOfAmpToPhase = 0.07f;
    ctf.Inoise = 0.3f;
    ctf.Isignal = 1.0f;
    ctf.defocus2D[0] = 12000.0f;
    ctf.defocus2D[1] = 17000.0f;
    ctf.defocus0axis = 0.3f;
    // variant is a set of bits: 1 turns on the window, 2 the astigmatism flag, 4 makes defocus
    // values NaN. Variant 5, for example, is the window with NaN defocus, and 0 to 7 covers every
    // combination.
    if (variant & 1) {
        ctf.flagWin = 1;
        ctf.CutLow = 0.05f;
        ctf.CutHigh = 0.3f;
    }
    if (variant & 2) ctf.flagAstigmatism = 1;
    if (variant & 4) {
        ctf.defocus = kNaN;  // NaN weights meet NaN coefficients
        ctf.defocus2D[1] = kNaN;
    }
    return ctf;
}

void ctfCases(std::vector<Result>& out) {
    Filler f(404);
    struct Transform {
        int nx, ny, nz, mode;
        float length;
    };
    // Holds real modes beside the complex ones, a single element, a single row, and a length of 0.
    const Transform transforms[] = {{8, 8, 1, mrcComplexFloatFT, 1.5f}, {7, 5, 1, mrcComplexFloatFT, 2.0f},
                                    {6, 1, 1, mrcComplexShortFT, 1.0f}, {1, 1, 1, mrcComplexFloatFT, 1.0f},
                                    {5, 4, 2, mrcComplexShortFT, 3.0f}, {9, 6, 1, mrcComplexFloatFT, 0.0f},
                                    {6, 5, 1, mrcFloatImage, 1.0f},     {5, 4, 1, mrcHalfFloatImage, 1.0f},
                                    {4, 4, 1, mrcCharImage, 1.0f}};
    for (const Transform& t : transforms)
        for (int variant = 0; variant < 8; ++variant)
            for (long mode : {0L, 1L, 2L, 3L, 6L, 10L}) {
                Image fft(t.nx, t.ny, t.nz, t.mode, t.length);
                f.fill(fft);
                // Made anew for each case, because the call receives a writable pointer and the
                // mode left in the record is part of the result.
                ctfInfo ctf = ctfRecord(variant);
                Case c(out, "ctf " + std::to_string(t.nx) + "x" + std::to_string(t.ny) + " mode " +
                                std::to_string(t.mode) + " length " + std::to_string(t.length) + " variant " +
                                std::to_string(variant) + " ctf mode " + std::to_string(mode));
                // Works in place: fft is both the input and the output that is recorded.
                lmrcImageCTFCompensation(&fft.m, &ctf, mode);
                c.add(fft.m);
                c.add(ctf.mode);
            }
    // Headers that no longer describe the storage: columns and rows past it.
    for (int mode : {mrcComplexFloatFT, mrcFloatImage, mrcShortImage}) {
        Image fft(4, 4, 1, mode, 1.0f);
        f.fill(fft);
        // The header claims 12 by 10 over storage made for 4 by 4.
        fft.m.Header.Cont.N = {12, 10, 1};
        ctfInfo ctf = ctfRecord(1);
        Case c(out, "ctf a header past the storage, mode " + std::to_string(mode));
        lmrcImageCTFCompensation(&fft.m, &ctf, 1);
        c.add(fft.m);
        Image none;
        none.m.Header = fft.m.Header;
        lmrcImageCTFCompensation(&none.m, &ctf, 1);
        c.add(none.m);
    }
}

// ---- the SSDA search ---------------------------------------------------

void ssdaCases(std::vector<Result>& out) {
    Filler f(505);
    struct Pair {
        int inX, inY, refX, refY, mode;
    };
    // Among the references are a single pixel, one as large as the image, and one wider than the
    // image (10 columns against 7).
    const Pair pairs[] = {{9, 7, 3, 2, mrcFloatImage},  {6, 6, 4, 4, mrcShortImage},  {8, 5, 1, 1, mrcHalfFloatImage},
                          {7, 7, 10, 3, mrcFloatImage}, {5, 9, 5, 9, mrcCharImage},   {6, 4, 3, 3, mrcComplexFloatFT},
                          {20, 17, 6, 5, mrcFloatImage}, {11, 40, 2, 30, mrcUShortImage}};
    struct Window {
        mrcImageParaTypeRealCoord smin, smax;
    };
    // Besides ordinary windows there are some whose lower corner lies above the upper one in x or
    // in y, one of a single offset, and some reaching outside the image.
    const Window windows[] = {{{0, 0, 0}, {2, 1, 0}},     {{-3, -2, 0}, {4, 5, 0}},   {{0.5f, 0.25f, 0}, {3, 3, 0}},
                              {{3, 0, 0}, {2, 4, 0}},     {{0, 3, 0}, {2, 1, 0}},     {{-5, -4, 0}, {5, 30, 0}},
                              {{1, 1, 0}, {1, 1, 0}}};
    const double thresholds[] = {HUGE_VAL, 0.0, 50.0, 1e-3, std::nan(""), 2000.0};
    for (const Pair& p : pairs)
        for (int nanPixels = 0; nanPixels < 2; ++nanPixels) {
            Image in(p.inX, p.inY, 1, p.mode), ref(p.refX, p.refY, 1, p.mode);
            // Filled once per pair, so the windows and thresholds below are tried on the same
            // pixels. In the integer modes the special share changes nothing but the draws.
            f.fill(in, nanPixels ? 0.3 : 0.0);
            f.fill(ref, nanPixels ? 0.1 : 0.0);
            for (const Window& w : windows)
                for (double threshold : thresholds) {
                    lmrcImageSSDAInfo info;
                    std::memset(&info, 0, sizeof info);
                    info.Threshold = threshold;
                    info.smin = w.smin;
                    info.smax = w.smax;
                    // These values and the -1 in Error and n below are marks: a field the search
                    // does not write keeps its mark in the record, which tells "left alone" from
                    // "set to 0".
                    info.optimump = {-7, -7, 0};
                    info.p.z = 0.5f;
                    info.Error = -1.0;
                    info.n = -1;
                    Case c(out, "ssda in " + std::to_string(p.inX) + "x" + std::to_string(p.inY) + " ref " +
                                    std::to_string(p.refX) + "x" + std::to_string(p.refY) + " mode " +
                                    std::to_string(p.mode) + (nanPixels ? " special" : "") + " window " +
                                    coord(w.smin) + coord(w.smax) + " threshold " + std::to_string(threshold));
                    lmrcImageSSDAAutomaticThresholdAndFineSearch(&in.m, &ref.m, &info, 0);
                    c.add(info);
                }
            // The residual alone, at offsets past the edges and fractional ones.
            for (const mrcImageParaTypeRealCoord& at :
                 {mrcImageParaTypeRealCoord{0, 0, 0}, {-static_cast<float>(p.inX), 0, 0}, {0.5f, -1.5f, 0},
                  {static_cast<float>(p.inX) * 3, 2, 0}, {kNaN, 0, 0}, {-1e6f, 1e7f, 0}})
                for (double threshold : thresholds) {
                    // Here p is the input, the one offset to evaluate, and no window is set.
                    lmrcImageSSDAInfo info;
                    std::memset(&info, 0, sizeof info);
                    info.Threshold = threshold;
                    info.p = at;
                    Case c(out, "ssda residual in " + std::to_string(p.inX) + "x" + std::to_string(p.inY) + " mode " +
                                    std::to_string(p.mode) + (nanPixels ? " special" : "") + " at " + coord(at) +
                                    " threshold " + std::to_string(threshold));
                    __lmrcImageResidualDifferenceAdditionForSSDA(&in.m, &ref.m, &info, 0);
                    c.add(info);
                }
        }
    {
        Image in(6, 6, 1, mrcFloatImage);
        f.fill(in, 0.0);
        lmrcImageSSDAInfo info;
        std::memset(&info, 0, sizeof info);
        info.Threshold = HUGE_VAL;
        // smin stays at 0 from the memset, so the window runs from 0 to 5 in both directions.
        info.smax = {5, 5, 0};
        Case c(out, "ssda the image as its own reference");
        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in.m, &in.m, &info, 0);
        c.add(info);
        Image none;
        none.m.Header.Cont.N = {3, 3, 1};
        // info is not reset, so this search starts from what the previous one left in it; the same
        // holds for the last search of this block.
        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in.m, &none.m, &info, 0);
        c.add(info);
        // References without rows or columns: no pairs, at every offset.
        Image flat(4, 3, 1, mrcFloatImage);
        for (const mrcImageParaTypeIntegerCoord& n :
             {mrcImageParaTypeIntegerCoord{4, 0, 1}, {0, 3, 1}, {4, -2, 1}}) {
            // Only the header changes; flat keeps the storage of its 4 by 3 pixels.
            flat.m.Header.Cont.N = n;
            info.Error = -1.0;
            info.n = -1;
            lmrcImageSSDAAutomaticThresholdAndFineSearch(&in.m, &flat.m, &info, 0);
            c.add(info);
            info.p = {1, 1, 0};
            __lmrcImageResidualDifferenceAdditionForSSDA(&in.m, &flat.m, &info, 0);
            c.add(info);
        }
        // At this size neighbouring floats are 2 apart, so -20000000 + 1 rounds back to -20000000:
        // an offset stepped by adding 1 to a float would not move.
        info.smin = {-20000000.0f, 0, 0};
        lmrcImageSSDAAutomaticThresholdAndFineSearch(&in.m, &in.m, &info, 0);
        c.add(info);
    }
}

// ---- the jobs' copies ----------------------------------------------------
// The jobs built on the operations move rows through the batch services
// too, on threads where they have them; the single-call path moves them one
// value at a time on the caller's thread.

struct Job {
    // Sets only the thread count; the first two members of the job record stay null.
    explicit Job(int threads) : record{nullptr, nullptr, threads} {}
    mrcImageJob record;
    char message[256] = "";
};

void addStatus(Case& c, int status, const Job& job) {
    c.add(status);
    // On success an empty text is stored instead of the buffer, which may still hold the message
    // of an earlier call with the same Job. The text ends at its first null byte, so bytes beyond
    // it are not compared.
    c.add(std::string(status == mrcImageJobDone ? "" : job.message));
}

void fourierJobCases(std::vector<Result>& out) {
    Filler f(606);
    struct Size {
        int nx, ny;
    };
    const Size sizes[] = {{1, 1}, {5, 7}, {17, 20}, {40, 35}};
    for (int mode : kRealModes)
        for (const Size& z : sizes)
            for (double special : {0.0, 0.02})
                for (int threads : {1, 3}) {
                    // New pixels are drawn for each thread count, so the cases for 1 and 3 threads
                    // are not comparable with each other, only with the same case of the other
                    // path.
                    Image in(z.nx, z.ny, 1, mode, 1.5f);
                    f.fill(in, special);
                    Image transform, back;
                    Job job(threads);
                    Case c(out, "fourier mode " + std::to_string(mode) + " " + std::to_string(z.nx) + "x" +
                                    std::to_string(z.ny) + " special " + std::to_string(special) + " threads " +
                                    std::to_string(threads));
                    addStatus(c, lmrcImageFourierForward(&transform.m, &in.m, &job.record, job.message, sizeof job.message), job);
                    c.add(transform.m);
                    // Runs whatever the forward transform returned, so a failure there is followed
                    // by an inverse on whatever it left in transform.
                    addStatus(c, lmrcImageFourierInverse(&back.m, &transform.m, &job.record, job.message, sizeof job.message), job);
                    c.add(back.m);
                }
    // Transforms made elsewhere, every stored value drawn from the awkward ones.
    for (int mode : {mrcComplexFloatFT, mrcComplexShortFT})
        for (const Size& z : sizes) {
            Image transform(z.nx, z.ny, 1, mode, 1.0f), back;
            // The special share matters only for the complex float mode; the complex short
            // transform is random bytes.
            f.fill(transform, 0.01);
            Job job(2);
            Case c(out, "inverse mode " + std::to_string(mode) + " " + std::to_string(z.nx) + "x" + std::to_string(z.ny));
            addStatus(c, lmrcImageFourierInverse(&back.m, &transform.m, &job.record, job.message, sizeof job.message), job);
            c.add(back.m);
        }
}

void ctfJobCases(std::vector<Result>& out) {
    Filler f(707);
    // One entry for each of the three sections of the stack below. The info record holds only a
    // pointer to this array, which therefore has to outlive the calls.
    const lmrcImageCTFDefocus defocus[] = {{15000, 15000, 0}, {21000, 18000, 35}, {9000, 9000, 0}};
    for (int mode : kRealModes)
        for (long ctfMode : {0L, 2L})
            for (int threads : {1, 2, 5}) {
                Image in(13, 11, 3, mode, 1.7f);
                f.fill(in, 0.0);
                lmrcImageCTFInfo info;
                // Gives the fields not set below their starting values, so it must come before the
                // assignments.
                lmrcImageCTFInfoInit(&info);
                info.mode = ctfMode;
                info.defocus = defocus;
                info.defocusCount = 3;
                Image result;
                Job job(threads);
                Case c(out, "ctf job mode " + std::to_string(mode) + " ctf mode " + std::to_string(ctfMode) +
                                " threads " + std::to_string(threads));
                addStatus(c, lmrcImageCTFCompensate(&result.m, &in.m, &info, &job.record, job.message, sizeof job.message), job);
                c.add(result.m);
                // One section: the threads go to its transforms.
                Image single(20, 18, 1, mode, 1.2f), singleResult;
                f.fill(single, 0.0);
                // The pointer still leads to the same array, so the single section goes with its
                // first entry.
                info.defocusCount = 1;
                addStatus(c, lmrcImageCTFCompensate(&singleResult.m, &single.m, &info, &job.record, job.message,
                                                    sizeof job.message), job);
                c.add(singleResult.m);
            }
}

void convertJobCases(std::vector<Result>& out) {
    Filler f(808);
    for (int from : kRealModes)
        for (int to : kRealModes) {
            Image in(9, 7, 2, from), result;
            f.fill(in);
            // Starts at -1 so that counts the conversion did not write can be told from counts of
            // 0.
            lmrcImageConvertCount count{-1, -1};
            Job job(2);
            Case c(out, "convert " + std::to_string(from) + "->" + std::to_string(to));
            addStatus(c, lmrcImageConvertMode(&result.m, &count, &in.m, to, &job.record, job.message, sizeof job.message), job);
            c.add(result.m);
            c.add(count);
        }
}

void resampleJobCases(std::vector<Result>& out) {
    Filler f(909);
    for (int mode : kRealModes)
        for (int stack : {lmrcImageStackSections, lmrcImageStackVolume})
            for (int threads : {1, 3}) {
                Image in(9, 8, 3, mode, 1.0f);
                f.fill(in, 0.0);
                Job job(threads);
                const std::string name = " mode " + std::to_string(mode) + " stack " + std::to_string(stack) +
                                         " threads " + std::to_string(threads);
                {
                    lmrcImageFourierResampleInfo info{};
                    // Widens 9 columns to 12 and narrows 8 rows to 5, so both directions of
                    // resampling occur in one call. The section count is given only when the stack
                    // is treated as a volume.
                    info.N = {12, 5, stack == lmrcImageStackVolume ? 2 : 0};
                    info.stack = stack;
                    Image result;
                    Case c(out, "fourier resample" + name);
                    addStatus(c, lmrcImageFourierResample(&result.m, &in.m, &info, &job.record, job.message, sizeof job.message), job);
                    c.add(result.m);
                }
                {
                    lmrcImageBinInfo info{};
                    // No factor divides its dimension: 9 by 2, 8 by 3 and, for a volume, 3 by 2
                    // each leave a remainder.
                    info.factor = {2, 3, stack == lmrcImageStackVolume ? 2 : 0};
                    info.stack = stack;
                    Image result;
                    // Stands in its own block so that the previous Case has been filed before this
                    // one clears the shared failure text.
                    Case c(out, "bin" + name);
                    addStatus(c, lmrcImageBin(&result.m, &in.m, &info, &job.record, job.message, sizeof job.message), job);
                    c.add(result.m);
                }
            }
}

void areaJobCases(std::vector<Result>& out) {
    Filler f(1010);
    for (int mode : kRealModes)
        for (int stack : {lmrcImageStackSections, lmrcImageStackVolume})
            for (int threshold : {0, 1}) {
                Image in(13, 9, 3, mode);
                // With the threshold the input is the full range of awkward values; without it,
                // regions on a background of zeros.
                if (threshold)
                    f.fill(in);
                else
                    f.regions(in, 0.45);
                lmrcImageAreaInfo info{stack, threshold, 0.5, 0};
                Image area, label;
                lmrcImageAreaTable table{0, nullptr};
                Job job(2);
                Case c(out, "area map mode " + std::to_string(mode) + " stack " + std::to_string(stack) + " threshold " +
                                std::to_string(threshold));
                addStatus(c, lmrcImageAreaMap(&area.m, &label.m, &table, &in.m, &info, &job.record, job.message,
                                              sizeof job.message), job);
                c.add(area.m);
                c.add(label.m);
                // The count goes in before the entries, so tables of different length already
                // differ here.
                c.add(table.count);
                for (long i = 0; i < table.count; ++i) c.add(table.regions[i]);
                // The table is not owned by an Image and has to be released by hand, after its
                // entries have been copied into the case.
                lmrcImageAreaTableFree(&table);
            }
}

}  // namespace

std::vector<Result> run() {
    // Installed before the first group and put back after the last, so failures during the cases
    // reach g_failures and the caller's handler is in place again on return.
    mrcFailureHandler* previous = mrcFailureHandlerSet(keepFailure);
    std::vector<Result> results;
    // The order of these calls is the order of the results, which are compared index by index. A
    // new group has to be added here.
    pasteCases(results);
    resampleCases(results);
    areaCases(results);
    ctfCases(results);
    ssdaCases(results);
    fourierJobCases(results);
    ctfJobCases(results);
    convertJobCases(results);
    resampleJobCases(results);
    areaJobCases(results);
    mrcFailureHandlerSet(previous);
    return results;
}

// These two tell whether the linked libraries hand out their batch tables; if either gave null,
// comparing the two paths would say nothing about that table.
bool pixelBatchOffered() { return mrcPixelDataBatchOfLinkedCore() != nullptr; }
bool weightBatchOffered() { return ctfWeightBatchOfLinkedLibrary() != nullptr; }

// Each record is two 64-bit sizes, then the name, then the bytes, with nothing between records: a
// name of 5 and 20 bytes of output take 16 + 5 + 20 = 41 bytes. Sizes are in the machine's own
// byte order, so the file is meant for the same kind of machine.
void write(const std::vector<Result>& results, const std::string& path) {
    std::ofstream file(path, std::ios::binary);
    for (const Result& r : results) {
        const uint64_t sizes[2] = {r.name.size(), r.bytes.size()};
        file.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
        file.write(r.name.data(), static_cast<std::streamsize>(r.name.size()));
        file.write(r.bytes.data(), static_cast<std::streamsize>(r.bytes.size()));
    }
    // A stream that has failed stays failed, so one check after the loop also sees an error
    // reported by an earlier write.
    if (!file) throw std::runtime_error("cannot write " + path);
}

std::vector<Result> read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::vector<Result> results;
    uint64_t sizes[2];
    // Stops at the first read that cannot fill both sizes, which is the normal end of the file. A
    // file that cannot be opened gives an empty list, which the caller notices by its length.
    while (file.read(reinterpret_cast<char*>(sizes), sizeof sizes)) {
        Result r;
        // The strings must have their full size before the reads below, which write straight into
        // their storage.
        r.name.resize(sizes[0]);
        r.bytes.resize(sizes[1]);
        file.read(&r.name[0], static_cast<std::streamsize>(sizes[0]));
        file.read(&r.bytes[0], static_cast<std::streamsize>(sizes[1]));
        results.push_back(std::move(r));
    }
    return results;
}

}  // namespace corpus
