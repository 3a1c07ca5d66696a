// fitCentred linked against a recording fit: what it hands the fit (the
// centred abscissae and ordinates, the caller's sigma and flag), how it
// shifts the line back, and what it refuses without calling the fit or
// touching its outputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "numerics.h"

namespace {

struct FitCall {
    std::vector<float> t, u;  // points 1..n
    const float* sigma;
    int32_t flagWeight;
};
std::vector<FitCall> fitCalls;

// What the stand-in returns: intercept and slope of the centred line, their
// deviations, chi-square, goodness.
constexpr float kInterceptT = 7.0f, kSlope = 0.5f, kSigmaInterceptT = 3.0f, kSigmaSlope = 0.25f,
                kChiSquare = 11.0f, kGoodness = 0.125f;

}  // namespace

extern "C" void fit(const float x[], const float y[], int32_t n, const float sigma[], int32_t flagWeight,
                    float* intercept, float* slope, float* sigmaIntercept, float* sigmaSlope, float* chiSquare,
                    float* goodness) {
    fitCalls.push_back({std::vector<float>(x + 1, x + 1 + n), std::vector<float>(y + 1, y + 1 + n), sigma, flagWeight});
    *intercept = kInterceptT;
    *slope = kSlope;
    *sigmaIntercept = kSigmaInterceptT;
    *sigmaSlope = kSigmaSlope;
    *chiSquare = kChiSquare;
    *goodness = kGoodness;
}

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Out {
    float intercept = -1.0f, slope = -1.0f, sigmaIntercept = -1.0f, sigmaSlope = -1.0f, chiSquare = -1.0f,
          goodness = -1.0f;
};

int run(const std::vector<double>& x, const std::vector<float>& y, const float* sigma, int32_t flag, Out* o) {
    fitCalls.clear();
    return fitCentred(x.data(), y.data(), static_cast<int32_t>(x.size() - 1), sigma, flag, &o->intercept, &o->slope,
                      &o->sigmaIntercept, &o->sigmaSlope, &o->chiSquare, &o->goodness);
}

TEST(FitCentred, HandsTheFitTheCentredPointsAndShiftsTheLineBack) {
    // Element 0 poisoned in every array; the (weighted) means of x are exact:
    // unweighted (0 + 6 + 3) / 3 = 3, weights 1, 1, 4: (0 + 6 + 12) / 6 = 3;
    // those of y (5e5 + 1, + 2, + 4) are 5e5 + 7/3 and 5e5 + 19/6.
    const double base = 1.0e5;
    const std::vector<double> x{kNaN, base + 0.0, base + 6.0, base + 3.0};
    const std::vector<float> y{NAN, 500001.0f, 500002.0f, 500004.0f};
    const std::vector<float> sigma{NAN, 1.0f, 1.0f, 0.5f};
    struct Case {
        const char* what;
        const float* sigma;
        int32_t flag;
        double yCentre;
    };
    const Case cases[] = {
        {"unweighted, sigma not read", nullptr, 0, 500000.0 + 7.0 / 3.0},
        {"weighted", sigma.data(), 1, 500000.0 + 19.0 / 6.0},
        {"any non-zero flag weights", sigma.data(), -2, 500000.0 + 19.0 / 6.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Out o;
        ASSERT_EQ(run(x, y, c.sigma, c.flag, &o), fitCentredDone);
        ASSERT_EQ(fitCalls.size(), 1u);
        EXPECT_EQ(fitCalls[0].t, (std::vector<float>{-3.0f, 3.0f, 0.0f}));
        std::vector<float> u;
        for (int i = 1; i <= 3; ++i) u.push_back(static_cast<float>(y[i] - c.yCentre));
        EXPECT_EQ(fitCalls[0].u, u);
        EXPECT_EQ(fitCalls[0].sigma, c.sigma);
        EXPECT_EQ(fitCalls[0].flagWeight, c.flag);
        const double centre = base + 3.0;
        // a = a_u - b c + d; var a = var a_u + c^2 var b (the t have mean 0).
        EXPECT_EQ(o.intercept, static_cast<float>(kInterceptT - 0.5 * centre + c.yCentre));
        EXPECT_EQ(o.sigmaIntercept, static_cast<float>(std::sqrt(9.0 + centre * centre / 16.0)));
        EXPECT_EQ(o.slope, kSlope);
        EXPECT_EQ(o.sigmaSlope, kSigmaSlope);
        EXPECT_EQ(o.chiSquare, kChiSquare);
        EXPECT_EQ(o.goodness, kGoodness);
    }
}

TEST(FitCentred, TheRoundingOfTheCentredAbscissaeEntersTheInterceptsDeviation) {
    // t = x - c rounds to whole numbers near 1e7: the t the fit saw have a
    // mean m of about 0.18 instead of 0, and the covariance term 2 c m var b
    // moves the deviation by far more than a float's step.
    const std::vector<double> x{0.0, -1.0e7, 0.0, 1.0e7 + 1.4};
    const std::vector<float> y{0.0f, 1.0f, 2.0f, 3.0f};
    Out o;
    ASSERT_EQ(run(x, y, nullptr, 0, &o), fitCentredDone);
    const double c = 1.4 / 3.0;
    ASSERT_EQ(fitCalls[0].t, (std::vector<float>{-1.0e7f, static_cast<float>(-c), 1.0e7f + 1.0f}));
    double m = 0.0;
    for (float t : fitCalls[0].t) m += t / 3.0;
    const double varB = 0.0625;
    const double withCovariance = std::sqrt(9.0 + c * c * varB + 2.0 * c * m * varB);
    ASSERT_GT(std::fabs(withCovariance - std::sqrt(9.0 + c * c * varB)), 1e-3);
    EXPECT_EQ(o.sigmaIntercept, static_cast<float>(withCovariance));
    EXPECT_EQ(o.intercept, static_cast<float>(kInterceptT - 0.5 * c + 2.0));  // y's mean is 2
}

TEST(FitCentred, RefusesWhatTheFitCannotDoAndLeavesItsOutputs) {
    const std::vector<float> y{0.0f, 1.0f, 2.0f, 3.0f};
    const std::vector<float> zeroSigma{1.0f, 1.0f, 0.0f, 1.0f};
    const std::vector<float> ones{0.0f, 1.0f, 1.0f, 1.0f};
    struct Case {
        const char* what;
        std::vector<double> x;
        const float* sigma;
        int32_t flag;
        int status;
    };
    const Case cases[] = {
        {"two points", {0.0, 1.0, 2.0}, nullptr, 0, fitCentredTooFewPoints},
        {"a zero sigma", {0.0, 1.0, 2.0, 3.0}, zeroSigma.data(), 1, fitCentredZeroSigma},
        {"all x equal", {0.0, 5.0e4, 5.0e4, 5.0e4}, ones.data(), 1, fitCentredNoSpread},
        {"all x equal, unweighted", {9.0, 2.0, 2.0, 2.0}, nullptr, 0, fitCentredNoSpread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Out o;
        EXPECT_EQ(run(c.x, y, c.sigma, c.flag, &o), c.status);
        EXPECT_TRUE(fitCalls.empty());
        EXPECT_EQ(o.intercept, -1.0f);
        EXPECT_EQ(o.slope, -1.0f);
        EXPECT_EQ(o.sigmaIntercept, -1.0f);
        EXPECT_EQ(o.goodness, -1.0f);
    }
    // A zero sigma counts only when weighted.
    Out o;
    EXPECT_EQ(run({0.0, 1.0, 2.0, 3.0}, y, zeroSigma.data(), 0, &o), fitCentredDone);
}

}  // namespace
