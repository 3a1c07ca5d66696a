// fit linked against a recording gammq: results of the line fit, the exact
// relations between unweighted and weighted fits, indexing from 1, which
// arrays are read, and the one gammq call of a weighted fit.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "numerics.h"

namespace {

struct GammqCall {
    float a, x;
};
// fit reaches gammq by its link name and can pass no context, so the record has to be global.
// runFit empties it before each fit.
std::vector<GammqCall> gammqCalls;
// 5/16 is exact in binary, so it can be compared with ==, and it differs from the 1 that an
// unweighted fit reports.
constexpr float kGoodnessMark = 0.3125f;  // what the stand-in returns

}  // namespace

// Defined outside the unnamed namespace and with C linkage so that the call inside fit resolves to
// this function.
extern "C" float gammq(float a, float x) {
    gammqCalls.push_back({a, x});
    return kGoodnessMark;
}

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Comparing bit patterns is stricter than ==: it tells 0 from -0, and it lets identical NaNs
// match. memcpy reads the bits without breaking the aliasing rules.
uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct FitOut {
    float intercept, slope, sigmaIntercept, sigmaSlope, chiSquare, goodness;
    std::vector<GammqCall> calls;
};

// Element 0 of every array is `poison`; the points follow from index 1.
std::vector<float> oneBased(const std::vector<float>& points, float poison) {
    // The braces make a vector with one element, the poison. Parentheses would take the value as a
    // length.
    std::vector<float> a{poison};
    a.insert(a.end(), points.begin(), points.end());
    return a;
}

// The point count is the array size less one, for the unused element 0. sigma is a bare pointer so
// that an unweighted run can pass null.
FitOut runFit(const std::vector<float>& x, const std::vector<float>& y, const float* sigma,
              int32_t flagWeight) {
    gammqCalls.clear();
    FitOut o;
    fit(x.data(), y.data(), static_cast<int32_t>(x.size() - 1), sigma, flagWeight, &o.intercept,
        &o.slope, &o.sigmaIntercept, &o.sigmaSlope, &o.chiSquare, &o.goodness);
    // The calls are copied into the result, so it stays valid after the next run clears the global
    // record.
    o.calls = gammqCalls;
    return o;
}

void expectSameFit(const FitOut& got, const FitOut& want) {
    EXPECT_EQ(bits(got.intercept), bits(want.intercept)) << got.intercept << " " << want.intercept;
    EXPECT_EQ(bits(got.slope), bits(want.slope)) << got.slope << " " << want.slope;
    EXPECT_EQ(bits(got.sigmaIntercept), bits(want.sigmaIntercept))
        << got.sigmaIntercept << " " << want.sigmaIntercept;
    EXPECT_EQ(bits(got.sigmaSlope), bits(want.sigmaSlope))
        << got.sigmaSlope << " " << want.sigmaSlope;
    EXPECT_EQ(bits(got.chiSquare), bits(want.chiSquare)) << got.chiSquare << " " << want.chiSquare;
    EXPECT_EQ(bits(got.goodness), bits(want.goodness)) << got.goodness << " " << want.goodness;
    // This has to be an ASSERT: the loop below indexes both lists by the length of the first.
    ASSERT_EQ(got.calls.size(), want.calls.size());
    for (size_t i = 0; i < got.calls.size(); i++) {
        EXPECT_EQ(bits(got.calls[i].a), bits(want.calls[i].a));
        EXPECT_EQ(bits(got.calls[i].x), bits(want.calls[i].x));
    }
}

const std::vector<float> kFiveX = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
const std::vector<float> kFiveY = {1.1f, 2.9f, 5.2f, 6.8f, 9.1f};

// Every intermediate is exact here, which allows == on the results. The mean of x is 2.5, the
// squared deviations sum to 5 and the products with y to 10, so the slope is 2 and the intercept
// (24 - 2 * 10) / 4 = 1. Zero chi-square then scales both deviations to 0.
TEST(Fit, ExactLineHasNoScatter) {
    const std::vector<float> x = oneBased({1.0f, 2.0f, 3.0f, 4.0f}, 0.0f);
    const std::vector<float> y = oneBased({3.0f, 5.0f, 7.0f, 9.0f}, 0.0f);
    const FitOut o = runFit(x, y, nullptr, 0);
    EXPECT_EQ(o.intercept, 1.0f);
    EXPECT_EQ(o.slope, 2.0f);
    EXPECT_EQ(o.chiSquare, 0.0f);
    EXPECT_EQ(o.sigmaIntercept, 0.0f);
    EXPECT_EQ(o.sigmaSlope, 0.0f);
    EXPECT_EQ(o.goodness, 1.0f);
    EXPECT_TRUE(o.calls.empty());
}

// The five noisy points: unweighted against the exact least-squares values,
// and the weighted fits with sigma 1 and 2 against it and each other.
TEST(Fit, UnweightedAndWeightedRelations) {
    const std::vector<float> x = oneBased(kFiveX, 0.0f);
    const std::vector<float> y = oneBased(kFiveY, 0.0f);
    const std::vector<float> ones = oneBased(std::vector<float>(5, 1.0f), 0.0f);
    const std::vector<float> twos = oneBased(std::vector<float>(5, 2.0f), 0.0f);

    const FitOut plain = runFit(x, y, nullptr, 0);
    // Exact values of the real-number fit, to single-precision accuracy (a
    // few units in the last place: the inputs are rounded decimals).
    const double chi = 0.107;
    // The x deviations -2 to 2 have squares summing to 10, and their products with y sum to 19.9,
    // hence the slope 1.99 and the intercept 5.02 - 3 * 1.99 = -0.95. The factor 1.1 is 1/5 +
    // 9/10, the factor 0.1 is 1/10, and 3 is the degrees of freedom, 5 - 2.
    const struct {
        const char* name;
        float got;
        double want;
    } exact[] = {{"intercept", plain.intercept, -0.95},
                 {"slope", plain.slope, 1.99},
                 {"chiSquare", plain.chiSquare, chi},
                 {"sigmaIntercept", plain.sigmaIntercept, std::sqrt(1.1 * chi / 3.0)},
                 {"sigmaSlope", plain.sigmaSlope, std::sqrt(0.1 * chi / 3.0)}};
    for (const auto& e : exact)
        EXPECT_NEAR(e.got, e.want, 16.0 * FLT_EPSILON * std::fabs(e.want)) << e.name;
    EXPECT_EQ(plain.goodness, 1.0f);
    EXPECT_TRUE(plain.calls.empty());

    // With sigma 1 each weight is exactly 1, so the weighted path must round just as the
    // unweighted one does. Only the deviations and the goodness may differ.
    const FitOut one = runFit(x, y, ones.data(), 1);
    EXPECT_EQ(bits(one.intercept), bits(plain.intercept));
    EXPECT_EQ(bits(one.slope), bits(plain.slope));
    EXPECT_EQ(bits(one.chiSquare), bits(plain.chiSquare));
    // Unscaled: sqrt((1 + 15^2 / 50) / 5) and sqrt(1 / 10), rounded once.
    EXPECT_EQ(bits(one.sigmaIntercept), bits(static_cast<float>(std::sqrt(1.1))));
    EXPECT_EQ(bits(one.sigmaSlope), bits(static_cast<float>(std::sqrt(0.1))));
    EXPECT_EQ(one.goodness, kGoodnessMark);
    ASSERT_EQ(one.calls.size(), 1u);
    // gammq gets half the degrees of freedom, (5 - 2) / 2 = 1.5, and half of chi-square.
    EXPECT_EQ(one.calls[0].a, 1.5f);
    EXPECT_EQ(bits(one.calls[0].x), bits(one.chiSquare / 2.0f));

    // The unweighted deviations are the unit-sigma ones scaled by the rms
    // residual, sqrt(chi2 / (n - 2)) in single precision.
    const float scale = std::sqrt(plain.chiSquare / 3.0f);
    EXPECT_EQ(bits(plain.sigmaIntercept), bits(one.sigmaIntercept * scale));
    EXPECT_EQ(bits(plain.sigmaSlope), bits(one.sigmaSlope * scale));

    // Sigma 2 scales every weight by a power of two: exact relations.
    const FitOut two = runFit(x, y, twos.data(), 1);
    // Each weight becomes 1/4, which cancels in the slope and intercept, doubles the deviations
    // and quarters chi-square. Halved again for gammq, that gives one.chiSquare / 8.
    EXPECT_EQ(bits(two.intercept), bits(one.intercept));
    EXPECT_EQ(bits(two.slope), bits(one.slope));
    EXPECT_EQ(bits(two.sigmaIntercept), bits(2.0f * one.sigmaIntercept));
    EXPECT_EQ(bits(two.sigmaSlope), bits(2.0f * one.sigmaSlope));
    EXPECT_EQ(bits(two.chiSquare), bits(one.chiSquare / 4.0f));
    EXPECT_EQ(two.goodness, kGoodnessMark);
    ASSERT_EQ(two.calls.size(), 1u);
    EXPECT_EQ(two.calls[0].a, 1.5f);
    EXPECT_EQ(bits(two.calls[0].x), bits(one.chiSquare / 8.0f));
}

TEST(Fit, ElementZeroIsNeverRead) {
    const std::vector<float> sigma = {0.5f, 1.5f, 1.0f, 2.0f, 0.25f};
    for (int32_t flag : {0, 1}) {
        SCOPED_TRACE(flag);
        // The temporary sigma vector lives until the end of the full expression, so its data
        // pointer stays valid throughout the call.
        const FitOut clean = runFit(oneBased(kFiveX, 0.0f), oneBased(kFiveY, 0.0f),
                                    oneBased(sigma, 1.0f).data(), flag);
        // The comparisons below are by bits, so a reference that was already NaN could match a
        // poisoned result and hide a read of element 0.
        ASSERT_FALSE(std::isnan(clean.intercept));
        // NaN spreads through arithmetic, 1e30 swamps the sums, and -7 is an ordinary value that
        // would shift them.
        for (float poison : {kNaN, 1e30f, -7.0f}) {
            SCOPED_TRACE(poison);
            expectSameFit(runFit(oneBased(kFiveX, poison), oneBased(kFiveY, poison),
                                 oneBased(sigma, poison).data(), flag),
                          clean);
        }
    }
}

TEST(Fit, UnweightedNeverReadsSigma) {
    const std::vector<float> x = oneBased(kFiveX, 0.0f);
    const std::vector<float> y = oneBased(kFiveY, 0.0f);
    const FitOut reference = runFit(x, y, oneBased(std::vector<float>(5, 3.0f), 3.0f).data(), 0);
    // All six elements are NaN, not just element 0, so using any sigma in the arithmetic would
    // show in the results.
    const std::vector<float> poisoned(6, kNaN);
    expectSameFit(runFit(x, y, poisoned.data(), 0), reference);
    // Any read of a null array would crash.
    expectSameFit(runFit(x, y, nullptr, 0), reference);
}

TEST(Fit, AnyNonZeroFlagWeights) {
    const std::vector<float> x = oneBased(kFiveX, 0.0f);
    const std::vector<float> y = oneBased(kFiveY, 0.0f);
    const std::vector<float> sigma = oneBased({0.5f, 1.5f, 1.0f, 2.0f, 0.25f}, 0.0f);
    const FitOut weighted = runFit(x, y, sigma.data(), 1);
    ASSERT_EQ(weighted.calls.size(), 1u);
    // These values catch a flag tested as == 1, as > 0 or by its lowest bit alone. INT32_MIN also
    // has zeros in all its lower 31 bits.
    for (int32_t flag : {-1, 2, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(flag);
        expectSameFit(runFit(x, y, sigma.data(), flag), weighted);
    }
}

// The same steps worked out here, with steps 7 and 8 in double or, to show
// that the data below tell the two apart, in single precision.
FitOut stepByStep(const std::vector<float>& x, const std::vector<float>& y,
                  const std::vector<float>& s, bool weighted, bool deviationsInDouble) {
    const size_t n = x.size() - 1;
    // The braces zero every field, which chiSquare needs because the residual loop adds to it.
    FitOut o{};
    float sumW = 0.0f, sumX = 0.0f, sumY = 0.0f;
    for (size_t i = 1; i <= n; i++) {
        const float w = weighted ? 1.0f / (s[i] * s[i]) : 1.0f;
        if (weighted) sumW += w;
        sumX += weighted ? x[i] * w : x[i];
        sumY += weighted ? y[i] * w : y[i];
    }
    if (!weighted) sumW = static_cast<float>(n);
    const float meanX = sumX / sumW;
    float sumDev2 = 0.0f, b = 0.0f;
    for (size_t i = 1; i <= n; i++) {
        // In the weighted case the deviation is divided by sigma once here, and the product with y
        // once more below. Together that makes the weight 1 / sigma^2, while the squared deviation
        // gets it by squaring.
        const float dev = weighted ? (x[i] - meanX) / s[i] : x[i] - meanX;
        sumDev2 += dev * dev;
        // The grouping is part of what is checked: dev * (y / s) is equal on paper but can round
        // differently, and the comparison is bit for bit.
        b += weighted ? (dev * y[i]) / s[i] : dev * y[i];
    }
    o.slope = b / sumDev2;
    o.intercept = (sumY - sumX * o.slope) / sumW;
    // q is rounded to single precision in both variants. Only the square roots that follow differ.
    const float q = (sumX * sumX) / (sumW * sumDev2);
    if (deviationsInDouble) {
        // The literal 1.0 promotes the sum and the division to double, so the result is rounded to
        // float once, at the end. The 1.0f in the other branch keeps each step in single
        // precision.
        o.sigmaIntercept = static_cast<float>(std::sqrt((1.0 + q) / sumW));
        o.sigmaSlope = static_cast<float>(std::sqrt(1.0 / sumDev2));
    } else {
        o.sigmaIntercept = std::sqrt((1.0f + q) / sumW);
        o.sigmaSlope = std::sqrt(1.0f / sumDev2);
    }
    for (size_t i = 1; i <= n; i++) {
        float r = (y[i] - o.intercept) - o.slope * x[i];
        if (weighted) r = r / s[i];
        o.chiSquare += r * r;
    }
    // At least three points are needed: with n = 2 the scale below would divide by zero, and a
    // smaller n would wrap around because it is unsigned.
    const float freedom = static_cast<float>(n - 2);
    if (weighted) {
        o.goodness = kGoodnessMark;
        o.calls.push_back({freedom / 2.0f, o.chiSquare / 2.0f});
    } else {
        o.goodness = 1.0f;
        // Without given sigmas the scatter has to come from the residuals, so both deviations are
        // multiplied by the rms residual.
        const float scale = std::sqrt(o.chiSquare / freedom);
        o.sigmaIntercept = o.sigmaIntercept * scale;
        o.sigmaSlope = o.sigmaSlope * scale;
    }
    return o;
}

TEST(Fit, RoundingOfEveryStep) {
    std::mt19937 gen(7);
    auto uniform = [&](float lo, float hi) {
        // The shift leaves 24 bits, which a float holds exactly, so the factor is a multiple of
        // 2^-24 from 0 up to 1 - 2^-24. Unlike the standard distributions, this gives the same
        // data with every library.
        return lo + (hi - lo) * static_cast<float>(gen() >> 8) * 0x1p-24f;
    };
    int differentInSingle = 0;
    // 3 is the smallest size that leaves a degree of freedom, and 1000 lets rounding build up over
    // long sums.
    for (size_t n : {3u, 4u, 9u, 57u, 1000u}) {
        for (int set = 0; set < 8; set++) {
            // Offset abscissae and ordinates make the sums round.
            const float x0 = uniform(-1000.0f, 1000.0f), b = uniform(-3.0f, 3.0f);
            std::vector<float> x{kNaN}, y{kNaN}, s{kNaN};
            for (size_t i = 0; i < n; i++) {
                x.push_back(x0 + uniform(-10.0f, 10.0f));
                // y is computed from the x already stored, so the points scatter about the line by
                // at most about 1.
                y.push_back(5.0f + b * x.back() + uniform(-1.0f, 1.0f));
                s.push_back(uniform(0.1f, 3.0f));
            }
            for (int32_t flag : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "n " << n << " set " << set << " flag " << flag);
                const FitOut got = runFit(x, y, s.data(), flag);
                expectSameFit(got, stepByStep(x, y, s, flag != 0, true));
                const FitOut single = stepByStep(x, y, s, flag != 0, false);
                if (bits(single.sigmaIntercept) != bits(got.sigmaIntercept) ||
                    bits(single.sigmaSlope) != bits(got.sigmaSlope))
                    differentInSingle++;
            }
        }
    }
    // At least one of the 80 fits must round differently in single precision. Otherwise the
    // matches above would not show that fit takes these steps in double.
    EXPECT_GT(differentInSingle, 0) << "data no longer distinguish double from single steps";
}

}  // namespace
