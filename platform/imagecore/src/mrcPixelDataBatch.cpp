// The batch services: tiles of pixels read, written, copied and scaled in
// one call, each exactly the sequence of single calls it stands for.
//
// Every position reaches its pixel by the single services' rules, applied
// one axis at a time (mrcPixelRules.h): a tile of nx x ny x nz positions
// decodes nx + ny + nz coordinates, not nx ny nz positions, and each axis
// becomes a list of element offsets (or of linear taps).  The loops then go
// through the tile in its order with the element type fixed, one load or
// store per value; where an axis lands on consecutive pixels (a run of whole
// positions inside the image) the inner loop walks memory directly.  Writes,
// and the copy's and scale's reads between them, happen strictly in tile
// order, so duplicate positions and shared storage come out as the single
// calls leave them.  Should the core be unable to get room for a long axis,
// the service makes the single calls itself.

#include "mrcPixelBatch.h"
#include "mrcPixelRules.h"

#include <memory>
#include <new>

namespace mrccore {
namespace {

// An offset that reaches no pixel: reads give 0, writes are dropped.
constexpr size_t kNone = SIZE_MAX;

inline float positionAt(const mrcPixelAxis& a, size_t i)
{
    return a.at != nullptr ? a.at[i] : a.start + static_cast<float>(i);
}

inline bool emptyTile(const mrcPixelTile* t)
{
    return t == nullptr || t->x.n == 0 || t->y.n == 0 || t->z.n == 0;
}

// Room for n values: on the stack for short axes, else from the heap.
template <typename T>
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    bool reserve(size_t n)
    {
        if (n <= kLocal) return true;
        heap_.reset(new (std::nothrow) T[n]);
        data_ = heap_.get();
        return data_ != nullptr;
    }
    T& operator[](size_t i) { return data_[i]; }
    const T& operator[](size_t i) const { return data_[i]; }

private:
    static constexpr size_t kLocal = 128;
    T local_[kLocal];
    std::unique_ptr<T[]> heap_;
    T* data_ = local_;
};

// How one axis maps a position to a pixel: clamped to the edge (real
// images, reads), inside or nothing (writes, and the x axis of a transform),
// a frequency index wrapped or nothing (y and z of a transform).
enum class Rule { Clamped, Inside, Frequency };

// One axis as element offsets (index times stride, kNone for no pixel), and
// whether they step by exactly the stride from a pixel: all of them
// (consecutive), or those of one run begin .. end - 1 with no pixel on
// either side of it (inside: a tile that overhangs the image, whose
// positions beyond the edges reach nothing).
struct Offsets {
    Scratch<size_t> at;
    bool consecutive = false;
    bool inside = false;
    size_t begin = 0, end = 0;
};

template <Rule R>
inline size_t offsetOf(float p, int32_t n, size_t stride)
{
    size_t k;
    if (R == Rule::Clamped) return std::isnan(p) ? kNone : nearestClamped(p, n) * stride;
    if (R == Rule::Inside) return insideAxis(p, n, &k) ? k * stride : kNone;
    return insideFrequency(p, n, &k) ? k * stride : kNone;
}

// The same rules for a whole-number position k.
template <Rule R>
inline size_t offsetOfWhole(int64_t k, int32_t n, size_t stride)
{
    if (R == Rule::Clamped) return static_cast<size_t>(k <= 0 ? 0 : k >= n - 1 ? n - 1 : k) * stride;
    if (R == Rule::Inside) return k >= 0 && k < n ? static_cast<size_t>(k) * stride : kNone;
    return k >= -n && k < n ? static_cast<size_t>(k < 0 ? k + n : k) * stride : kNone;
}

// A run whose positions are all whole numbers, exact in float: a whole start
// and start + n within 2^24 of 0.
inline bool wholeRun(const mrcPixelAxis& a)
{
    const float limit = 16777216.0f;
    return a.at == nullptr && a.start == std::floor(a.start) && std::fabs(a.start) <= limit &&
           static_cast<double>(a.n) <= static_cast<double>(limit) - std::fabs(static_cast<double>(a.start));
}

template <Rule R>
void fillOffsets(const mrcPixelAxis& a, int32_t n, size_t stride, Offsets& o)
{
    if (wholeRun(a)) {
        const int64_t first = static_cast<int64_t>(a.start);
        for (size_t i = 0; i < a.n; ++i) o.at[i] = offsetOfWhole<R>(first + static_cast<int64_t>(i), n, stride);
    } else {
        for (size_t i = 0; i < a.n; ++i) o.at[i] = offsetOf<R>(positionAt(a, i), n, stride);
    }
    size_t begin = 0;
    while (begin < a.n && o.at[begin] == kNone) ++begin;
    size_t end = begin;
    while (end < a.n && o.at[end] != kNone && o.at[end] == o.at[begin] + (end - begin) * stride) ++end;
    size_t after = end;
    while (after < a.n && o.at[after] == kNone) ++after;
    o.inside = begin < end && after == a.n;
    o.begin = begin;
    o.end = end;
    o.consecutive = o.inside && begin == 0 && end == a.n;
}

bool decode(const mrcPixelAxis& a, Rule rule, int32_t n, size_t stride, Offsets& o)
{
    if (!o.at.reserve(a.n)) return false;
    switch (rule) {
        case Rule::Clamped: fillOffsets<Rule::Clamped>(a, n, stride, o); break;
        case Rule::Inside: fillOffsets<Rule::Inside>(a, n, stride, o); break;
        case Rule::Frequency: fillOffsets<Rule::Frequency>(a, n, stride, o); break;
    }
    return true;
}

// The three axes of a tile under one storage: element index of position
// (i, j, k) is x[i] + y[j] + z[k] + part.
struct TileOffsets {
    Offsets x, y, z;
};

// Reads (readAxes) or writes of a storage: real images clamp reads and drop
// writes outside; transforms address frequencies, inside or nothing.
bool decodeTile(const mrcPixelTile& t, const Storage* s, bool reads, TileOffsets& o)
{
    const size_t bands = static_cast<size_t>(s->bands);
    const size_t sx = bands, sy = bands * static_cast<size_t>(s->nx);
    const size_t sz = sy * static_cast<size_t>(s->ny);
    const Rule across = s->bands == 2 ? Rule::Frequency : reads ? Rule::Clamped : Rule::Inside;
    const Rule along = s->bands == 2 ? Rule::Inside : across;
    return decode(t.x, along, s->nx, sx, o.x) && decode(t.y, across, s->ny, sy, o.y) &&
           decode(t.z, across, s->nz, sz, o.z);
}

// Linear taps of one axis of a real image: the two neighbours' offsets and
// the weight of the second; lo kNone for a NaN position.
struct Taps {
    Scratch<size_t> lo, hi;
    Scratch<double> t;
};

bool decodeLinear(const mrcPixelAxis& a, int32_t n, size_t stride, Taps& taps)
{
    if (!taps.lo.reserve(a.n) || !taps.hi.reserve(a.n) || !taps.t.reserve(a.n)) return false;
    for (size_t i = 0; i < a.n; ++i) {
        const float p = positionAt(a, i);
        if (std::isnan(p)) {
            taps.lo[i] = kNone;
            continue;
        }
        const LinearAxis l = linearAxis(p, n);
        taps.lo[i] = l.lo * stride;
        taps.hi[i] = l.hi * stride;
        taps.t[i] = l.t;
    }
    return true;
}

// The three axes of a tile of linear reads of a real image.
struct TileTaps {
    Taps x, y, z;
};

bool decodeLinearTile(const mrcPixelTile& t, const Storage* s, TileTaps& taps)
{
    const size_t sy = static_cast<size_t>(s->nx), sz = sy * static_cast<size_t>(s->ny);
    return decodeLinear(t.x, s->nx, 1, taps.x) && decodeLinear(t.y, s->ny, sy, taps.y) &&
           decodeLinear(t.z, s->nz, sz, taps.z);
}

// Whether part is a part the storage has: reads of any other give 0, writes
// of any other are dropped.
inline bool partStored(const Storage* s, int part)
{
    return s->bands == 2 ? (part == 0 || part == 1) : part == 0;
}

// The sequences of single calls, for when no room could be had.
mrcImageParaTypeReal pos(const mrcPixelAxis& a, size_t i) { return positionAt(a, i); }

void getOneByOne(const mrcImage* mrc, const mrcPixelTile& t, double* values, int part, int how)
{
    size_t v = 0;
    for (size_t k = 0; k < t.z.n; ++k)
        for (size_t j = 0; j < t.y.n; ++j)
            for (size_t i = 0; i < t.x.n; ++i, ++v)
                mrcPixelDataGet(mrc, pos(t.x, i), pos(t.y, j), pos(t.z, k), &values[v], part, how);
}

void setOneByOne(mrcImage* mrc, const mrcPixelTile& t, const double* values, int part)
{
    size_t v = 0;
    for (size_t k = 0; k < t.z.n; ++k)
        for (size_t j = 0; j < t.y.n; ++j)
            for (size_t i = 0; i < t.x.n; ++i, ++v)
                mrcPixelDataSet(mrc, pos(t.x, i), pos(t.y, j), pos(t.z, k), values[v], part);
}

void fillZero(double* values, size_t n)
{
    for (size_t i = 0; i < n; ++i) values[i] = 0.0;
}

// Nearest reads (every method on a transform, every method but linear on a
// real image) of one row whose row offset is `row`; stride is the element
// step of one pixel, 1 or 2 (a transform's parts), fixed for the compiler.
template <typename T, size_t Stride>
inline void readRun(const char* p, size_t nx, double* out)
{
    for (size_t i = 0; i < nx; ++i) out[i] = T::E::load(p + T::bytes * Stride * i);
}

template <typename T>
inline void readRow(const char* base, const Offsets& x, size_t nx, size_t stride, size_t row, double* out)
{
    if (x.consecutive) {
        const char* p = base + T::bytes * (row + x.at[0]);
        return stride == 1 ? readRun<T, 1>(p, nx, out) : readRun<T, 2>(p, nx, out);
    }
    for (size_t i = 0; i < nx; ++i)
        out[i] = x.at[i] == kNone ? 0.0 : T::E::load(base + T::bytes * (row + x.at[i]));
}

template <typename T, size_t Stride>
inline void writeRun(char* p, size_t nx, const double* in)
{
    for (size_t i = 0; i < nx; ++i) T::E::store(p + T::bytes * Stride * i, in[i]);
}

template <typename T>
inline void writeRow(char* base, const Offsets& x, size_t nx, size_t stride, size_t row, const double* in)
{
    // The writes beyond the run are dropped: only the run lands.
    if (x.inside) {
        char* p = base + T::bytes * (row + x.at[x.begin]);
        const size_t n = x.end - x.begin;
        return stride == 1 ? writeRun<T, 1>(p, n, in + x.begin) : writeRun<T, 2>(p, n, in + x.begin);
    }
    for (size_t i = 0; i < nx; ++i)
        if (x.at[i] != kNone) T::E::store(base + T::bytes * (row + x.at[i]), in[i]);
}

// Linear reads of a real image: x first, then y, then z, a zero weight
// skipping the far neighbour, as a single read interpolates.  Along x on the
// row at offset `row`, at x position i:
template <typename T>
inline double alongX(const char* base, const Taps& x, size_t row, size_t i)
{
    const double a = T::E::load(base + T::bytes * (row + x.lo[i]));
    return x.t[i] == 0.0 ? a : lerp(a, T::E::load(base + T::bytes * (row + x.hi[i])), x.t[i]);
}

// The value at position (i, j, k) of the tile, none of whose positions is NaN.
template <typename T>
inline double linearAt(const char* base, const TileTaps& taps, size_t i, size_t j, size_t k)
{
    const Taps &y = taps.y, &z = taps.z;
    auto alongY = [&](size_t section) {
        const double a = alongX<T>(base, taps.x, section + y.lo[j], i);
        return y.t[j] == 0.0 ? a : lerp(a, alongX<T>(base, taps.x, section + y.hi[j], i), y.t[j]);
    };
    const double a = alongY(z.lo[k]);
    return z.t[k] == 0.0 ? a : lerp(a, alongY(z.hi[k]), z.t[k]);
}

// Rows of linear reads along x.
template <typename T>
struct LinearRows {
    const char* base;
    const Taps& x;
    size_t nx;
    bool xNaN;  // some x position is NaN (lo kNone): its value is 0

    double alongX(size_t row, size_t i) const { return mrccore::alongX<T>(base, x, row, i); }

    // A row of values between the rows at offsets lo and hi, weight t.
    void row(size_t lo, size_t hi, double t, double* out) const
    {
        if (xNaN) {
            for (size_t i = 0; i < nx; ++i)
                out[i] = x.lo[i] == kNone ? 0.0 : t == 0.0 ? alongX(lo, i) : lerp(alongX(lo, i), alongX(hi, i), t);
        } else if (t == 0.0) {
            for (size_t i = 0; i < nx; ++i) out[i] = alongX(lo, i);
        } else {
            for (size_t i = 0; i < nx; ++i) out[i] = lerp(alongX(lo, i), alongX(hi, i), t);
        }
    }
};

// far: room for nx values, the far section's row where z interpolates.
template <typename T>
void readLinearTile(const char* base, const TileTaps& taps, size_t nx, size_t ny, size_t nz, double* values,
                    Scratch<double>& far)
{
    const Taps &x = taps.x, &y = taps.y, &z = taps.z;
    bool xNaN = false;
    for (size_t i = 0; i < nx; ++i) xNaN = xNaN || x.lo[i] == kNone;
    const LinearRows<T> rows{base, x, nx, xNaN};
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j) {
            double* out = values + nx * (j + ny * k);
            if (z.lo[k] == kNone || y.lo[j] == kNone) {
                fillZero(out, nx);
                continue;
            }
            const size_t zlo = z.lo[k];
            rows.row(zlo + y.lo[j], zlo + y.hi[j], y.t[j], out);
            if (z.t[k] == 0.0) continue;
            rows.row(z.hi[k] + y.lo[j], z.hi[k] + y.hi[j], y.t[j], &far[0]);
            for (size_t i = 0; i < nx; ++i)
                if (x.lo[i] != kNone) out[i] = lerp(out[i], far[i], z.t[k]);
        }
}

}  // namespace

void getTile(const mrcImage* mrc, const mrcPixelTile* tile, double* values, int part, int how)
{
    if (emptyTile(tile)) return;
    const mrcPixelTile& t = *tile;
    const size_t nx = t.x.n, ny = t.y.n, nz = t.z.n;
    const Storage* s = storageOf(mrc);
    if (s == nullptr || s->pixels == 0 || !partStored(s, part)) {
        for (size_t r = 0; r < ny * nz; ++r) fillZero(values + nx * r, nx);
        return;
    }
    const char* base = mrc->Image;
    if (s->bands == 1 && how == kMethodLinear) {
        TileTaps taps;
        Scratch<double> far;
        if (!decodeLinearTile(t, s, taps) || !far.reserve(nx)) return getOneByOne(mrc, t, values, part, how);
        withElement(s->mode, [&](auto typed) {
            readLinearTile<decltype(typed)>(base, taps, nx, ny, nz, values, far);
        });
        return;
    }
    TileOffsets o;
    if (!decodeTile(t, s, true, o)) return getOneByOne(mrc, t, values, part, how);
    const size_t stride = static_cast<size_t>(s->bands);
    withElement(s->mode, [&](auto typed) {
        using T = decltype(typed);
        for (size_t k = 0; k < nz; ++k)
            for (size_t j = 0; j < ny; ++j) {
                double* out = values + nx * (j + ny * k);
                if (o.z.at[k] == kNone || o.y.at[j] == kNone) {
                    fillZero(out, nx);
                    continue;
                }
                readRow<T>(base, o.x, nx, stride, o.z.at[k] + o.y.at[j] + static_cast<size_t>(part), out);
            }
    });
}

void setTile(mrcImage* mrc, const mrcPixelTile* tile, const double* values, int part)
{
    if (emptyTile(tile)) return;
    const mrcPixelTile& t = *tile;
    const size_t nx = t.x.n, ny = t.y.n, nz = t.z.n;
    const Storage* s = writableStorage(mrc, "mrcPixelDataSet");
    if (s == nullptr || !partStored(s, part)) return;
    TileOffsets o;
    if (!decodeTile(t, s, false, o)) return setOneByOne(mrc, t, values, part);
    char* base = mrc->Image;
    const size_t stride = static_cast<size_t>(s->bands);
    withElement(s->mode, [&](auto typed) {
        using T = decltype(typed);
        for (size_t k = 0; k < nz; ++k)
            for (size_t j = 0; j < ny; ++j) {
                if (o.z.at[k] == kNone || o.y.at[j] == kNone) continue;
                writeRow<T>(base, o.x, nx, stride, o.z.at[k] + o.y.at[j] + static_cast<size_t>(part),
                            values + nx * (j + ny * k));
            }
    });
}

namespace {

// One row of a copy, read and write one pixel after the other, the element
// steps fixed for the compiler.  Distinct storages cannot overlap
// (Restrict), which lets it vectorise.
template <typename S, typename D, size_t From, size_t To>
inline void copyRunShared(const char* from, char* to, size_t n)
{
    for (size_t i = 0; i < n; ++i) D::E::store(to + D::bytes * To * i, S::E::load(from + S::bytes * From * i));
}

template <typename S, typename D, size_t From, size_t To>
inline void copyRunDistinct(const char* __restrict from, char* __restrict to, size_t n)
{
    for (size_t i = 0; i < n; ++i) D::E::store(to + D::bytes * To * i, S::E::load(from + S::bytes * From * i));
}

template <typename S, typename D, size_t From, size_t To>
inline void copyRun(const char* from, char* to, size_t n, bool shared)
{
    if (shared)
        copyRunShared<S, D, From, To>(from, to, n);
    else
        copyRunDistinct<S, D, From, To>(from, to, n);
}

template <typename S, typename D>
inline void copyRow(const char* from, size_t fromStride, char* to, size_t toStride, size_t n, bool shared)
{
    if (fromStride == 1 && toStride == 1) return copyRun<S, D, 1, 1>(from, to, n, shared);
    if (fromStride == 1) return copyRun<S, D, 1, 2>(from, to, n, shared);
    if (toStride == 1) return copyRun<S, D, 2, 1>(from, to, n, shared);
    copyRun<S, D, 2, 2>(from, to, n, shared);
}

// The source side of a copy: no pixels (every read 0), nearest offsets, or
// linear taps of a real image.
struct CopySource {
    enum Kind { Zero, Nearest, Linear } kind = Zero;
    TileOffsets o;
    TileTaps taps;
};

bool decodeSource(const mrcImage* src, const mrcPixelTile& from, int part, int how, CopySource& c)
{
    const Storage* s = storageOf(src);
    if (s == nullptr || s->pixels == 0 || !partStored(s, part)) {
        c.kind = CopySource::Zero;
        return true;
    }
    if (s->bands == 1 && how == kMethodLinear) {
        c.kind = CopySource::Linear;
        return decodeLinearTile(from, s, c.taps);
    }
    c.kind = CopySource::Nearest;
    return decodeTile(from, s, true, c.o);
}

// Whether the source's x offsets step by its stride over the destination's
// run (where every write of a row lands), so that the run copies straight.
bool sourceRunsWith(const CopySource& c, const Offsets& to, size_t sstride)
{
    if (c.kind != CopySource::Nearest || !to.inside) return false;
    const Offsets& from = c.o.x;
    if (from.at[to.begin] == kNone) return false;
    for (size_t i = to.begin; i < to.end; ++i)
        if (from.at[i] != from.at[to.begin] + (i - to.begin) * sstride) return false;
    return true;
}

template <typename S, typename D>
void copyTyped(const char* sbase, size_t sstride, const CopySource& c, char* dbase, size_t dstride,
               const TileOffsets& d, size_t nx, size_t ny, size_t nz, int part, bool shared)
{
    const size_t p = static_cast<size_t>(part);
    const bool runs = sourceRunsWith(c, d.x, sstride);
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j) {
            if (d.z.at[k] == kNone || d.y.at[j] == kNone) continue;  // every write dropped
            const size_t drow = d.z.at[k] + d.y.at[j] + p;
            // The value of source position (i, j, k), read now.
            auto read = [&](size_t i) -> double {
                if (c.kind == CopySource::Zero) return 0.0;
                if (c.kind == CopySource::Nearest) {
                    if (c.o.z.at[k] == kNone || c.o.y.at[j] == kNone || c.o.x.at[i] == kNone) return 0.0;
                    return S::E::load(sbase + S::bytes * (c.o.z.at[k] + c.o.y.at[j] + p + c.o.x.at[i]));
                }
                if (c.taps.z.lo[k] == kNone || c.taps.y.lo[j] == kNone || c.taps.x.lo[i] == kNone) return 0.0;
                return linearAt<S>(sbase, c.taps, i, j, k);
            };
            // Only the destination's run lands, in order; the reads beyond
            // it change nothing.
            if (runs && c.o.z.at[k] != kNone && c.o.y.at[j] != kNone) {
                const char* from = sbase + S::bytes * (c.o.z.at[k] + c.o.y.at[j] + p + c.o.x.at[d.x.begin]);
                char* to = dbase + D::bytes * (drow + d.x.at[d.x.begin]);
                copyRow<S, D>(from, sstride, to, dstride, d.x.end - d.x.begin, shared);
                continue;
            }
            for (size_t i = 0; i < nx; ++i) {
                if (d.x.at[i] == kNone) continue;  // the read alone changes nothing
                const double v = read(i);
                D::E::store(dbase + D::bytes * (drow + d.x.at[i]), v);
            }
        }
}

}  // namespace

void copyTile(mrcImage* dst, const mrcPixelTile* to, const mrcImage* src, const mrcPixelTile* from,
              int part, int how)
{
    if (emptyTile(from) || to == nullptr) return;
    const Storage* ds = writableStorage(dst, "mrcPixelDataSet");
    if (ds == nullptr || !partStored(ds, part)) return;  // no write lands; reads change nothing
    mrcPixelTile target = *to;
    target.x.n = from->x.n;
    target.y.n = from->y.n;
    target.z.n = from->z.n;
    CopySource c;
    TileOffsets d;
    if (!decodeSource(src, *from, part, how, c) || !decodeTile(target, ds, false, d)) {
        double v;
        for (size_t k = 0; k < from->z.n; ++k)
            for (size_t j = 0; j < from->y.n; ++j)
                for (size_t i = 0; i < from->x.n; ++i) {
                    mrcPixelDataGet(src, pos(from->x, i), pos(from->y, j), pos(from->z, k), &v, part, how);
                    mrcPixelDataSet(dst, pos(target.x, i), pos(target.y, j), pos(target.z, k), v, part);
                }
        return;
    }
    const Storage* ss = storageOf(src);
    // A source without pixels reads 0 everywhere: any element type will do.
    const int32_t smode = c.kind == CopySource::Zero ? ds->mode : ss->mode;
    const size_t sstride = c.kind == CopySource::Zero ? 1 : static_cast<size_t>(ss->bands);
    const char* sbase = c.kind == CopySource::Zero ? nullptr : src->Image;
    const bool shared = c.kind != CopySource::Zero && ss == ds;
    withElement(smode, [&](auto stype) {
        withElement(ds->mode, [&](auto dtype) {
            copyTyped<decltype(stype), decltype(dtype)>(sbase, sstride, c, dst->Image,
                                                        static_cast<size_t>(ds->bands), d, from->x.n,
                                                        from->y.n, from->z.n, part, shared);
        });
    });
}

namespace {

// A transform: both parts of a coefficient at the same frequency index.
template <typename T>
void scaleTransform(char* base, const TileOffsets& o, size_t nx, size_t ny, size_t nz, const float* weights)
{
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j) {
            if (o.z.at[k] == kNone || o.y.at[j] == kNone) continue;
            const size_t row = o.z.at[k] + o.y.at[j];
            const float* w = weights + nx * (j + ny * k);
            for (size_t i = 0; i < nx; ++i) {
                if (o.x.at[i] == kNone) continue;
                char* at = base + T::bytes * (row + o.x.at[i]);
                const double re = T::E::load(at);
                const double im = T::E::load(at + T::bytes);
                const double weight = w[i];
                T::E::store(at, mrcPixelDataProduct(re, weight));
                T::E::store(at + T::bytes, mrcPixelDataProduct(weight, im));
            }
        }
}

// A real image: the real part read at the clamped pixel (r) and written, if
// at all, at the nearest one inside (o); the imaginary part reads 0 and is
// never written.
template <typename T>
void scaleReal(char* base, const TileOffsets& r, const TileOffsets& o, size_t nx, size_t ny, size_t nz,
               const float* weights)
{
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j) {
            if (o.z.at[k] == kNone || o.y.at[j] == kNone) continue;
            const size_t row = o.z.at[k] + o.y.at[j];
            const float* w = weights + nx * (j + ny * k);
            for (size_t i = 0; i < nx; ++i) {
                if (o.x.at[i] == kNone) continue;
                double re = 0.0;
                if (r.z.at[k] != kNone && r.y.at[j] != kNone && r.x.at[i] != kNone)
                    re = T::E::load(base + T::bytes * (r.z.at[k] + r.y.at[j] + r.x.at[i]));
                T::E::store(base + T::bytes * (row + o.x.at[i]), mrcPixelDataProduct(re, static_cast<double>(w[i])));
            }
        }
}

void scaleOneByOne(mrcImage* mrc, const mrcPixelTile& t, const float* weights)
{
    size_t v = 0;
    for (size_t k = 0; k < t.z.n; ++k)
        for (size_t j = 0; j < t.y.n; ++j)
            for (size_t i = 0; i < t.x.n; ++i, ++v) {
                const float x = pos(t.x, i), y = pos(t.y, j), z = pos(t.z, k);
                double re, im;
                mrcPixelDataGet(mrc, x, y, z, &re, 0, 0);
                mrcPixelDataGet(mrc, x, y, z, &im, 1, 0);
                const double weight = weights[v];
                mrcPixelDataSet(mrc, x, y, z, mrcPixelDataProduct(re, weight), 0);
                mrcPixelDataSet(mrc, x, y, z, mrcPixelDataProduct(weight, im), 1);
            }
}

}  // namespace

void scaleTile(mrcImage* mrc, const mrcPixelTile* tile, const float* weights)
{
    if (emptyTile(tile)) return;
    const mrcPixelTile& t = *tile;
    const size_t nx = t.x.n, ny = t.y.n, nz = t.z.n;
    const Storage* s = writableStorage(mrc, "mrcPixelDataSet");
    // Without pixels every read gives 0 and every write is dropped.
    if (s == nullptr || s->pixels == 0) return;
    char* base = mrc->Image;
    if (s->bands == 2) {
        TileOffsets o;
        if (!decodeTile(t, s, true, o)) return scaleOneByOne(mrc, t, weights);
        withElement(s->mode, [&](auto typed) { scaleTransform<decltype(typed)>(base, o, nx, ny, nz, weights); });
        return;
    }
    TileOffsets r, o;
    if (!decodeTile(t, s, true, r) || !decodeTile(t, s, false, o)) return scaleOneByOne(mrc, t, weights);
    withElement(s->mode, [&](auto typed) { scaleReal<decltype(typed)>(base, r, o, nx, ny, nz, weights); });
}

}  // namespace mrccore
