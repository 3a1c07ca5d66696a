// The five image operations (and the SSDA residual alone) with the real
// image core, labelling, allocation and CTF weights, on small records whose
// headers may claim any size, mode and pixel size, with fuzzed offsets,
// windows, pixel sizes, methods, modes and CTF parameters (NaN and infinities
// included).  A host failure handler is installed, so a refusal returns.
//
// Besides the sanitizers and the time bound per input (a counter that stops
// growing at 2^24 is a hang), each call is checked against what mrcImage.h
// promises:
// - a call is refused exactly when the documented limits say so (an axis
//   beyond 2^24 that the loops reach, a window a float cannot step through,
//   a CTF mode outside 0..9, an output without storage);
// - a refused call leaves its outputs byte for byte as they were;
// - an accepted area map of a float image holds each region's pixel count,
//   counted here from the label image.
// Inputs whose accepted call would take more than a few milliseconds of
// loops or calls are skipped: the sizes stay small, the claims need not.

#include "fuzz_input.h"
#include "lmrcImageLabeling.h"
#include "mrcFailure.h"
#include "mrcImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using fuzzinput::Reader;

constexpr double kCounterMax = 16777216.0;  // 2^24
// What one input may cost when the operation accepts it.
constexpr double kMaxPasses = 33554432.0;  // loop passes, empty ones included
constexpr double kMaxCalls = 16384.0;      // calls into the core
constexpr double kMaxBytes = 1048576.0;    // storage the operation makes

const int32_t kModes[] = {mrcCharImage, mrcShortImage, mrcFloatImage, mrcComplexShortFT,
                          mrcComplexFloatFT, mrcUShortImage, mrcHalfFloatImage};

bool knownMode(int32_t mode)
{
    for (int32_t m : kModes)
        if (m == mode) return true;
    return false;
}

// A header size: small ones mostly, the counters' edges on request.
int32_t sizeCode(Reader& in)
{
    static const int32_t kEdges[] = {16777214, 16777215, 16777216, 16777217, 16777218, 33554431,
                                     33554432, 33554433, 33554434, -1, -2, INT32_MAX, INT32_MIN,
                                     1000, 65536};
    const uint8_t b = in.byte();
    if (b < 0xf0) return b % 9;
    const uint8_t k = b - 0xf0;
    return k < sizeof kEdges / sizeof kEdges[0] ? kEdges[k] : in.i32();
}

// A float argument: pixel sizes, offsets, window corners, CTF parameters.
float number(Reader& in)
{
    static const float kSpecial[] = {0.0f, -0.0f, 1.0f, 0.5f, 2.0f, 3.0f, NAN, INFINITY, -INFINITY,
                                     1e-6f, 1e-30f, FLT_MAX, 16777215.0f, 16777216.0f, 16777218.0f,
                                     33554432.0f, -16777216.0f, -16777218.0f, 0.3f, 0.25f, 1.5f,
                                     200.0f, 20000.0f};
    switch (in.byte() % 6) {
    case 0: return in.f32();
    case 1: return kSpecial[in.byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    case 2: return static_cast<float>(in.byte()) / 16.0f;
    default: return static_cast<float>(static_cast<int8_t>(in.byte()));
    }
}

double threshold(Reader& in)
{
    switch (in.byte() % 4) {
    case 0: return 1e300;
    case 1: return in.f64();
    case 2: return NAN;
    default: return in.byte();
    }
}

// An image with small storage, whose header may then claim another size,
// mode or pixel size.
struct Record {
    mrcImage image;
    Record() { std::memset(&image, 0, sizeof image); }
    ~Record() { mrcImageFree(&image); }
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;
};

void readRecord(Reader& in, Record& r)
{
    _mrcImageHeader& h = r.image.Header.Cont;
    h.N = {in.byte() % 5, in.byte() % 5, in.byte() % 5};
    h.Mode = kModes[in.byte() % 7];
    h.M = h.N;
    h.Length = {1.0f, 1.0f, 1.0f};
    FUZZ_REQUIRE(mrcInit(&r.image, nullptr) == 0);
    const uint8_t fill = in.byte() % 3;
    for (int32_t i = 0; i < r.image.BytePerImage; ++i)
        r.image.Image[i] = static_cast<char>(fill == 0 ? 0 : fill == 1 ? in.byte() : (i * 37) % 251);
    const uint8_t flags = in.byte();
    if (flags & 1) h.N = {sizeCode(in), sizeCode(in), sizeCode(in)};
    if (flags & 2) h.Mode = in.i32();
    if (flags & 4) h.Length = {number(in), number(in), number(in)};
}

// A record and its storage, byte for byte.
struct Snapshot {
    mrcImage image;
    std::vector<char> storage;
    explicit Snapshot(const mrcImage& m) : image(m)
    {
        if (m.Image != nullptr) storage.assign(m.Image, m.Image + m.BytePerImage);
    }
    bool same(const mrcImage& m) const
    {
        return std::memcmp(&image, &m, sizeof m) == 0 &&
               (storage.empty() || std::memcmp(storage.data(), m.Image, storage.size()) == 0);
    }
};

// A record without storage, its header junk, as an output before the call.
void junk(mrcImage& m)
{
    std::memset(&m, 0, sizeof m);
    for (int i = 0; i < MRC_HEADER_BYTES; ++i) m.Header.All[i] = static_cast<unsigned char>(i * 7 + 3);
}

// Whether float counters step through loops over these sizes, outermost
// first: a size beyond 2^24 is refused where the loop is reached, and an
// inner loop is reached only while every outer one has passes.
bool counted(std::initializer_list<int32_t> sizes)
{
    for (int32_t n : sizes) {
        if (n > kCounterMax) return false;
        if (n <= 0) return true;
    }
    return true;
}

// Loop passes of nested loops over these sizes, and the innermost count.
double passes(std::initializer_list<int32_t> sizes, double* innermost = nullptr)
{
    double total = 0.0, product = 1.0;
    for (int32_t n : sizes) {
        product *= n > 0 ? n : 0;
        total += product;
    }
    if (innermost != nullptr) *innermost = product;
    return total;
}

bool affordable(double loopPasses, double calls, double bytes = 0.0)
{
    return loopPasses <= kMaxPasses && calls <= kMaxCalls && bytes <= kMaxBytes;
}

// Standard error of the operations (start messages, mrcInit's complaints)
// goes nowhere, so that a long run does not fill the log.
int g_devNull = -1;
class Quiet {
public:
    Quiet()
    {
        std::fflush(stderr);
        saved_ = dup(2);
        dup2(g_devNull, 2);
    }
    ~Quiet()
    {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

// Calls `operation` quietly; true when it reported a failure.
template <typename Operation>
bool refusedBy(Operation&& operation)
{
    const unsigned long before = mrcFailureCount();
    {
        Quiet quiet;
        operation();
    }
    return mrcFailureCount() != before;
}

void copy(Reader& in)
{
    Record dst, src;
    readRecord(in, dst);
    const bool same = in.byte() & 1;
    if (!same) readRecord(in, src);
    mrcImage* source = same ? &dst.image : &src.image;
    const mrcImageParaTypeRealCoord to = {number(in), number(in), number(in)};
    const mrcImageParaTypeIntegerCoord n = source->Header.Cont.N;
    const bool refuse = !counted({n.z, n.y, n.x});
    double pixels;
    const double loops = passes({n.z, n.y, n.x}, &pixels);
    if (!refuse && !affordable(loops, 2 * pixels)) return;
    const Snapshot before(dst.image);
    const bool refused = refusedBy([&] { lmrcImageCopy(&dst.image, source, to); });
    FUZZ_REQUIRE(refused == refuse);
    if (refused) FUZZ_REQUIRE(before.same(dst.image));
}

// The output size of one axis as the sampling change computes it.
int32_t resampledSize(int32_t n, float inLength, float newLength)
{
    const float length = newLength != 0.0f ? newLength : inLength;
    if (length == 0.0f) return n >= 0 ? n : 0;
    const float size = static_cast<float>(n) * (inLength / length);
    return size >= 0.0f && size < 2147483648.0f ? static_cast<int32_t>(size) : 0;
}

void samplingUnitChange(Reader& in)
{
    Record input;
    readRecord(in, input);
    lmrcImageSamplingUnitChangeInfo info;
    info.L = {number(in), number(in), number(in)};
    info.N = {in.i32(), in.i32(), in.i32()};
    info.SamplingMethodMode = static_cast<int8_t>(in.byte());
    const _mrcImageHeader& h = input.image.Header.Cont;
    const int32_t n[3] = {resampledSize(h.N.x, h.Length.x, info.L.x), resampledSize(h.N.y, h.Length.y, info.L.y),
                          resampledSize(h.N.z, h.Length.z, info.L.z)};
    const bool refuse = !counted({n[0], n[1], n[2]});
    const bool noStorage = !knownMode(h.Mode);  // mrcInit refuses an unknown mode
    double pixels;
    const double loops = passes({n[0], n[1], n[2]}, &pixels);
    if (!refuse && !affordable(loops, 2 * pixels, 8 * pixels)) return;

    Record out;
    junk(out.image);
    const Snapshot before(out.image);
    const Snapshot inBefore(input.image);
    const bool refused = refusedBy([&] { lmrcImageSamplingUnitChange(&out.image, &input.image, 0, info); });
    FUZZ_REQUIRE(refused == (refuse || noStorage));
    FUZZ_REQUIRE(inBefore.same(input.image));
    if (refused) {
        FUZZ_REQUIRE(before.same(out.image));
    } else {
        const _mrcImageHeader& o = out.image.Header.Cont;
        FUZZ_REQUIRE(o.N.x == n[0] && o.N.y == n[1] && o.N.z == n[2]);
    }
}

void calcArea(Reader& in)
{
    Record input;
    readRecord(in, input);
    const int32_t mode = in.i32();
    const mrcImageParaTypeIntegerCoord n = input.image.Header.Cont.N;
    const bool refuse = !counted({n.x, n.y, n.z});
    double pixels;
    const double loops = passes({n.x, n.y, n.z}, &pixels);
    if (!refuse && !affordable(2 * loops + pixels, 6 * pixels, 16 * pixels)) return;

    Record label, area;
    junk(area.image);
    const Snapshot before(area.image);
    // The label image and the area map take the input's header: mrcInit
    // refuses storage for a negative size (the labels then fail) and, for
    // the area map after the labels are made, for an unknown mode.
    const bool noStorage = n.x < 0 || n.y < 0 || n.z < 0 || !knownMode(input.image.Header.Cont.Mode);
    const bool refused = refusedBy([&] { lmrcImageCalcArea(&area.image, &label.image, &input.image, mode); });
    FUZZ_REQUIRE(refused == (refuse || noStorage));
    if (refused) {
        FUZZ_REQUIRE(before.same(area.image));
        if (refuse) FUZZ_REQUIRE(label.image.Image == nullptr);
        return;
    }
    // In a float area map every region pixel holds the number of pixels of
    // its label.
    if (input.image.Header.Cont.Mode != mrcFloatImage || area.image.Image == nullptr ||
        label.image.Image == nullptr)
        return;
    std::vector<double> labels;
    double v;
    for (int32_t x = 0; x < n.x; ++x)
        for (int32_t y = 0; y < n.y; ++y)
            for (int32_t z = 0; z < n.z; ++z)
                labels.push_back(mrcPixelDataGet(&label.image, x, y, z, &v, 0, 0));
    size_t i = 0;
    for (int32_t x = 0; x < n.x; ++x)
        for (int32_t y = 0; y < n.y; ++y)
            for (int32_t z = 0; z < n.z; ++z, ++i) {
                double count = 0.0;
                for (double l : labels) count += l == labels[i];
                const double expected = labels[i] == 0.0 ? 0.0 : count;
                FUZZ_REQUIRE(mrcPixelDataGet(&area.image, x, y, z, &v, 0, 0) == expected);
            }
}

void ctfCompensation(Reader& in)
{
    Record transform;
    readRecord(in, transform);
    const long mode = static_cast<int8_t>(in.byte());
    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    ctf.kV = number(in);
    ctf.Cs = number(in);
    ctf.defocus = number(in);
    ctf.ratioOfAmpToPhase = number(in);
    ctf.Isignal = number(in);
    ctf.Inoise = number(in);
    ctf.flagWin = in.byte() & 1;
    ctf.CutLow = number(in);
    ctf.CutHigh = number(in);
    ctf.flagAstigmatism = static_cast<int8_t>(in.byte());
    ctf.defocus2D[0] = number(in);
    ctf.defocus2D[1] = number(in);
    ctf.defocus0axis = number(in);
    ctf.mode = -3;
    const mrcImageParaTypeIntegerCoord n = transform.image.Header.Cont.N;
    // Rows -(N.y/2) .. N.y - N.y/2 - 1, columns 0 .. N.x/2.
    const double rows = n.y > 0 ? n.y : 0;
    const double lastColumn = n.x / 2;
    const bool refuse = mode < 0 || mode > 9 || n.y > 2 * kCounterMax ||
                        (rows > 0 && lastColumn >= kCounterMax);
    const double columns = lastColumn >= 0 ? lastColumn + 1 : 0;
    if (!refuse && !affordable(rows + rows * columns, 4 * rows * columns)) return;
    const Snapshot before(transform.image);
    const bool refused = refusedBy([&] { lmrcImageCTFCompensation(&transform.image, &ctf, mode); });
    FUZZ_REQUIRE(refused == refuse);
    FUZZ_REQUIRE(ctf.mode == (refused ? -3 : 1));
    if (refused) FUZZ_REQUIRE(before.same(transform.image));
}

// Whether p = first, first + 1, ... in float passes last.
bool steppable(float first, float last) { return first >= -kCounterMax && last < kCounterMax; }

// At most how many float steps from first pass last (each moves p by at
// least half a unit below 2^24).
double steps(float first, float last)
{
    return 2.0 * (static_cast<double>(last) - static_cast<double>(first)) + 2.0;
}

void ssdaSearch(Reader& in)
{
    Record image, ref;
    readRecord(in, image);
    readRecord(in, ref);
    lmrcImageSSDAInfo info;
    std::memset(&info, 0, sizeof info);
    info.smin = {number(in), number(in), 0.0f};
    info.smax = {number(in), number(in), 0.0f};
    info.Threshold = threshold(in);
    info.p.z = number(in);
    info.optimump = {-1.5f, -2.5f, -3.5f};
    const mrcImageParaTypeIntegerCoord rn = ref.image.Header.Cont.N;
    const bool xSearched = info.smin.x <= info.smax.x;
    const bool ySearched = xSearched && info.smin.y <= info.smax.y;
    const bool refuse = (xSearched && !steppable(info.smin.x, info.smax.x)) ||
                        (ySearched && !steppable(info.smin.y, info.smax.y)) ||
                        (ySearched && !counted({rn.x, rn.y}));
    if (!refuse) {
        const double nx = xSearched ? steps(info.smin.x, info.smax.x) : 0.0;
        const double ny = ySearched ? steps(info.smin.y, info.smax.y) : 0.0;
        double pairs;
        const double perOffset = passes({rn.x, rn.y}, &pairs);
        if (!affordable(nx + nx * ny * (1 + perOffset), 2 * nx * ny * pairs)) return;
    }
    const lmrcImageSSDAInfo before = info;
    const bool refused =
        refusedBy([&] { lmrcImageSSDAAutomaticThresholdAndFineSearch(&image.image, &ref.image, &info, 0); });
    FUZZ_REQUIRE(refused == refuse);
    if (refused) {
        FUZZ_REQUIRE(std::memcmp(&before, &info, sizeof info) == 0);
        return;
    }
    // A new best offset lies in the window and beat the threshold it met.
    if (std::memcmp(&before.optimump, &info.optimump, sizeof info.optimump) != 0) {
        FUZZ_REQUIRE(info.optimump.x >= info.smin.x && info.optimump.x <= info.smax.x);
        FUZZ_REQUIRE(info.optimump.y >= info.smin.y && info.optimump.y <= info.smax.y);
        FUZZ_REQUIRE(info.Threshold < before.Threshold);
    }
}

void ssdaResidual(Reader& in)
{
    Record image, ref;
    readRecord(in, image);
    readRecord(in, ref);
    lmrcImageSSDAInfo info;
    std::memset(&info, 0, sizeof info);
    info.p = {number(in), number(in), number(in)};
    info.Threshold = threshold(in);
    info.n = -9;
    const mrcImageParaTypeIntegerCoord rn = ref.image.Header.Cont.N;
    const bool refuse = !counted({rn.x, rn.y});
    double pairs;
    const double loops = passes({rn.x, rn.y}, &pairs);
    if (!refuse && !affordable(loops, 2 * pairs)) return;
    const lmrcImageSSDAInfo before = info;
    const bool refused =
        refusedBy([&] { __lmrcImageResidualDifferenceAdditionForSSDA(&image.image, &ref.image, &info, 0); });
    FUZZ_REQUIRE(refused == refuse);
    if (refused) {
        FUZZ_REQUIRE(std::memcmp(&before, &info, sizeof info) == 0);
    } else {
        FUZZ_REQUIRE(info.n >= 0 && info.n <= pairs);
    }
}

// A host's handler: the failure is counted (mrcFailureCount) and the
// operation returns.
void returns(const char* /*routine*/, const char* /*message*/) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    mrcFailureHandlerSet(returns);
    g_devNull = open("/dev/null", O_WRONLY);
    FUZZ_REQUIRE(g_devNull >= 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    switch (in.byte() % 6) {
    case 0: copy(in); break;
    case 1: samplingUnitChange(in); break;
    case 2: calcArea(in); break;
    case 3: ctfCompensation(in); break;
    case 4: ssdaSearch(in); break;
    default: ssdaResidual(in); break;
    }
    return 0;
}
