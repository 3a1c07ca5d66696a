// mrcops: runs the library's image operations and numerical utilities on
// MRC files from the command line.
#include "common.h"

#include <cstdio>
#include <exception>

int main(int argc, char** argv) {
    CLI::App app{"mrcops: image operations for electron microscopy on MRC files"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "mrcops 0.1.0");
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
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "mrcops: %s\n", e.what());
        return 2;
    } catch (const mrcops::Failure& e) {
        std::fprintf(stderr, "mrcops: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mrcops: %s\n", e.what());
        return 2;
    }
    return 0;
}
