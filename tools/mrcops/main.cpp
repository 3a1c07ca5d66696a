// mrcops: runs the library's image operations and numerical utilities on
// MRC files from the command line.
#include "commandLine.h"
#include "common.h"
#include "errorStream.h"
#include "subcommands.h"

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

namespace {

int run(int argc, char** argv) {
    mrcops::installFailureHandler();
    // Named here, so that the usage lines say "mrcops", not the path it was run by.
    CLI::App app{"mrcops: image operations for electron microscopy on MRC files", "mrcops"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "mrcops " MRCOPS_VERSION_STRING);
    app.footer("Each subcommand has its own --help; the manual is mrcops(1).");
    mrcops::addInfo(app);
    mrcops::addHeader(app);
    mrcops::addPaste(app);
    mrcops::addResample(app);
    mrcops::addConvert(app);
    mrcops::addArea(app);
    mrcops::addFind(app);
    mrcops::addCtf(app);
    mrcops::addFit(app);
    mrcops::addRandn(app);
    mrcops::addPng(app);
    mrcops::addToIp(app);
    mrcops::addDemo(app);
    mrcops::takeFixedCounts(app);
    bool verbose = false;
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        sub->add_flag("--verbose", verbose,
                      "also show the library routines' own messages (lmrcImageCalcArea Start, "
                      "Astigmatism N) on standard error");
    // Before any subcommand runs: what its results' history labels say, and
    // whether the routines may speak.
    app.parse_complete_callback([&app, &verbose] {
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        if (!chosen.empty()) mrcops::setHistoryCommand(mrcops::commandText(*chosen.front()));
        if (verbose) mrcops::showRoutineMessages();
    });
    try {
        // CLI11 would take an unknown first word for a stray argument and
        // only say that a subcommand is required.
        if (argc > 1 && argv[1][0] != '-' &&
            app.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); }).empty())
            throw mrcops::Failure(std::string("unknown subcommand '") + argv[1] +
                                  "' (see mrcops --help)");
        mrcops::refuseUnknownOptions(app, argc, argv);
        std::vector<std::string> args = mrcops::withBoundedValues(app, argc, argv);
        std::vector<char*> pointers;
        for (std::string& a : args) pointers.push_back(a.data());
        app.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::Success& e) {
        // --help, --help-all, --version: CLI11 prints them.
        return app.exit(e);
    } catch (const std::bad_alloc&) {
        mrcops::errorLine("mrcops: out of memory");
        return 2;
    } catch (const std::exception& e) {
        // A bad command line (CLI::ParseError), bad input (mrcops::Failure)
        // or anything else that stopped a subcommand.
        mrcops::errorLine(std::string("mrcops: ") + e.what());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mrcops::startErrorStream();
    const int status = run(argc, argv);
    std::fflush(stdout);
    mrcops::finishErrorStream();
    return status;
}
