// mrcops randn N: normal deviates by a chosen method.
#include "common.h"
#include "subcommands.h"
#include "numerics.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace mrcops {
namespace {

struct RandnArgs {
    long count = 0;
    std::string method = "polar";
    long seed = -1;
};

long methodCode(const std::string& name) {
    if (name == "sum12" || name == "0") return 0;
    if (name == "box-muller" || name == "1") return 1;
    if (name == "polar" || name == "2") return 2;
    throw Failure("unknown method '" + name + "' (expected sum12, box-muller or polar)");
}

void runRandn(const RandnArgs& a) {
    const long method = methodCode(a.method);
    if (a.count < 0) throw Failure("the count must not be negative");
    if (a.seed >= 0) std::srand(static_cast<unsigned>(a.seed));
    for (long i = 0; i < a.count; ++i) std::printf("%.17g\n", randomNormalGet(method));
}

}  // namespace

void addRandn(CLI::App& app) {
    auto a = std::make_shared<RandnArgs>();
    CLI::App* sub = app.add_subcommand("randn", "Print N standard normal deviates");
    sub->add_option("N", a->count, "how many")->required();
    sub->add_option("--method", a->method, "sum12, box-muller or polar")->capture_default_str();
    sub->add_option("--seed", a->seed, "seed of the generator (default: its own start)")
        ->check(CLI::Range(0L, 4294967295L));
    sub->callback([a] { runRandn(*a); });
}

}  // namespace mrcops
