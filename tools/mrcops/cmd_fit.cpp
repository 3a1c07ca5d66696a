// mrcops fit [FILE]: straight-line fit of "x y [sigma]" columns.
#include "common.h"
#include "json.h"
#include "subcommands.h"
#include "numerics.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace mrcops {
namespace {

// Reads text columns, fits a straight line through them and prints the coefficients with their
// uncertainties, as aligned text or one JSON object. The subcommand's callback hands the parsed
// options to runFit, which loads the whole input, has readPoints turn it into parallel arrays, and
// passes those to fitCentred. Bad input ends in a Failure before anything is printed, so standard
// output holds a complete result or nothing.
struct FitArgs {
    std::string in = "-";
    bool unweighted = false;
    bool json = false;
};

// The three vectors grow together, one entry per point, so an index means the same point in each.
struct Points {
    // Index 0 is a placeholder: the fit reads points 1..n.  x stays in
    // double until it has been centred.
    std::vector<double> x{0.0};
    std::vector<float> y{0.0f}, sigma{0.0f};
    // Starts true and is cleared by the first two-column line; a single such line makes the whole
    // fit unweighted.
    bool allHaveSigma = true;
};

Points readPoints(std::istream& in, const std::string& name) {
    Points p;
    std::string line;
    int lineNumber = 0;
    while (std::getline(in, line)) {
        // Counted before blank and comment lines are skipped, so messages give the line's place in
        // the input.
        ++lineNumber;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::vector<double> v;
        std::string word;
        while (fields >> word) {
            // Set by strtod to the first character it did not use.
            char* end = nullptr;
            const double d = std::strtod(word.c_str(), &end);
            // The whole word must be consumed: "1.5x" stops at the x and is refused. strtod also
            // accepts "nan" and "inf", and turns 1e999 into infinity, hence the finite test.
            if (end == word.c_str() || *end != '\0' || !std::isfinite(d))
                throw Failure(name + ":" + std::to_string(lineNumber) + ": '" + word + "' is not a number");
            // The fit works in single precision.
            if (std::fabs(d) > FLT_MAX)
                throw Failure(name + ":" + std::to_string(lineNumber) + ": '" + word +
                              "' is beyond single precision");
            v.push_back(d);
        }
        if (v.empty()) continue;
        if (v.size() < 2 || v.size() > 3)
            throw Failure(name + ":" + std::to_string(lineNumber) + ": expected x y [sigma], found " +
                          std::to_string(v.size()) + " columns");
        p.x.push_back(v[0]);
        p.y.push_back(static_cast<float>(v[1]));
        // The 0 keeps sigma in step with x and y; it is never used as a weight, since the next
        // line rules out weighting.
        p.sigma.push_back(v.size() == 3 ? static_cast<float>(v[2]) : 0.0f);
        if (v.size() == 2) p.allHaveSigma = false;
    }
    return p;
}

void runFit(const FitArgs& a) {
    std::istringstream text(readText(a.in, "standard input"));
    const Points p = readPoints(text, a.in == "-" ? "standard input" : a.in);
    // Less the placeholder: four entries are three points, the fewest accepted.
    const int n = static_cast<int>(p.x.size()) - 1;
    if (n < 3) throw Failure("a fit needs at least 3 points, found " + std::to_string(n));
    const bool weighted = p.allHaveSigma && !a.unweighted;
    // Tested on the stored float, so a sigma such as 1e-60, nonzero in the text, has become 0 and
    // is refused here. The number reported counts points, not input lines.
    if (weighted)
        for (int i = 1; i <= n; ++i)
            if (!(p.sigma[i] != 0.0f)) throw Failure("point " + std::to_string(i) + " has sigma 0");
    // x stays in double until fitCentred has centred it (and y with it): the
    // fit's single-precision sums would lose a line far from 0.
    float intercept, slope, sigmaIntercept, sigmaSlope, chiSquare, goodness;
    const int fitted = fitCentred(p.x.data(), p.y.data(), n, p.sigma.data(), weighted ? 1 : 0, &intercept, &slope,
                                  &sigmaIntercept, &sigmaSlope, &chiSquare, &goodness);
    if (fitted == fitCentredNoSpread) throw Failure("all x values are equal: no line can be fitted");
    if (fitted != fitCentredDone) throw Failure("no memory for a fit of " + std::to_string(n) + " points");
    if (a.json) {
        Json o;
        o["points"] = n;
        o["weighted"] = weighted;
        o["intercept"] = jsonFloat(intercept);
        o["slope"] = jsonFloat(slope);
        o["sigmaIntercept"] = jsonFloat(sigmaIntercept);
        o["sigmaSlope"] = jsonFloat(sigmaSlope);
        o["chiSquare"] = jsonFloat(chiSquare);
        o["goodness"] = jsonFloat(goodness);
        std::fputs(jsonLine(o).c_str(), stdout);
        return;
    }
    // Nine significant digits are enough to read a float back exactly.
    std::printf("points          %d (%s)\n", n, weighted ? "weighted" : "unweighted");
    std::printf("intercept       %.9g\n", intercept);
    std::printf("slope           %.9g\n", slope);
    std::printf("sigmaIntercept  %.9g\n", sigmaIntercept);
    std::printf("sigmaSlope      %.9g\n", sigmaSlope);
    std::printf("chiSquare       %.9g\n", chiSquare);
    std::printf("goodness        %.9g\n", goodness);
}

}  // namespace

void addFit(CLI::App& app) {
    // Shared with the callback, because the options write into these fields and the callback reads
    // them after addFit has returned.
    auto a = std::make_shared<FitArgs>();
    CLI::App* sub = app.add_subcommand(
        "fit", "Fit y = a + b x to \"x y [sigma]\" lines (weighted when every line has sigma)");
    sub->add_option("FILE", a->in, "text file, or - for standard input")->capture_default_str();
    sub->add_flag("--unweighted", a->unweighted, "ignore a sigma column");
    sub->add_flag("--json", a->json,
                  "print one JSON object: points, weighted, intercept, slope, sigmaIntercept, sigmaSlope, "
                  "chiSquare, goodness (single-precision values in their shortest form)");
    sub->callback([a] { runFit(*a); });
}

}  // namespace mrcops
