// randomNormalGet against a scripted rand(): each case runs in a child
// process forked from this one, which never calls the routine itself, so
// every case starts from the module's start-up state.  The child reports
// each result and the running count of rand() calls; this side compares
// them bit for bit with values worked out by the same double-precision steps.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "numerics.h"
#include "scripted_rand.h"

namespace {

// randomCases lists scripts, method numbers and the draws they should give, and drawFresh plays
// one case and returns what came back. The draws travel through a pipe as raw Draw structs, which
// works because both ends are the same program. boxMuller, polar and twelve work out the expected
// values, and the test at the end compares them with the received ones.
struct Draw {
    double result;
    uint64_t randCalls;  // after this call
};

// Comparing the representation tells -0.0 from 0.0 and lets equal NaNs match, neither of which ==
// does.
uint64_t bits(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// write may take only part of the data, so the loop resumes after the bytes already accepted. An
// error or a zero return gives false.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t k = write(fd, p, size);
        if (k <= 0) return false;
        p += k;
        size -= static_cast<size_t>(k);
    }
    return true;
}

// Runs the methods in a fresh process with rand() scripted.
std::vector<Draw> drawFresh(const std::vector<int>& script, const std::vector<long>& methods) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        // This also sets the call count back to zero, so it must come before the first draw.
        scriptedRandSet(script.data(), script.size());
        for (long m : methods) {
            // Braced initialisers are evaluated left to right, so the count is read after the draw
            // and includes its rand() calls.
            const Draw d{randomNormalGet(m), scriptedRandCalls()};
            if (!writeAll(fds[1], &d, sizeof d)) _exit(2);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the parent, so the test
        // program's own output is not written twice.
        _exit(0);
    }
    // The parent must give up its copy of the write end, or read would wait forever instead of
    // seeing the end of the pipe when the child exits.
    close(fds[1]);
    std::vector<Draw> draws;
    Draw d;
    while (read(fds[0], &d, sizeof d) == static_cast<ssize_t>(sizeof d)) draws.push_back(d);
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "child ended with status " << status << " (3: more rand() calls than scripted)";
    return draws;
}

// The deviates worked out by the documented steps.
double uniform(int v) { return static_cast<double>(v) * 0x1p-31; }

struct Pair {
    double first, second;
};
// Taking the log of 1 - U keeps its argument above zero: v1 = 0 gives log 1 and a zero radius, v1
// = 2^31 - 1 gives log 2^-31 and a radius of about 6.56.
Pair boxMuller(int v1, int v2) {
    const double t = std::sqrt(-2.0 * std::log(1.0 - uniform(v1)));
    const double u = uniform(v2) * 6.283185307179586;
    return {std::cos(u) * t, std::sin(u) * t};
}
// Does no rejection itself, so callers pass only pairs with 0 < s <= 1. For 3 * 2^29 and 2^29 the
// uniforms are 0.75 and 0.25, so r1 = 0.5, r2 = -0.5 and s = 0.5.
Pair polar(int v1, int v2) {
    const double r1 = 2.0 * uniform(v1) - 1.0, r2 = 2.0 * uniform(v2) - 1.0;
    const double s = r1 * r1 + r2 * r2;
    const double scale = std::sqrt((-2.0 * std::log(s)) / s);
    return {r1 * scale, r2 * scale};
}
// Needs at least twelve values. Each term is a multiple of 2^-31 and the sum stays below 12, so a
// double holds it exactly and rounding plays no part.
double twelve(const std::vector<int>& v) {
    double sum = 0.0;
    for (size_t i = 0; i < 12; i++) sum += uniform(v[i]);
    return sum + -6.0;
}

constexpr int kMax = INT_MAX;  // 2^31 - 1
constexpr int k29 = 1 << 29, k30 = 1 << 30;

// methods and expected run in parallel, one entry per call. The script holds the rand() values for
// the whole case, not for one call.
struct RandomCase {
    std::string name;
    std::vector<int> script;
    std::vector<long> methods;
    std::vector<Draw> expected;
};

std::vector<RandomCase> randomCases() {
    std::vector<RandomCase> cases;
    const std::vector<int> zeros(12, 0), maxima(12, kMax);
    const std::vector<int> mixed = {5,     kMax,  123456789, 1, k30,  987654321,
                                    77777, 31415, 2718281,   0, k29, 1999999999};

    // Only the whole values 0, 1 and 2 select a method.
    cases.push_back({"other methods on a fresh state",
                     {},
                     {3, -1, (1L << 32) + 1, 1L << 32, (1L << 33) + 2, LONG_MIN, LONG_MAX},
                     std::vector<Draw>(7, Draw{0.0, 0})});
    cases.push_back({"method 0, all zeros", zeros, {0}, {{-6.0, 12}}});
    cases.push_back({"method 0, all 2^31 - 1", maxima, {0}, {{6.0 - 12.0 * 0x1p-31, 12}}});
    {
        // 1L << 32 would become 0 if cut to 32 bits and so select method 0. The count staying at
        // 12 shows that no new draw took place.
        const double v = twelve(mixed);
        cases.push_back({"other methods repeat the last result",
                         mixed,
                         {0, 3, -7, 1L << 32},
                         {{v, 12}, {v, 12}, {v, 12}, {v, 12}}});
    }
    {
        const Pair p = boxMuller(123456789, 987654321), q = boxMuller(k30, 3 * k29);
        cases.push_back({"Box-Muller pairs",
                         {123456789, 987654321, k30, 3 * k29},
                         {1, 1, 1, 1},
                         {{p.first, 2}, {p.second, 2}, {q.first, 4}, {q.second, 4}}});
        // The radius is sqrt(-2 * 0), which is -0.0, so the expected values come from z rather
        // than from a literal 0.0 that would differ in its sign bit.
        const Pair z = boxMuller(0, 12345);
        EXPECT_EQ(z.first, 0.0);
        EXPECT_EQ(z.second, 0.0);
        cases.push_back({"Box-Muller with U1 = 0", {0, 12345}, {1, 1}, {{z.first, 2}, {z.second, 2}}});
        const Pair top = boxMuller(kMax, kMax);
        EXPECT_TRUE(std::isfinite(top.first));
        cases.push_back({"Box-Muller with 2^31 - 1", {kMax, kMax}, {1, 1},
                         {{top.first, 2}, {top.second, 2}}});
    }
    {
        // (0, 0) has s = 0 and is drawn again; (0.5, -0.5) gives +-sqrt(ln 2).
        const Pair p = polar(3 * k29, k29);
        // Ties the helper to the closed form: with s = 0.5 the scale is sqrt(4 ln 2), and half of
        // that is sqrt(ln 2).
        EXPECT_NEAR(p.first, std::sqrt(std::log(2.0)), 1e-15);
        EXPECT_NEAR(p.second, -std::sqrt(std::log(2.0)), 1e-15);
        cases.push_back({"polar rejects the origin",
                         {k30, k30, 3 * k29, k29},
                         {2, 2},
                         {{p.first, 4}, {p.second, 4}}});
        // (0.875, 0.875) lies outside the unit circle, s = 49/32.
        cases.push_back({"polar rejects s > 1",
                         {15 << 27, 15 << 27, 3 * k29, k29},
                         {2, 2},
                         {{p.first, 4}, {p.second, 4}}});
        // (-1, 0) lies on the circle, s = 1: accepted, both deviates 0.
        const Pair unit = polar(0, k30);
        // EXPECT_EQ ignores the sign of zero, but the case below does not: here the first deviate
        // is 0.0 and the second -0.0.
        EXPECT_EQ(unit.first, 0.0);
        EXPECT_EQ(unit.second, 0.0);
        cases.push_back({"polar accepts s = 1", {0, k30}, {2, 2},
                         {{unit.first, 2}, {unit.second, 2}}});
        const Pair q = polar(123456789, 987654321);
        cases.push_back({"polar pairs",
                         {3 * k29, k29, 123456789, 987654321},
                         {2, 2, 2, 2},
                         {{p.first, 2}, {p.second, 2}, {q.first, 4}, {q.second, 4}}});
    }
    {
        // One pending flag: the other method hands out its own (stale or zero)
        // second deviate and clears it; the pending deviate is lost.
        const Pair bm = boxMuller(123456789, 987654321), pl = polar(3 * k29, k29);
        // The second call finds the flag set and returns method 2's own second deviate, still 0.0,
        // without calling rand(). Only the third call draws a polar pair.
        cases.push_back({"method 2 while a method-1 pair is pending",
                         {123456789, 987654321, 3 * k29, k29},
                         {1, 2, 2, 2},
                         {{bm.first, 2}, {0.0, 2}, {pl.first, 4}, {pl.second, 4}}});
        cases.push_back({"method 1 while a method-2 pair is pending",
                         {3 * k29, k29, 123456789, 987654321},
                         {2, 1, 1, 1},
                         {{pl.first, 2}, {0.0, 2}, {bm.first, 4}, {bm.second, 4}}});
        const Pair bm2 = boxMuller(k30, k29);
        // The fourth call returns pl.second again, although the second call already handed it out,
        // and clears the flag. The last call therefore draws a new pair, and bm.second is never
        // seen.
        cases.push_back({"stale deviates of the other method",
                         {3 * k29, k29, 123456789, 987654321, k30, k29},
                         {2, 2, 1, 2, 1},
                         {{pl.first, 2}, {pl.second, 2}, {bm.first, 4}, {pl.second, 4},
                          {bm2.first, 6}}});
    }
    {
        // A pending second deviate survives method 0 and other methods.
        std::vector<int> script = {123456789, 987654321};
        // The script has exactly 2 + 12 values, so the last call must return the stored deviate:
        // drawing another pair would run past the end and stop the child.
        script.insert(script.end(), mixed.begin(), mixed.end());
        const Pair bm = boxMuller(123456789, 987654321);
        const double v = twelve(mixed);
        cases.push_back({"pending deviate survives other calls",
                         script,
                         {1, 0, 5, 1},
                         {{bm.first, 2}, {v, 14}, {v, 14}, {bm.second, 14}}});
    }
    return cases;
}

TEST(RandomNormalScripted, EachCaseFromAFreshState) {
    for (const RandomCase& c : randomCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<Draw> got = drawFresh(c.script, c.methods);
        // A child that stops early sends fewer draws. Checking the size first keeps the loop from
        // indexing past either vector.
        ASSERT_EQ(got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(bits(got[i].result), bits(c.expected[i].result))
                << "call " << i << " (method " << c.methods[i] << "): " << got[i].result
                << " expected " << c.expected[i].result;
            // Checked apart from the value, since a call could return the right deviate and still
            // use up too many or too few random numbers.
            EXPECT_EQ(got[i].randCalls, c.expected[i].randCalls) << "call " << i;
        }
    }
}

}  // namespace
