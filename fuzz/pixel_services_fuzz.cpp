// The pixel services on an image of arbitrary small size and mode, driven by
// a script of reads, writes, statistics, header overwrites and releases at
// arbitrary positions (NaN, infinite, huge, half-way), parts and methods.
// Besides the sanitizers, every step is checked against what the core
// promises: no byte outside the addressed element changes, a write lands
// where a read at the same index finds it, a fractional read agrees with a
// read at the index it rounds to, a linear read stays within the pixels.

#include "fuzz_input.h"
#include "mrcImage.h"
#include "mrcImageModes.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

using fuzzinput::Reader;

// The storage an image of the header's N and Mode must have.
struct Geometry {
    bool valid = false;
    int32_t mode = 0, bands = 0, bytesPerBand = 0;
    mrcImageModeKind kind = mrcImageModeIEEE;
    int64_t nx = 0, ny = 0, nz = 0;  // stored columns, rows, sections
    uint64_t bytes = 0;
};

// Sizes are 64-bit; an image of more than 2^62 bytes is refused, and one
// with an axis of 0 has no pixels whatever the other axes.
Geometry geometryFor(int32_t mode, int32_t nx, int32_t ny, int32_t nz)
{
    Geometry g;
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    if (info == nullptr || nx < 0 || ny < 0 || nz < 0) return g;
    g.mode = mode;
    g.bands = info->parts;
    g.bytesPerBand = info->bytesPerPart;
    g.kind = info->kind;
    g.nx = (g.bands == 2 && nx > 0) ? nx / 2 + 1 : nx;
    g.ny = ny;
    g.nz = nz;
    if (g.nx == 0 || g.ny == 0 || g.nz == 0) {
        g.valid = true;
        return g;
    }
    // Each factor is below 2^31 and the product of the first two below 2^62:
    // check against the limit before the third could wrap 64 bits.
    const uint64_t limit = uint64_t{1} << 62;
    uint64_t bytes = static_cast<uint64_t>(g.bands * g.bytesPerBand);
    for (const int64_t n : {g.nx, g.ny, g.nz}) {
        if (bytes > limit / static_cast<uint64_t>(n)) return g;
        bytes *= static_cast<uint64_t>(n);
    }
    g.bytes = bytes;
    g.valid = true;
    return g;
}

int32_t axisSize(Reader& in)
{
    const uint8_t b = in.byte();
    return b < 0xf0 ? b % 9 : in.i32();
}

float position(Reader& in)
{
    static const float kSpecial[] = {NAN, -NAN, INFINITY, -INFINITY, FLT_MAX, -FLT_MAX,
                                     16777216.0f, 16777217.0f, 2147483648.0f, -2147483904.0f,
                                     9.2233720e18f, -0.0f, FLT_MIN, -FLT_MIN, 0.49999997f,
                                     -0.5f, 0.5f, 1.5f, 2.5f};
    const uint8_t kind = in.byte() % 8;
    switch (kind) {
    case 0: return in.f32();
    case 1: return static_cast<float>(static_cast<int8_t>(in.byte()));
    case 3: return static_cast<float>(in.byte() % 48) / 2.0f - 8.0f;
    case 4: return static_cast<float>(in.byte() % 24) - 4.0f + static_cast<float>(in.byte()) / 256.0f;
    case 5: return kSpecial[in.byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    default: return static_cast<float>(in.byte() % 24) - 4.0f;
    }
}

int part(Reader& in)
{
    const uint8_t b = in.byte() % 8;
    if (b < 4) return 0;
    if (b < 6) return 1;
    return b == 6 ? -1 : in.i32();
}

int method(Reader& in)
{
    const uint8_t b = in.byte() % 6;
    if (b < 2) return 0;
    if (b < 4) return 1;
    return b == 4 ? 2 : in.i32();
}

double value(Reader& in)
{
    static const double kSpecial[] = {NAN, -NAN, INFINITY, -INFINITY, 1e300, -1e300, 127.5, -128.5,
                                      32767.5, -32768.5, 65535.5, -0.5, -0.0, 65504.0, 65519.99,
                                      65520.0, 0x1p-25, 0x1p-24, 0x1.8p-24, 3.4028235677973366e38,
                                      3.4028235677973362e38, 0x1p-150, 2147483647.5};
    switch (in.byte() % 6) {
    case 0: return in.f64();
    case 1: return static_cast<int8_t>(in.byte());
    case 2: return static_cast<int8_t>(in.byte()) / 2.0;
    case 3: return in.f32();
    case 4: return kSpecial[in.byte() % (sizeof kSpecial / sizeof kSpecial[0])];
    default: return in.i32();
    }
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Index a read or write at p reaches, as the core promises it: nearest,
// floor(p + 0.5).
bool nearestInside(float p, int64_t n, int64_t* k)
{
    const double f = std::floor(static_cast<double>(p) + 0.5);
    if (!(f >= 0.0 && f < static_cast<double>(n))) return false;
    *k = static_cast<int64_t>(f);
    return true;
}

int64_t nearestClamped(float p, int64_t n)
{
    const double f = std::floor(static_cast<double>(p) + 0.5);
    if (f <= 0.0) return 0;
    if (f >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<int64_t>(f);
}

// Frequency index -n .. n-1, negatives wrapped to n + k.
bool frequencyInside(float p, int64_t n, int64_t* k)
{
    const double f = std::floor(static_cast<double>(p) + 0.5);
    if (!(f >= -static_cast<double>(n) && f < static_cast<double>(n))) return false;
    *k = f < 0.0 ? static_cast<int64_t>(f) + n : static_cast<int64_t>(f);
    return true;
}

class Session {
public:
    explicit Session(Reader& in) : in_(in) { std::memset(&mrc_, 0, sizeof mrc_); }
    ~Session() { mrcImageFree(&mrc_); }

    void start()
    {
        // Mostly the core's modes, sometimes any number.
        const uint8_t m = in_.byte() % (mrcImageModeCount + 1);
        const int32_t mode = m < mrcImageModeCount ? mrcImageModeTable[m].mode : in_.i32();
        int32_t n[3] = {axisSize(in_), axisSize(in_), axisSize(in_)};
        Geometry g = geometryFor(mode, n[0], n[1], n[2]);
        // A storable image stays small, so every run is quick.
        if (g.valid && g.bytes > (1u << 16)) {
            for (int32_t& a : n) a = static_cast<int32_t>(static_cast<uint32_t>(a) % 9u);
            g = geometryFor(mode, n[0], n[1], n[2]);
        }
        _mrcImageHeader& h = mrc_.Header.Cont;
        h.N.x = n[0];
        h.N.y = n[1];
        h.N.z = n[2];
        h.Mode = mode;
        // Core fields that are not null must not matter to mrcInit.
        std::memset(reinterpret_cast<char*>(&mrc_) + MRC_HEADER_BYTES, 0x3c,
                    sizeof mrc_ - MRC_HEADER_BYTES);
        const int status = mrcInit(&mrc_, nullptr);
        FUZZ_REQUIRE((status == 0) == g.valid);
        if (status != 0) {
            FUZZ_REQUIRE(mrc_.Image == nullptr);
            return;
        }
        FUZZ_REQUIRE(mrc_.Image != nullptr);
        FUZZ_REQUIRE(static_cast<uint64_t>(mrc_.BytePerImage) == g.bytes);
        geometry_ = g;
        for (uint64_t i = 0; i < g.bytes; ++i) FUZZ_REQUIRE(mrc_.Image[i] == 0);
    }

    void run()
    {
        for (int step = 0; step < 512 && !in_.empty(); ++step) {
            switch (in_.byte() % 8) {
            case 0: case 1: case 2: read(); break;
            case 3: case 4: case 5: write(); break;
            case 6: statistics(); break;
            default: rarely(); break;
            }
        }
        statistics();
    }

private:
    bool stored() const { return mrc_.Image != nullptr; }
    bool complex() const { return geometry_.bands == 2; }
    uint64_t elements() const { return static_cast<uint64_t>(geometry_.nx * geometry_.ny * geometry_.nz); }

    std::vector<char> snapshot() const
    {
        return stored() ? std::vector<char>(mrc_.Image, mrc_.Image + geometry_.bytes) : std::vector<char>();
    }

    double at(int64_t x, int64_t y, int64_t z, int p) const
    {
        double v;
        mrcPixelDataGet(&mrc_, static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), &v, p, 0);
        return v;
    }

    void read()
    {
        const float x = position(in_), y = position(in_), z = position(in_);
        const int p = part(in_), how = method(in_);
        double got = -7.0;
        const double returned = mrcPixelDataGet(&mrc_, x, y, z, &got, p, how);
        FUZZ_REQUIRE(sameBits(returned, got));
        FUZZ_REQUIRE(sameBits(mrcPixelDataGet(&mrc_, x, y, z, nullptr, p, how), got));
        if (!stored() || elements() == 0) {
            FUZZ_REQUIRE(got == 0.0);
            return;
        }
        if (complex()) {
            int64_t kx, ky, kz;
            if ((p != 0 && p != 1) || !nearestInside(x, geometry_.nx, &kx) ||
                !frequencyInside(y, geometry_.ny, &ky) || !frequencyInside(z, geometry_.nz, &kz)) {
                FUZZ_REQUIRE(got == 0.0);
                return;
            }
            FUZZ_REQUIRE(sameBits(got, at(kx, ky, kz, p)));
            return;
        }
        if (p != 0 || std::isnan(x) || std::isnan(y) || std::isnan(z)) {
            FUZZ_REQUIRE(got == 0.0);
            return;
        }
        const bool whole = std::floor(x) == x && std::floor(y) == y && std::floor(z) == z;
        if (how != 1 || whole) {
            // The nearest stored pixel, edge extended; a linear read at a
            // whole-number position is that pixel exactly.
            const double nearest = at(nearestClamped(x, geometry_.nx), nearestClamped(y, geometry_.ny),
                                      nearestClamped(z, geometry_.nz), 0);
            FUZZ_REQUIRE(sameBits(got, nearest) || (std::isnan(got) && std::isnan(nearest)));
            return;
        }
        // A linear read weighs the pixels around it: with finite pixels it
        // lies within their range.
        double lo = INFINITY, hi = -INFINITY;
        for (int64_t k = 0; k < geometry_.nz; ++k)
            for (int64_t j = 0; j < geometry_.ny; ++j)
                for (int64_t i = 0; i < geometry_.nx; ++i) {
                    const double v = at(i, j, k, 0);
                    if (!std::isfinite(v)) return;
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
        const double slack = 1e-12 * std::max(std::fabs(lo), std::fabs(hi));
        FUZZ_REQUIRE(got >= lo - slack && got <= hi + slack);
    }

    // What a value becomes in the storage type, by the mode's encoding.
    void checkStored(double written, double got) const
    {
        if (geometry_.kind == mrcImageModeIEEE && geometry_.bytesPerBand == 4) {
            const double expected = static_cast<float>(written);
            FUZZ_REQUIRE(sameBits(got, expected) || (std::isnan(got) && std::isnan(expected)));
            return;
        }
        if (geometry_.kind == mrcImageModeIEEE) {  // binary16
            FUZZ_REQUIRE(geometry_.bytesPerBand == 2);
            if (std::isnan(written)) {
                FUZZ_REQUIRE(std::isnan(got));
            } else if (std::fabs(written) >= 65520.0) {
                FUZZ_REQUIRE(std::isinf(got) && std::signbit(got) == std::signbit(written));
            } else {
                const double ulp = std::max(std::fabs(written) * 0x1p-11, 0x1p-25);
                FUZZ_REQUIRE(std::fabs(got - written) <= ulp);
            }
            return;
        }
        // Integers: rounded to nearest and saturated; NaN stores 0.
        const double span = std::ldexp(1.0, 8 * geometry_.bytesPerBand);
        const double lo = geometry_.kind == mrcImageModeSigned ? -span / 2 : 0.0;
        const double hi = lo + span - 1;
        const double expected = std::isnan(written) ? 0.0 : std::min(hi, std::max(lo, std::round(written)));
        FUZZ_REQUIRE(got == expected);
    }

    void write()
    {
        const float x = position(in_), y = position(in_), z = position(in_);
        const int p = part(in_);
        const double v = value(in_);
        const std::vector<char> before = snapshot();
        mrcPixelDataSet(&mrc_, x, y, z, v, p);
        const std::vector<char> after = snapshot();
        if (!stored()) return;

        int64_t kx, ky, kz;
        bool inside;
        if (complex())
            inside = (p == 0 || p == 1) && nearestInside(x, geometry_.nx, &kx) &&
                     frequencyInside(y, geometry_.ny, &ky) && frequencyInside(z, geometry_.nz, &kz);
        else
            inside = p == 0 && nearestInside(x, geometry_.nx, &kx) && nearestInside(y, geometry_.ny, &ky) &&
                     nearestInside(z, geometry_.nz, &kz);
        if (!inside) {
            FUZZ_REQUIRE(before == after);
            return;
        }
        const uint64_t element =
            (static_cast<uint64_t>(kx + geometry_.nx * (ky + geometry_.ny * kz))) * geometry_.bands +
            static_cast<uint64_t>(p);
        const uint64_t first = element * geometry_.bytesPerBand, last = first + geometry_.bytesPerBand;
        for (uint64_t i = 0; i < geometry_.bytes; ++i)
            if (i < first || i >= last) FUZZ_REQUIRE(before[i] == after[i]);
        checkStored(v, at(kx, ky, kz, p));
    }

    void statistics()
    {
        const mrcImageHeader before = mrc_.Header;
        mrcStatDataSet(&mrc_, in_.byte());
        for (size_t i = 0; i < MRC_HEADER_BYTES; ++i)
            if (i < 76 || i >= 88) FUZZ_REQUIRE(mrc_.Header.All[i] == before.All[i]);
        const _mrcImageHeader& h = mrc_.Header.Cont;
        if (!stored() || elements() == 0) {
            FUZZ_REQUIRE(h.AMin == 0.0f && h.AMax == 0.0f && h.AMean == 0.0f);
            return;
        }
        if (!std::isnan(h.AMean)) FUZZ_REQUIRE(h.AMin <= h.AMean && h.AMean <= h.AMax);
    }

    // Callers copy whole headers onto records that have storage, and
    // release records; neither may lead an access astray.
    void rarely()
    {
        if (in_.byte() % 4 == 0) {
            mrcImageFree(&mrc_);
            FUZZ_REQUIRE(mrc_.Image == nullptr);
            return;
        }
        _mrcImageHeader& h = mrc_.Header.Cont;
        h.N.x = in_.i32();
        h.N.y = in_.i32();
        h.N.z = in_.i32();
        h.Mode = in_.i32();
    }

    Reader& in_;
    mrcImage mrc_;
    Geometry geometry_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    Session session(in);
    session.start();
    session.run();
    return 0;
}
