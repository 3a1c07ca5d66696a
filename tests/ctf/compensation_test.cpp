// lmrcImageCTFCompensation against the recording image core and a scripted
// weight function: which coefficients it visits and in what order, what it
// asks the weight functions, the window, the values written back, and the
// refusal of unsupported modes and of transforms beyond its counters.
#include "failure_recorder.h"
#include "recording_core.h"
#include "scripted_weight.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using rec::Op;

mrcImage makeTransform(int nx, int ny, int nz = 1, float lx = 1.0f, float ly = 1.0f) {
    mrcImage image = rec::makeImage(nx, ny, nz, mrcComplexFloatFT);
    image.Header.Cont.Length.x = lx;
    image.Header.Cont.Length.y = ly;
    image.Header.Cont.Length.z = 1.0f;
    return image;
}

ctfInfo makeCtf() {
    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    return ctf;
}

// Coefficient values no float can hold, distinct per position and part, so a
// product formed in single precision or with the wrong part shows.
double scriptedValue(float x, float y, int part) {
    return part == 0 ? 0.1 + x + 16.0 * y : -0.3 + 3.0 * x - 7.0 * y;
}

class Compensation : public ::testing::Test {
protected:
    void SetUp() override {
        rec::reset();
        weights::reset();
        rec::setReader([](const mrcImage*, float x, float y, float, int part, int) {
            return scriptedValue(x, y, part);
        });
    }
    void TearDown() override {
        rec::reset();
        weights::reset();
    }
};

struct Visit {
    float x, y;
    double re, im;            // as read
    double setRe, setIm;      // as written
};

// Splits the core log into coefficients, checking on the way that each one is
// get part 0, get part 1, set part 0, set part 1 at one position of section 0
// with sampling method 0.
std::vector<Visit> visitsOf(const mrcImage* image) {
    const std::vector<rec::Call>& calls = rec::calls();
    EXPECT_EQ(calls.size() % 4, 0u);
    std::vector<Visit> visits;
    for (size_t i = 0; i + 3 < calls.size(); i += 4) {
        const rec::Call* c = &calls[i];
        const Op ops[4] = {Op::Get, Op::Get, Op::Set, Op::Set};
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(c[k].op, ops[k]) << "call " << i + k;
            EXPECT_EQ(c[k].image, image) << "call " << i + k;
            EXPECT_EQ(c[k].part, k % 2) << "call " << i + k;
            EXPECT_EQ(c[k].x, c[0].x) << "call " << i + k;
            EXPECT_EQ(c[k].y, c[0].y) << "call " << i + k;
            EXPECT_EQ(c[k].z, 0.0f) << "call " << i + k;
        }
        EXPECT_EQ(c[0].how, 0);
        EXPECT_EQ(c[1].how, 0);
        visits.push_back(Visit{c[0].x, c[0].y, c[0].value, c[1].value, c[2].value, c[3].value});
    }
    return visits;
}

// The weight the window leaves, worked out independently of the routine:
// it reaches zero at CutHigh.
float expectedWindowed(float R, float low, float high, float weight) {
    if (low < R && R < high) {
        const float t = (R - low) / (high - low);
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * 3.141592653589793) + 1.0) * 0.5);
    }
    return R >= high ? 0.0f : weight;
}

// Radius of (X, Y) with steps 1/8: the squares and their sum are exact in
// float, so this is the single-precision root the routine must form.
float radiusEighths(float x, float y) { return std::sqrt((x * x + y * y) / 64.0f); }

TEST_F(Compensation, VisitsTwelveCoefficientsOfFourByFourInOrder) {
    mrcImage image = makeTransform(4, 4);
    ctfInfo ctf = makeCtf();
    weights::setScript([](const weights::Call&) {
        return 0.5f + 0.1f * static_cast<float>(weights::calls().size());
    });
    lmrcImageCTFCompensation(&image, &ctf, 3);

    const std::vector<Visit> visits = visitsOf(&image);
    const std::vector<weights::Call>& w = weights::calls();
    ASSERT_EQ(visits.size(), 12u);
    ASSERT_EQ(w.size(), 12u);
    for (size_t k = 0; k < 12; ++k) {
        SCOPED_TRACE(k);
        const float X = static_cast<float>(k % 3);
        const float Y = -2.0f + static_cast<float>(k / 3);
        EXPECT_EQ(visits[k].x, X);
        EXPECT_EQ(visits[k].y, Y);
        EXPECT_EQ(visits[k].re, scriptedValue(X, Y, 0));
        EXPECT_EQ(visits[k].im, scriptedValue(X, Y, 1));
        // The float weight widened, the products in double.
        const double weight = w[k].returned;
        EXPECT_EQ(visits[k].setRe, visits[k].re * weight);
        EXPECT_EQ(visits[k].setIm, weight * visits[k].im);

        EXPECT_FALSE(w[k].twoD);
        EXPECT_EQ(w[k].ctf, &ctf);
        EXPECT_EQ(w[k].mode, 3);
        EXPECT_EQ(w[k].R, std::sqrt((X * X + Y * Y) / 16.0f));
        // The weight is asked for before the coefficient is read.
        EXPECT_EQ(w[k].coreCallsBefore, 4 * k);
    }
    EXPECT_EQ(w[0].R, 0.5f);              // (0, -2)
    EXPECT_EQ(w[6].R, 0.0f);              // (0, 0)
    EXPECT_EQ(w[2].R, std::sqrt(0.5f));   // (2, -2)
}

struct SizeCase {
    int nx, ny, nz;
    std::vector<float> xs, ys;
};

// Every stored row once, at its own whole frequency: -(N.y/2) up to
// N.y - N.y/2 - 1, the odd sizes' extra row on the positive side.
TEST_F(Compensation, VisitsHalfPlaneRowsAndColumnsOfSectionZero) {
    const SizeCase cases[] = {
        {4, 4, 1, {0, 1, 2}, {-2, -1, 0, 1}},
        {5, 5, 1, {0, 1, 2}, {-2, -1, 0, 1, 2}},
        {5, 4, 1, {0, 1, 2}, {-2, -1, 0, 1}},
        {4, 5, 1, {0, 1, 2}, {-2, -1, 0, 1, 2}},
        {6, 2, 3, {0, 1, 2, 3}, {-1, 0}},
        {1, 1, 1, {0}, {0}},
        {2, 3, 1, {0, 1}, {-1, 0, 1}},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nx << "x" << c.ny << "x" << c.nz);
        rec::reset();
        weights::reset();
        mrcImage image = makeTransform(c.nx, c.ny, c.nz);
        ctfInfo ctf = makeCtf();
        lmrcImageCTFCompensation(&image, &ctf, 0);

        const std::vector<Visit> visits = visitsOf(&image);
        ASSERT_EQ(visits.size(), c.xs.size() * c.ys.size());
        EXPECT_EQ(weights::calls().size(), visits.size());
        size_t k = 0;
        for (float y : c.ys)
            for (float x : c.xs) {
                EXPECT_EQ(visits[k].x, x) << k;
                EXPECT_EQ(visits[k].y, y) << k;
                ++k;
            }
    }
}

TEST_F(Compensation, PassesEveryAcceptedModeUnchanged) {
    for (long mode = 0; mode <= 9; ++mode) {
        for (int astigmatism : {0, 1}) {
            weights::reset();
            mrcImage image = makeTransform(2, 2);
            ctfInfo ctf = makeCtf();
            ctf.mode = 5;
            ctf.flagAstigmatism = astigmatism;
            lmrcImageCTFCompensation(&image, &ctf, mode);
            ASSERT_EQ(weights::calls().size(), 4u);
            for (const weights::Call& call : weights::calls()) EXPECT_EQ(call.mode, mode) << astigmatism;
        }
    }
}

// Steps, components and radius in single precision from float sizes, the
// 1-D function asked with R or (with astigmatism) only the 2-D one with the
// components; the window acts on R either way.  Pixel sizes 0.7 and 1.3 make
// the rounding of every step show.
TEST_F(Compensation, FrequenciesInSinglePrecisionAndWindowOnRadius) {
    const float dX = 1.0f / (6.0f * 0.7f);
    const float dY = 1.0f / (5.0f * 1.3f);
    for (int32_t astigmatism : {0, 1}) {
        SCOPED_TRACE(astigmatism);
        rec::reset();
        weights::reset();
        rec::setReader([](const mrcImage*, float x, float y, float, int part, int) {
            return scriptedValue(x, y, part);
        });
        weights::setScript([](const weights::Call& c) { return 0.25f + c.R + c.X - c.Y; });
        mrcImage image = makeTransform(6, 5, 1, 0.7f, 1.3f);
        ctfInfo ctf = makeCtf();
        ctf.flagAstigmatism = astigmatism;
        ctf.flagWin = 1;
        ctf.CutLow = 0.2f;
        ctf.CutHigh = 0.45f;
        lmrcImageCTFCompensation(&image, &ctf, 9);

        const std::vector<Visit> visits = visitsOf(&image);
        const std::vector<weights::Call>& w = weights::calls();
        ASSERT_EQ(visits.size(), 20u);
        ASSERT_EQ(w.size(), 20u);
        int tapered = 0, zeroed = 0, roundingShows = 0;
        for (size_t k = 0; k < visits.size(); ++k) {
            SCOPED_TRACE(k);
            const float fx = visits[k].x * dX, fy = visits[k].y * dY;
            const float R = std::sqrt(fx * fx + fy * fy);
            EXPECT_EQ(w[k].twoD, astigmatism != 0);
            if (astigmatism != 0) {
                EXPECT_EQ(w[k].X, fx);
                EXPECT_EQ(w[k].Y, fy);
            } else {
                EXPECT_EQ(w[k].R, R);
            }
            EXPECT_EQ(w[k].mode, 9);
            const float weight = expectedWindowed(R, ctf.CutLow, ctf.CutHigh, w[k].returned);
            EXPECT_EQ(visits[k].setRe, visits[k].re * static_cast<double>(weight));
            EXPECT_EQ(visits[k].setIm, static_cast<double>(weight) * visits[k].im);
            tapered += ctf.CutLow < R && R < ctf.CutHigh;
            zeroed += R > ctf.CutHigh;
            const double exact = std::sqrt(static_cast<double>(fx) * fx + static_cast<double>(fy) * fy);
            roundingShows += static_cast<float>(exact) != R;
        }
        // The fixture reaches all three regions of the window, and a radius
        // formed in double would differ somewhere.
        EXPECT_GT(tapered, 0);
        EXPECT_GT(zeroed, 0);
        EXPECT_LT(tapered + zeroed, 20);
        EXPECT_GT(roundingShows, 0);
    }
}

// N 8 x 8 with steps 1/8, CutLow 0.25, CutHigh 0.5: the four landmark
// coefficients, then every coefficient against the window.
TEST_F(Compensation, WindowTapersBetweenCutLowAndCutHigh) {
    struct Landmark {
        float x, y, weight;
    };
    const Landmark landmarks[] = {
        {2, 0, 1.0f},  // R = CutLow: untouched
        {3, 0, 0.5f},  // midway
        {4, 0, 0.0f},  // R = CutHigh exactly: where the window reaches zero
        {4, 1, 0.0f},  // just beyond CutHigh
    };
    for (float returned : {1.0f, 2.0f, 0.7f}) {
        SCOPED_TRACE(returned);
        rec::reset();
        weights::reset();
        rec::setReader([](const mrcImage*, float x, float y, float, int part, int) {
            return scriptedValue(x, y, part);
        });
        weights::setScript([returned](const weights::Call&) { return returned; });
        mrcImage image = makeTransform(8, 8);
        ctfInfo ctf = makeCtf();
        ctf.flagWin = 1;
        ctf.CutLow = 0.25f;
        ctf.CutHigh = 0.5f;
        lmrcImageCTFCompensation(&image, &ctf, 1);

        const std::vector<Visit> visits = visitsOf(&image);
        ASSERT_EQ(visits.size(), 40u);
        for (const Visit& v : visits) {
            SCOPED_TRACE(testing::Message() << "(" << v.x << ", " << v.y << ")");
            const float weight = expectedWindowed(radiusEighths(v.x, v.y), 0.25f, 0.5f, returned);
            EXPECT_EQ(v.setRe, v.re * static_cast<double>(weight));
            EXPECT_EQ(v.setIm, static_cast<double>(weight) * v.im);
            for (const Landmark& m : landmarks) {
                if (v.x != m.x || v.y != m.y) continue;
                const double expected = static_cast<double>(m.weight * returned);
                EXPECT_EQ(v.setRe, v.re * expected);
                EXPECT_EQ(v.setIm, expected * v.im);
            }
        }
    }
}

// With CutLow >= CutHigh nothing lies strictly between: from CutHigh on is
// zeroed, the rest keeps its weight.  With flagWin 0 the cuts do nothing.
TEST_F(Compensation, DegenerateOrDisabledWindowOnlyCutsOrKeeps) {
    struct WindowCase {
        long flagWin;
        float low, high;
    };
    const WindowCase cases[] = {{1, 0.5f, 0.25f}, {1, 0.25f, 0.25f}, {0, 0.1f, 0.2f}, {0, 0.5f, 0.25f}};
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flagWin << " " << c.low << " " << c.high);
        rec::reset();
        weights::reset();
        rec::setReader([](const mrcImage*, float x, float y, float, int part, int) {
            return scriptedValue(x, y, part);
        });
        weights::setScript([](const weights::Call&) { return 0.7f; });
        mrcImage image = makeTransform(8, 8);
        ctfInfo ctf = makeCtf();
        ctf.flagWin = c.flagWin;
        ctf.CutLow = c.low;
        ctf.CutHigh = c.high;
        lmrcImageCTFCompensation(&image, &ctf, 0);

        const std::vector<Visit> visits = visitsOf(&image);
        ASSERT_EQ(visits.size(), 40u);
        int zeroed = 0;
        for (const Visit& v : visits) {
            const bool cut = c.flagWin != 0 && radiusEighths(v.x, v.y) >= c.high;
            const double weight = cut ? 0.0 : static_cast<double>(0.7f);
            EXPECT_EQ(v.setRe, v.re * weight) << v.x << ", " << v.y;
            EXPECT_EQ(v.setIm, weight * v.im) << v.x << ", " << v.y;
            zeroed += cut;
        }
        if (c.flagWin != 0) {
            EXPECT_GT(zeroed, 0);
        }
    }
}

TEST_F(Compensation, SetsCtfModeToOneAlsoWithoutRows) {
    struct ModeCase {
        int nx, ny;
        size_t coefficients;
    };
    for (const ModeCase& c : {ModeCase{4, 0, 0}, ModeCase{0, 0, 0}, ModeCase{4, 4, 12}}) {
        rec::reset();
        weights::reset();
        mrcImage image = makeTransform(c.nx, c.ny);
        ctfInfo ctf = makeCtf();
        ctf.mode = -5;
        lmrcImageCTFCompensation(&image, &ctf, 2);
        EXPECT_EQ(ctf.mode, 1) << c.nx << "x" << c.ny;
        EXPECT_EQ(rec::calls().size(), 4 * c.coefficients);
        EXPECT_EQ(weights::calls().size(), c.coefficients);
    }
}

struct ChildOutcome {
    int status;          // exit status, or -1 if the child did not exit
    std::string stderrText;
};

// Runs body in a child process whose standard error is captured; the child
// exits 0 if body returns.
ChildOutcome runInChild(const std::function<void()>& body) {
    std::fflush(stdout);
    std::fflush(stderr);
    int fds[2];
    if (pipe(fds) != 0) return {-2, "pipe failed"};
    const pid_t pid = fork();
    if (pid < 0) return {-2, "fork failed"};
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDERR_FILENO);
        close(fds[1]);
        body();
        std::fflush(stderr);
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

TEST_F(Compensation, AcceptsZeroToNineAndRefusesOthersWithExitStatusOne) {
    struct ModeCase {
        long mode;
        int32_t astigmatism;
        int status;
        const char* stderrText;
    };
    const ModeCase cases[] = {
        {10, 0, 1, "Astigmatism 0\nNot supported mode : 10 in lmrcImageCTFCompensation \n"},
        {-1, 3, 1, "Astigmatism 3\nNot supported mode : -1 in lmrcImageCTFCompensation \n"},
        {0, 0, 0, "Astigmatism 0\n"},
        {9, -2, 0, "Astigmatism -2\n"},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.mode);
        const ChildOutcome outcome = runInChild([&c] {
            // A refused call must reach neither the core nor the weights:
            // anything they do would show on standard error.
            mrcImage image = makeTransform(4, c.status == 0 ? 0 : 4);
            rec::setReader([](const mrcImage*, float, float, float, int, int) {
                std::fputs("core read\n", stderr);
                return 0.0;
            });
            weights::setScript([](const weights::Call&) {
                std::fputs("weight asked\n", stderr);
                return 1.0f;
            });
            ctfInfo ctf = makeCtf();
            ctf.flagAstigmatism = c.astigmatism;
            lmrcImageCTFCompensation(&image, &ctf, c.mode);
        });
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.stderrText, c.stderrText);
    }
}

// Under a host's handler that returns, a refused call changes neither the
// image nor ctf->mode and asks the core and the weights nothing.  A long
// axis the loops never reach (no rows) is no refusal.  2^25 = 33554432.
TEST_F(Compensation, RefusalsUnderAHostHandlerChangeNothing) {
    struct RefusalCase {
        const char* name;
        int nx, ny;
        long mode;
        const char* line;  // nullptr: accepted
    };
    const RefusalCase cases[] = {
        {"mode 10", 4, 4, 10, "Not supported mode : 10 in lmrcImageCTFCompensation "},
        {"mode -1", 4, 4, -1, "Not supported mode : -1 in lmrcImageCTFCompensation "},
        {"columns up to 2^24", 33554432, 1, 0,
         "lmrcImageCTFCompensation: cannot visit every coefficient of a 33554432 x 1 transform: float "
         "counters step through at most 16777216 frequencies per axis"},
        {"rows up to 2^24 + 1", -2, 33554433, 0,
         "lmrcImageCTFCompensation: cannot visit every coefficient of a -2 x 33554433 transform: float "
         "counters step through at most 16777216 frequencies per axis"},
        {"rows -2^24 .. 2^24 - 1 without columns", -2, 33554432, 0, nullptr},
        {"long columns without rows", 33554432, 0, 0, nullptr},
        {"the last column below 2^24", 33554431, 0, 0, nullptr},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        rec::reset();
        weights::reset();
        rec::FailureRecorder failures;
        mrcImage image = makeTransform(c.nx, c.ny);
        const mrcImage before = image;
        ctfInfo ctf = makeCtf();
        ctf.mode = -5;
        lmrcImageCTFCompensation(&image, &ctf, c.mode);
        EXPECT_TRUE(rec::calls().empty());
        EXPECT_TRUE(weights::calls().empty());
        EXPECT_EQ(std::memcmp(&image, &before, sizeof image), 0);
        if (c.line != nullptr) {
            EXPECT_EQ(failures.lines(), std::vector<std::string>{c.line});
            EXPECT_EQ(ctf.mode, -5);
        } else {
            EXPECT_TRUE(failures.lines().empty());
            EXPECT_EQ(ctf.mode, 1);
        }
    }
}

TEST_F(Compensation, TransformBeyondTheCountersEndsTheProcessWithStatusOne) {
    const ChildOutcome outcome = runInChild([] {
        mrcImage image = makeTransform(33554432, 1);
        ctfInfo ctf = makeCtf();
        lmrcImageCTFCompensation(&image, &ctf, 0);
    });
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.stderrText,
              "Astigmatism 0\nlmrcImageCTFCompensation: cannot visit every coefficient of a 33554432 x 1 "
              "transform: float counters step through at most 16777216 frequencies per axis\n");
}

}  // namespace
