#include "searchPlan.h"

#include "largeBuffer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>


namespace imagejobs {
namespace search {
namespace {

constexpr double kFloatWhole = 16777216.0;           // 2^24: floats are whole numbers exactly up to here
constexpr double kFloatUnit = 5.9604644775390625e-8;  // 2^-24, float rounding
constexpr double kDoubleUnit = 1.1102230246251565e-16;  // 2^-53, double rounding
// Relative slack that covers the few double roundings in forming a limit.
constexpr double kSlack = 1e-9;

// Exponent of the lowest set bit of a nonzero finite double.
int lowestBit(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1);
    if (biased != 0) mantissa |= uint64_t{1} << 52;
    const int exponent = (biased != 0 ? biased : 1) - 1075;
    return exponent + __builtin_ctzll(mantissa);
}

// float(v), finite values beyond the float range clamped to it.  A
// non-finite or clamped value only ever reaches footprints whose sum is NaN
// or infinite (or a float path that is off), so any float serves; NaN stays
// NaN and the conversion is always defined.
inline float toFloat(double v) {
    const double c = v > static_cast<double>(FLT_MAX) ? static_cast<double>(FLT_MAX)
                     : v < -static_cast<double>(FLT_MAX) ? -static_cast<double>(FLT_MAX)
                                                         : v;
    return static_cast<float>(c);
}

void addValue(double v, ValueFacts* f) {
    if (!std::isfinite(v)) {
        f->finite = false;
        return;
    }
    const double a = std::fabs(v);
    f->largest = std::max(f->largest, a);
    if (a > static_cast<double>(FLT_MAX)) {
        f->floatExact = false;
        f->floatError = HUGE_VAL;
        f->floatErrorSum = HUGE_VAL;
        return;
    }
    const double e = std::fabs(v - static_cast<double>(static_cast<float>(v)));  // exact in double
    if (e != 0.0) {
        f->floatExact = false;
        f->floatError = std::max(f->floatError, e);
        f->floatErrorSum += e;
    }
    if (v != 0.0) f->lowBit = std::min(f->lowBit, lowestBit(v));
}

// A running double sum of nonnegative terms is below (1 + n u) times the
// real sum; 2^-40 per term is far above that for any count that fits.
double roundUpSum(double sum, double terms) { return sum * (1.0 + terms * 1e-12) * (1.0 + kSlack); }

}  // namespace

FloatBuffer allocateFloats(size_t count) { return FloatBuffer(static_cast<float*>(allocateLarge(count * sizeof(float)))); }

bool planAxis(float first, float last, long n, long r, Axis* axis) {
    *axis = Axis{};
    axis->n = n;
    axis->r = r;
    if (n < 1 || r < 1 || static_cast<double>(n) > kFloatWhole || static_cast<double>(r) > kFloatWhole) return false;
    if (!(first <= last)) {  // no offset visited (NaN included)
        axis->empty = true;
        return true;
    }
    if (!(std::floor(first) == first) || static_cast<double>(first) < -static_cast<double>(n)) return false;
    const double lastWhole = std::floor(static_cast<double>(last));
    // Every position n + (p + i) the search forms, and the loop counter one
    // past the window, stay whole numbers in float.
    if (static_cast<double>(n) + lastWhole + static_cast<double>(r) > kFloatWhole) return false;
    axis->first = static_cast<long>(first);
    const long visits = static_cast<long>(lastWhole) - axis->first + 1;
    axis->count = std::min(visits, n);
    return true;
}

ValueFacts refFacts(const SearchImage& ref) {
    ValueFacts f;
    const size_t count = static_cast<size_t>(ref.nx) * static_cast<size_t>(ref.ny);
    for (size_t i = 0; i < count; ++i) addValue(ref.values[i], &f);
    f.floatErrorSum = roundUpSum(f.floatErrorSum, static_cast<double>(count));
    return f;
}

void mergeFacts(ValueFacts* into, const ValueFacts& from) {
    into->finite = into->finite && from.finite;
    into->largest = std::max(into->largest, from.largest);
    into->floatExact = into->floatExact && from.floatExact;
    into->floatError = std::max(into->floatError, from.floatError);
    into->floatErrorSum += from.floatErrorSum;
    into->lowBit = std::min(into->lowBit, from.lowBit);
}

float BoundScale::limit(double threshold) const {
    const double d = factor * (threshold + additive);
    if (!(d <= static_cast<double>(FLT_MAX))) return HUGE_VALF;  // also +inf thresholds
    float f = static_cast<float>(d);
    if (static_cast<double>(f) < d) f = std::nextafter(f, HUGE_VALF);
    return f;
}

long Plan::laneColumns() const { return (ax.count + kLanes - 1) / kLanes * kLanes; }

BoundScale boundScale(const Plan& plan, int w, int h) {
    BoundScale s;
    if (!plan.floatSafe) return s;
    if (plan.exactFloat) {
        s.usable = true;
        return s;
    }
    // With n reference pixels, a float sum F over any subset of m <= n terms
    // and the search's double sum E satisfy (docs/reference-search.md, "The float bound")
    //   E >= (1 - u)^n (F / (1 + uf)^n - A),
    // A the conversion and block-sum errors below.  (1 + uf)^n / (1 - u)^n
    // <= exp(n (uf + 2u)) <= 1 / (1 - y) for y = n (uf + 2u) < 1.
    const double n = static_cast<double>(plan.pixels);
    const double y = n * (kFloatUnit + 2.0 * kDoubleUnit) * (1.0 + kSlack);
    if (!(y < 0.5)) return s;
    s.factor = 1.0 / (1.0 - y) * (1.0 + kSlack);
    // Rounding each value to float: at most floatErrorSum over the
    // reference and floatError per image pixel.
    double additive = plan.ref.floatErrorSum + n * plan.image.floatError;
    const double k = static_cast<double>(w) * static_cast<double>(h);
    if (k > 1.0) {
        // A block sum of k floats is off by at most gamma(k - 1) times the
        // sum of their magnitudes, the reference's (summed in double, then
        // rounded to float) by at most 1.01 uf k max |r|.
        const double gamma = (k - 1.0) * kFloatUnit / (1.0 - (k - 1.0) * kFloatUnit);
        const double imageMax = plan.image.largest * (1.0 + 2.0 * kFloatUnit);
        const double refMax = plan.ref.largest * (1.0 + 2.0 * kFloatUnit);
        const double blocks = std::floor(n / k);
        additive += blocks * (gamma * k * imageMax + 1.01 * kFloatUnit * k * refMax);
    }
    s.additive = additive * (1.0 + kSlack);
    s.usable = std::isfinite(s.additive);
    return s;
}

std::vector<int32_t> wrapTable(long first, long n, long length) {
    std::vector<int32_t> table(static_cast<size_t>(length));
    // first >= -n, so first + n >= 0 and the remainder is the periodic index.
    long at = ((first % n) + n) % n;
    for (long i = 0; i < length; ++i) {
        table[static_cast<size_t>(i)] = static_cast<int32_t>(at);
        if (++at == n) at = 0;
    }
    return table;
}

void allocatePlane(const Plan& plan, int w, int h, BlockPlane* plane) {
    plane->rows = plan.ay.count + plan.ay.r - h;  // window rows whose blocks the terms reach
    const long cols = plan.laneColumns() + plan.ax.r - w + 1;
    plane->stride = static_cast<size_t>((cols + 15) / 16 * 16);
    // Left unset: the fill, spread over the threads, touches it first.
    plane->data = allocateFloats(plane->stride * static_cast<size_t>(plane->rows));
}

void fillPlaneRows(const SearchImage& image, const int32_t* colOf, const int32_t* rowOf, int w, int h,
                   long rowBegin, long rowEnd, BlockPlane* plane, ValueFacts* facts) {
    const long cols = static_cast<long>(plane->stride);
    const long lineLength = cols + w - 1;
    std::vector<float> line(static_cast<size_t>(lineLength));
    // Row sums over w columns of the last h source rows, kept in a ring.
    std::vector<float> across(static_cast<size_t>(cols * h));
    RunFacts f;  // local: members of one array of facts share cache lines
    const ConvertKernel convert = selectConvertKernel();
    const CopyKernel copy = selectCopyKernel();
    for (long j = rowBegin; j < rowEnd + h - 1; ++j) {
        const size_t rowStart = static_cast<size_t>(rowOf[j]) * static_cast<size_t>(image.nx);
        // Window columns wrap into runs of consecutive image columns.
        for (long c = 0; c < lineLength;) {
            const long run = std::min(lineLength - c, image.nx - colOf[c]);
            if (image.floats != nullptr)
                copy(image.floats + rowStart + colOf[c], run, line.data() + c, &f);
            else
                convert(image.values + rowStart + colOf[c], run, line.data() + c, &f);
            c += run;
        }
        float* sums = across.data() + static_cast<size_t>((j % h) * cols);
        const float* in = line.data();
        // Blocks are 1 or 2 wide; written out so that the loops vectorise.
        if (w == 2) {
            for (long c = 0; c < cols; ++c) sums[c] = in[c] + in[c + 1];
        } else {
            std::copy(in, in + cols, sums);
        }
        const long top = j - (h - 1);  // the plane row whose last source row this is
        if (top < rowBegin) continue;
        float* out = plane->data.get() + static_cast<size_t>(top) * plane->stride;
        const float* first = across.data() + static_cast<size_t>((top % h) * cols);
        if (h == 2) {
            const float* second = across.data() + static_cast<size_t>(((top + 1) % h) * cols);
            for (long c = 0; c < cols; ++c) out[c] = first[c] + second[c];
        } else {
            std::copy(first, first + cols, out);
        }
    }
    facts->finite = facts->finite && f.finite;
    facts->largest = std::max(facts->largest, f.largest);
    if (f.error != 0.0) {
        facts->floatExact = false;
        facts->floatError = std::max(facts->floatError, f.error);
    }
    facts->lowBit = std::min(facts->lowBit, f.lowBit);
}

int16_t Quantizer::operator()(float x) const {
    int16_t q;
    selectQuantizeKernel()(&x, 1, center, scale, &q);
    return q;
}

long Quantizer::limit(float l, bool strict) const {
    // Exact: s is a power of two.  Far past 16 bits (an infinite limit
    // included) every sum is below it.
    const double scaled = std::min(static_cast<double>(scale) * static_cast<double>(l), 1e12);
    return strict ? static_cast<long>(std::floor(scaled)) + correction + 1
                  : static_cast<long>(std::ceil(scaled)) + correction;
}

namespace {

// The centre of a quantizer and what it leaves: the reference terms' mean,
// on the values' grid when the values are exact (so that x - c stays exact),
// their largest distance from it, and what the roundings can add over the
// terms (1.004 a term, rounded up, and one for the limit's own rounding).
struct Centring {
    double centre = 0, spread = 0;
    int lowBit = 0;
    bool grid = false;
    long rounding = 0;
};

Centring centring(const Plan& plan, const TermList& terms) {
    Centring c;
    const long m = terms.size();
    for (float v : terms.value) c.centre += static_cast<double>(v);
    c.centre /= static_cast<double>(m);
    c.lowBit = std::min(plan.image.lowBit, plan.ref.lowBit);
    c.grid = plan.exactFloat && c.lowBit > -1000 && c.lowBit < 1000;
    if (c.grid) c.centre = std::ldexp(std::nearbyint(std::ldexp(c.centre, -c.lowBit)), c.lowBit);
    for (float v : terms.value) c.spread = std::max(c.spread, std::fabs(static_cast<double>(v) - c.centre));
    c.rounding = static_cast<long>(std::ceil(1.005 * static_cast<double>(m))) + 1;
    return c;
}

// How far the plane's values lie from c: the largest distance among a
// spread sample of them, with room to spare (a guide for the scale only).
double sampleSpread(const BlockPlane& plane, float c) {
    constexpr long kSamples = 4096;
    const size_t count = plane.stride * static_cast<size_t>(plane.rows);
    double spread = 0.0;
    for (long k = 0; k < kSamples; ++k) {
        const size_t i = static_cast<size_t>(static_cast<double>(count) * (static_cast<double>(k) + 0.5) / kSamples);
        const double d = std::fabs(static_cast<double>(plane.data[i]) - static_cast<double>(c));
        if (d <= DBL_MAX) spread = std::max(spread, d);
    }
    return 1.25 * spread;
}

}  // namespace

Quantizer chooseQuantizer(const Plan& plan, const TermList& terms, float l) {
    Quantizer q;
    const long m = terms.size();
    if (!(l > 0.0f) || !std::isfinite(l) || m == 0 || m > 4096) return q;
    const Centring c = centring(plan, terms);
    q.center = static_cast<float>(c.centre);
    const double spread = c.spread;
    const bool grid = c.grid;
    const int lowBit = c.lowBit;
    const long rounding = c.rounding;
    double room = (65534.0 - static_cast<double>(rounding)) / l;
    if (spread > 0.0) room = std::min(room, 32767.0 / (2.0 * spread));
    int exponent = static_cast<int>(std::floor(std::log2(room)));
    exponent = std::max(-120, std::min(100, exponent));
    for (; exponent >= -120; --exponent) {
        q.scale = std::ldexp(1.0f, exponent);
        // Whole numbers after centring and scaling: no rounding at all.
        const bool whole = grid && exponent + lowBit >= 0;
        q.correction = whole ? 0 : rounding;
        if (q.limit(l, true) <= 65535) break;
    }
    // Too coarse to prune: the roundings alone would be most of the limit.
    q.usable = exponent >= -120 && static_cast<double>(q.scale) * l >= 8.0 * static_cast<double>(q.correction);
    return q;
}

Quantizer chooseWideQuantizer(const Plan& plan, const TermList& terms, float l, const BlockPlane& plane) {
    Quantizer q;
    const long m = terms.size();
    if (!(l > 0.0f) || !std::isfinite(l) || m == 0 || m > kWideTermsMost) return q;
    const Centring c = centring(plan, terms);
    q.center = static_cast<float>(c.centre);
    const double imageSpread = sampleSpread(plane, q.center);
    // A term's |Q(a) - Q(b)| is at most s (spread + imageSpread) + 1.
    const double perTerm = 65535.0 / kWideChunk - 1.0;
    double room = (2147483646.0 - static_cast<double>(c.rounding)) / static_cast<double>(l);
    if (c.spread + imageSpread > 0.0) room = std::min(room, perTerm / (c.spread + imageSpread));
    int exponent = static_cast<int>(std::floor(std::log2(room)));
    exponent = std::max(-120, std::min(100, exponent));
    q.scale = std::ldexp(1.0f, exponent);
    q.correction = c.grid && exponent + c.lowBit >= 0 ? 0 : c.rounding;
    q.usable = static_cast<double>(q.scale) * l >= 8.0 * static_cast<double>(q.correction) &&
               q.limit(l, true) < 2147483647L;
    return q;
}

void allocateQuantPlane(const BlockPlane& from, QuantPlane* plane) {
    plane->stride = from.stride;
    plane->rows = from.rows;
    const size_t count = plane->stride * static_cast<size_t>(plane->rows);
    // Floats are twice the size: half as many of them hold the plane.
    plane->data.reset(reinterpret_cast<int16_t*>(allocateFloats((count + 1) / 2).release()));
}

void quantizeRows(const BlockPlane& from, const Quantizer& q, long rowBegin, long rowEnd, QuantPlane* plane) {
    const QuantizeKernel quantize = selectQuantizeKernel();
    for (long j = rowBegin; j < rowEnd; ++j) {
        const float* in = from.data.get() + static_cast<size_t>(j) * from.stride;
        int16_t* out = plane->data.get() + static_cast<size_t>(j) * plane->stride;
        quantize(in, static_cast<long>(from.stride), q.center, q.scale, out);
    }
}

QuantTerms quantTerms(const TermList& terms, const Quantizer& q) {
    QuantTerms out;
    out.offset = terms.offset;
    out.value.reserve(terms.value.size());
    for (float v : terms.value) out.value.push_back(q(v));
    return out;
}

std::vector<BlockTerm> blockTerms(const SearchImage& ref, int w, int h) {
    std::vector<BlockTerm> blocks;
    for (long b = 0; b + h <= ref.ny; b += h)
        for (long a = 0; a + w <= ref.nx; a += w) {
            double sum = 0.0;
            for (long t = 0; t < h; ++t)
                for (long s = 0; s < w; ++s)
                    sum += static_cast<double>(toFloat(ref.values[static_cast<size_t>((b + t) * ref.nx + a + s)]));
            BlockTerm term;
            term.dy = static_cast<int32_t>(b);
            term.dx = static_cast<int32_t>(a);
            term.value = toFloat(sum);
            blocks.push_back(term);
        }
    return blocks;
}

TermList orderTerms(const std::vector<BlockTerm>& blocks, const BlockPlane& plane, long countX, long countY,
                    double* sampleMean) {
    // A fixed sample: the order only changes the speed, never the answer.
    constexpr long kSample = 256;
    std::vector<double> mean(blocks.size(), 0.0);
    uint64_t state = 0x2545f4914f6cdd1dULL;
    for (long k = 0; k < kSample; ++k) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const long vx = static_cast<long>(state % static_cast<uint64_t>(countX));
        const long vy = static_cast<long>((state >> 32) % static_cast<uint64_t>(countY));
        const float* base = plane.data.get() + static_cast<size_t>(vy) * plane.stride + vx;
        for (size_t b = 0; b < blocks.size(); ++b) {
            const float x = base[static_cast<size_t>(blocks[b].dy) * plane.stride + static_cast<size_t>(blocks[b].dx)];
            const double d = std::fabs(static_cast<double>(blocks[b].value) - static_cast<double>(x));
            mean[b] += d == d && d <= DBL_MAX ? d : 0.0;  // non-finite values tell nothing here
        }
    }
    if (sampleMean != nullptr) {
        double total = 0.0;
        for (double m : mean) total += m;
        *sampleMean = total / static_cast<double>(kSample);
    }
    std::vector<size_t> order(blocks.size());
    for (size_t b = 0; b < order.size(); ++b) order[b] = b;
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return mean[a] > mean[b]; });
    TermList terms;
    for (size_t b : order) {
        terms.offset.push_back(static_cast<int64_t>(blocks[b].dy) * static_cast<int64_t>(plane.stride) + blocks[b].dx);
        terms.value.push_back(blocks[b].value);
    }
    return terms;
}

void byPosition(TermList* terms) {
    std::vector<size_t> order(terms->offset.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return terms->offset[a] < terms->offset[b]; });
    TermList sorted;
    for (size_t k : order) {
        sorted.offset.push_back(terms->offset[k]);
        sorted.value.push_back(terms->value[k]);
    }
    *terms = std::move(sorted);
}

TermList firstTerms(const TermList& terms, long count) {
    TermList first;
    const long n = std::min(count, terms.size());
    first.offset.assign(terms.offset.begin(), terms.offset.begin() + n);
    first.value.assign(terms.value.begin(), terms.value.begin() + n);
    return first;
}

}  // namespace search
}  // namespace imagejobs
