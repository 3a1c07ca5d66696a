// mrcops: runs the library's image operations and numerical utilities on
// MRC files from the command line.
#include "common.h"
#include "subcommands.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    mrcops::installFailureHandler();
    CLI::App app{"mrcops: image operations for electron microscopy on MRC files"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "mrcops " MRCOPS_VERSION_STRING);
    mrcops::addInfo(app);
    mrcops::addPaste(app);
    mrcops::addResample(app);
    mrcops::addArea(app);
    mrcops::addFind(app);
    mrcops::addCtf(app);
    mrcops::addFit(app);
    mrcops::addRandn(app);
    mrcops::addPng(app);
    mrcops::addToIp(app);
    mrcops::addDemo(app);
    try {
        // CLI11 would take an unknown first word for a stray argument and
        // only say that a subcommand is required.
        if (argc > 1 && argv[1][0] != '-' &&
            app.get_subcommands([&](CLI::App* sub) { return sub->check_name(argv[1]); }).empty())
            throw mrcops::Failure(std::string("unknown subcommand '") + argv[1] +
                                  "' (see mrcops --help)");
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // --help, --help-all, --version: CLI11 prints them.
        return app.exit(e);
    } catch (const std::exception& e) {
        // A bad command line (CLI::ParseError), bad input (mrcops::Failure)
        // or anything else that stopped a subcommand.
        std::fprintf(stderr, "mrcops: %s\n", e.what());
        return 2;
    }
    return 0;
}
