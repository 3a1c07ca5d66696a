// mnbrak against counting functions: every abscissa the routine asks for is
// recorded and compared bit for bit with abscissae worked out here by the
// same single/double steps (golden step, parabola vertex, step limit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "numerics.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

std::vector<float> evaluated;  // abscissae in the order f was called
std::vector<float> script;     // values the scripted function hands out
size_t scriptNext = 0;

float square2(float x) { const float d = x - 2.0f; return d * d; }
float square50(float x) { const float d = x - 50.0f; return d * d; }
float square1000InDouble(float x) {
    const double d = static_cast<double>(x) - 1000.0;
    return static_cast<float>(d * d);
}
float constant(float) { return 3.0f; }
float notANumber(float) { return kNaN; }
float falling(float x) { return -x; }
float rising(float x) { return x; }

template <float (*F)(float)>
float counted(float x) {
    evaluated.push_back(x);
    return F(x);
}

// Hands out the script in call order; NaN once it runs dry, which ends the
// search at the loop test.
float scripted(float x) {
    evaluated.push_back(x);
    return scriptNext < script.size() ? script[scriptNext++] : kNaN;
}

// The three steps that place an abscissa, worked out independently.
float golden(float p, float q) {
    return static_cast<float>(static_cast<double>(q) + 1.618034 * static_cast<double>(q - p));
}
float stepLimit(float x2, float x3) {
    return static_cast<float>(static_cast<double>(x2) + 100.0 * static_cast<double>(x3 - x2));
}
float vertex(float x1, float x2, float x3, float f1, float f2, float f3) {
    const float pa = (x2 - x1) * (f2 - f3);
    const float pc = (x2 - x3) * (f2 - f1);
    const float num = (x2 - x3) * pc - (x2 - x1) * pa;
    const float diff = pc - pa;
    const float magnitude = std::fabs(diff) > 1e-20f ? std::fabs(diff) : 1e-20f;
    const double den = diff > 0.0f ? 2.0 * magnitude : -2.0 * magnitude;
    return static_cast<float>(static_cast<double>(x2) - static_cast<double>(num) / den);
}

uint32_t bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

struct BracketCase {
    std::string name;
    float (*f)(float);
    std::vector<float> script;  // for the scripted function
    float start1, start2;
    std::vector<float> abscissae;  // every evaluation, in order
    float bracket[3];
    float values[3];
};

// Cases built from pure functions: the bracket values are f at the bracket.
BracketCase pureCase(std::string name, float (*f)(float), float (*pure)(float), float start1,
                     float start2, std::vector<float> abscissae, float b1, float b2, float b3) {
    return {std::move(name), f, {}, start1, start2, std::move(abscissae),
            {b1, b2, b3}, {pure(b1), pure(b2), pure(b3)}};
}

std::vector<BracketCase> bracketCases() {
    std::vector<BracketCase> cases;
    const float g = golden(0.0f, 1.0f);

    // Inner vertex with ft < f3: the parabola hits the minimum exactly.
    const float v2 = vertex(0.0f, 1.0f, g, square2(0.0f), square2(1.0f), square2(g));
    EXPECT_EQ(bits(v2), bits(2.0f));
    cases.push_back(pureCase("square2 from 0, 1", counted<square2>, square2, 0.0f, 1.0f,
                             {0.0f, 1.0f, g, 2.0f}, 1.0f, 2.0f, g));
    cases.push_back(pureCase("square2 from 1, 0 (exchanged)", counted<square2>, square2, 1.0f,
                             0.0f, {1.0f, 0.0f, g, 2.0f}, 1.0f, 2.0f, g));

    // Outer vertex with ft < f3, then one more golden step.
    const float v50 = vertex(0.0f, 1.0f, g, square50(0.0f), square50(1.0f), square50(g));
    EXPECT_LT(v50, 50.0f);
    EXPECT_GT(v50, 49.99f);
    const float g50 = golden(g, v50);
    cases.push_back(pureCase("square50", counted<square50>, square50, 0.0f, 1.0f,
                             {0.0f, 1.0f, g, v50, g50}, g, v50, g50));

    // Vertex beyond the limit: the limit itself, then an outer vertex.
    const float lim = stepLimit(1.0f, g);
    const float v1000 = vertex(1.0f, g, lim, square1000InDouble(1.0f), square1000InDouble(g),
                               square1000InDouble(lim));
    EXPECT_NEAR(v1000, 1000.0f, 0.5f);
    const float g1000 = golden(lim, v1000);
    cases.push_back(pureCase("square1000 in double", counted<square1000InDouble>,
                             square1000InDouble, 0.0f, 1.0f, {0.0f, 1.0f, g, lim, v1000, g1000},
                             lim, v1000, g1000));

    // Immediate returns after three evaluations.
    cases.push_back(pureCase("constant", counted<constant>, constant, 0.0f, 1.0f,
                             {0.0f, 1.0f, g}, 0.0f, 1.0f, g));
    cases.push_back(pureCase("equal starting points", counted<square2>, square2, 3.0f, 3.0f,
                             {3.0f, 3.0f, 3.0f}, 3.0f, 3.0f, 3.0f));
    cases.push_back(pureCase("NaN function", counted<notANumber>, notANumber, 0.0f, 1.0f,
                             {0.0f, 1.0f, g}, 0.0f, 1.0f, g));

    // No minimum, downhill upwards: collinear points, zero diff, negative
    // divisor, a default golden step every pass until the abscissae overflow.
    {
        std::vector<float> a = {0.0f, 1.0f};
        while (!std::isinf(a.back())) a.push_back(golden(a[a.size() - 2], a.back()));
        a.push_back(golden(a[a.size() - 2], a.back()));
        EXPECT_EQ(a.size(), 186u);
        const size_t k = a.size();
        cases.push_back(pureCase("falling", counted<falling>, falling, 0.0f, 1.0f, a, a[k - 3],
                                 kInf, kInf));
    }
    // No minimum, downhill downwards: exchanged start, then the vertex lands
    // beyond the limit on every pass, a hundredfold step each.
    {
        // Evaluated at 0 then 1, but the walk runs 1, 0, ...
        std::vector<float> walk = {1.0f, 0.0f, golden(1.0f, 0.0f)};
        while (!std::isinf(walk.back()))
            walk.push_back(stepLimit(walk[walk.size() - 2], walk.back()));
        walk.push_back(-kInf);
        std::vector<float> a = {0.0f, 1.0f};
        a.insert(a.end(), walk.begin() + 2, walk.end());
        EXPECT_EQ(a.size(), 24u);
        const size_t k = a.size();
        cases.push_back(pureCase("rising", counted<rising>, rising, 0.0f, 1.0f, a, a[k - 3],
                                 -kInf, -kInf));
    }

    // Scripted values steer the branches the smooth functions never take.
    // Inner vertex worse than f2: it closes the bracket.
    {
        const float v = vertex(0.0f, 1.0f, g, 1.0f, 0.5f, 0.4f);
        EXPECT_GT((1.0f - v) * (v - g), 0.0f) << "vertex must lie between x2 and x3";
        cases.push_back({"inner vertex above f2", scripted, {1.0f, 0.5f, 0.4f, 10.0f}, 0.0f, 1.0f,
                         {0.0f, 1.0f, g, v}, {0.0f, 1.0f, v}, {1.0f, 0.5f, 10.0f}});
        // Inner vertex of no use (f3 <= ft <= f2, both ends included): a golden
        // step from (x2, x3) follows and the vertex is dropped.
        const float g2 = golden(1.0f, g);
        for (float ft : {0.45f, 0.4f, 0.5f}) {
            cases.push_back({"inner vertex of no use, ft " + std::to_string(ft), scripted,
                             {1.0f, 0.5f, 0.4f, ft, 0.5f}, 0.0f, 1.0f, {0.0f, 1.0f, g, v, g2},
                             {1.0f, g, g2}, {0.5f, 0.4f, 0.5f}});
        }
    }
    // Outer vertex no better than f3: taken as the new x3 without a golden step.
    {
        const float f3 = square50(g);
        cases.push_back({"outer vertex, ft = f3", scripted,
                         {square50(0.0f), square50(1.0f), f3, f3}, 0.0f, 1.0f,
                         {0.0f, 1.0f, g, v50}, {1.0f, g, v50}, {square50(1.0f), f3, f3}});
    }
    // A vertex exactly on x3 is neither inner nor outer (strict tests): a
    // default golden step, not an evaluation at x3.
    {
        const float f1 = 0x1.b6a998p+2f, f2 = 0x1.4f1bbap+1f;
        EXPECT_EQ(bits(vertex(0.0f, 1.0f, g, f1, f2, 0.0f)), bits(g))
            << "script must put the vertex on x3";
        const float g2 = golden(1.0f, g);
        cases.push_back({"vertex on x3", scripted, {f1, f2, 0.0f, 5.0f}, 0.0f, 1.0f,
                         {0.0f, 1.0f, g, g2}, {1.0f, g, g2}, {f2, 0.0f, 5.0f}});
    }
    // A vertex exactly at the limit takes the limited step (the one test that
    // accepts zero); a strict test would take a golden step instead.
    {
        const float f1 = 0x1.00013p+0f, f3 = -0x1.9ae224p+0f;
        EXPECT_EQ(bits(vertex(0.0f, 1.0f, g, f1, 0.0f, f3)), bits(lim))
            << "script must put the vertex on the limit";
        cases.push_back({"vertex on the limit", scripted, {f1, 0.0f, f3, 5.0f}, 0.0f, 1.0f,
                         {0.0f, 1.0f, g, lim}, {1.0f, g, lim}, {0.0f, f3, 5.0f}});
    }
    return cases;
}

TEST(Mnbrak, EvaluationsAndBracketBitForBit) {
    for (const BracketCase& c : bracketCases()) {
        SCOPED_TRACE(c.name);
        evaluated.clear();
        script = c.script;
        scriptNext = 0;
        // x3 and the values are outputs only: poison them.
        float x1 = c.start1, x2 = c.start2, x3 = kNaN, f1 = kNaN, f2 = kNaN, f3 = kNaN;
        mnbrak(&x1, &x2, &x3, &f1, &f2, &f3, c.f);

        ASSERT_EQ(evaluated.size(), c.abscissae.size());
        for (size_t i = 0; i < evaluated.size(); i++)
            EXPECT_EQ(bits(evaluated[i]), bits(c.abscissae[i]))
                << "evaluation " << i << ": " << evaluated[i] << " expected " << c.abscissae[i];
        const float got[6] = {x1, x2, x3, f1, f2, f3};
        const float want[6] = {c.bracket[0], c.bracket[1], c.bracket[2],
                               c.values[0],  c.values[1],  c.values[2]};
        const char* names[6] = {"x1", "x2", "x3", "f1", "f2", "f3"};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(bits(got[i]), bits(want[i]))
                << names[i] << ": " << got[i] << " expected " << want[i];
    }
}

}  // namespace
