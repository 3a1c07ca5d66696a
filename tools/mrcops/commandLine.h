// The command line beyond what CLI11 does by itself.
#pragma once

#include "common.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace mrcops {

// Refuses an option that the chosen subcommand does not have, naming it,
// before CLI11 sees the line: CLI11 would take "--pixle 3 IN OUT" for a
// stray word and report whatever came of the shifted arguments instead.
// Numbers ("-1", "-.5") are values, and nothing after "--" is an option.
void refuseUnknownOptions(const CLI::App& app, int argc, char** argv);

// Every option of a fixed number of values (png --limits LOW HIGH, ctf
// --astigmatism D1 D2 ANGLE) takes exactly that many wherever it stands:
// CLI11 lets an option that fills a vector go on taking the words after it,
// the files included.  For every subcommand of app, once they are all added.
void takeFixedCounts(CLI::App& app);

// The arguments with every option of a variable number of values (resample
// --pixel X [Y Z], paste --at X Y [Z]) moved to the end, its numbers with
// it: CLI11 would otherwise take the files after "--pixel 2" for the other
// two values.  The option takes the numbers after it up to its most (a file
// named by a number goes after "--").  Positional arguments keep their
// order; "--" and what follows it stay last.
std::vector<std::string> withBoundedValues(const CLI::App& app, int argc, char** argv);

// The subcommand and the options it was given, as a history label shows
// them ("resample --pixel 2"): the file arguments and the options that only
// say how and where files run (--list, --out-dir, --threads, --progress,
// --verbose, --in-place, --memory, --skip-existing) are left out, since each
// result names its own inputs.
std::string commandText(const CLI::App& sub);

// --mode M on a subcommand that writes images (IMOD's -mode): the MRC mode
// of its results, 0, 1, 2, 6 or 12; `mode` stays -1 when it is not given.
// `note` ends the help text.
CLI::Option* addOutputMode(CLI::App* sub, int& mode, const std::string& note = "");

// --angpix A on a subcommand that uses its inputs' pixel size
// (PixelSizeOverride, common.h).
void addPixelSizeOverride(CLI::App* sub, PixelSizeOverride& pixel);

// --2d and --3d on a subcommand that treats stacks and volumes apart: they
// override what ISPG and a .mrcs name say (mrcImageStack.h); `mode` is an
// lmrcImageStackMode, lmrcImageStackAuto when neither is given.
void addStackFlags(CLI::App* sub, int& mode);

}  // namespace mrcops
