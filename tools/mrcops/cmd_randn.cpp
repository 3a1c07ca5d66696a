// mrcops randn N: normal deviates by a chosen method.
#include "common.h"
#include "subcommands.h"
#include "numerics.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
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
    // The deviates come from rand(); without a seed of the user's, each run
    // starts it from the system's entropy.
    std::srand(a.seed >= 0 ? static_cast<unsigned>(a.seed) : std::random_device{}());
    for (long i = 0; i < a.count; ++i) std::printf("%.17g\n", randomNormalGet(method));
}

}  // namespace

void addRandn(CLI::App& app) {
    auto a = std::make_shared<RandnArgs>();
    CLI::App* sub = app.add_subcommand("randn", "Print N standard normal deviates");
    sub->add_option("N", a->count, "how many")->required();
    sub->add_option("--method", a->method, "sum12, box-muller or polar")->capture_default_str();
    sub->add_option("--seed", a->seed,
                    "seed of the generator, for draws that repeat (default: one from the system's "
                    "entropy, new on every run)")
        ->check(CLI::Range(0L, 4294967295L));
    sub->callback([a] { runRandn(*a); });
}

}  // namespace mrcops
