/*
 * Prepares the command line for CLI11, names the given options for history labels and adds options
 * that several subcommands share. Two functions scan the raw argument words, one refusing unknown
 * options and the other reordering the words, and both look the options up in the subcommand named
 * by the first argument. Fixed value counts are set on the option objects instead, so the
 * subcommands must be registered beforehand. The history text reads parsed counts and results, so
 * it is meaningful only after parsing.
 */
#include "commandLine.h"

#include "common.h"

#include "mrcImageStack.h"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace mrcops {
namespace {

// The whole word must be consumed by strtod, so "2", "-.5" and "1e3" pass while "2.mrc" and an
// empty word do not. Words such as "inf" and "nan" pass too.
bool isNumber(const std::string& word) {
    char* end = nullptr;
    std::strtod(word.c_str(), &end);
    return end != word.c_str() && *end == '\0';
}

// Only the first argument can name the subcommand. The filter that accepts everything makes CLI11
// list the registered subcommands; without one it would list those already parsed, of which there
// are none before parsing.
const CLI::App* chosenSubcommand(const CLI::App& app, int argc, char** argv) {
    if (argc < 2 || argv[1][0] == '-') return nullptr;
    for (const CLI::App* candidate : app.get_subcommands([](const CLI::App*) { return true; }))
        if (candidate->check_name(argv[1])) return candidate;
    return nullptr;
}

// A lone "-" is a plain word here, but "--" does count as an option, so callers test for it first.
bool looksLikeOption(const std::string& word) { return word.size() >= 2 && word[0] == '-' && !isNumber(word); }

}  // namespace

// For "resample --pixel 2 a.mrc b.mrc" the files go to head and "--pixel 2" to moved, which gives
// "resample a.mrc b.mrc --pixel 2".
std::vector<std::string> withBoundedValues(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> head(argv, argv + std::min(argc, 2)), moved, rest;
    const CLI::App* sub = chosenSubcommand(app, argc, argv);
    int i = 2;
    for (; sub != nullptr && i < argc; ++i) {
        const std::string word = argv[i];
        // Leaving i at "--" lets the last loop copy it and everything after it unchanged.
        if (word == "--") break;
        const size_t equals = word.find('=');
        const CLI::Option* opt = looksLikeOption(word) ? sub->get_option_no_throw(word.substr(0, equals)) : nullptr;
        // Flags and options with a fixed count have equal bounds and stay where they are, their
        // values following as ordinary words.
        if (opt == nullptr || opt->get_expected_min() >= opt->get_expected_max()) {
            head.push_back(word);
            continue;
        }
        moved.push_back(word);
        int taken = equals == std::string::npos ? 0 : 1;  // --pixel=2 holds its first value
        for (; taken < opt->get_expected_max() && i + 1 < argc && isNumber(argv[i + 1]); ++taken)
            moved.push_back(argv[++i]);
    }
    // Without a recognised subcommand the loop above never ran, so this copies every argument from
    // the third on and the order is unchanged.
    for (; i < argc; ++i) rest.push_back(argv[i]);
    head.insert(head.end(), moved.begin(), moved.end());
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
}

void takeFixedCounts(CLI::App& app) {
    // Options with a variable count are skipped here; withBoundedValues deals with those.
    for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; }))
        for (CLI::Option* opt : sub->get_options([](CLI::Option* o) { return !o->get_positional(); }))
            if (opt->get_expected_min() == opt->get_expected_max() && opt->get_expected_max() > 1)
                opt->allow_extra_args(false);
}

void refuseUnknownOptions(const CLI::App& app, int argc, char** argv) {
    const CLI::App* sub = chosenSubcommand(app, argc, argv);
    if (sub == nullptr) return;
    for (int i = 2; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") return;
        if (!looksLikeOption(word)) continue;
        const std::string name = word.substr(0, word.find('='));
        // Options of the main program are accepted after the subcommand as well.
        if (sub->get_option_no_throw(name) == nullptr && app.get_option_no_throw(name) == nullptr)
            throw Failure("unknown option '" + name + "' for " + sub->get_name() + " (see mrcops " +
                          sub->get_name() + " --help)");
    }
}

std::string commandText(const CLI::App& sub) {
    static const std::set<std::string> runOptions = {"help",     "list",    "out-dir",  "threads",       "progress",
                                                     "verbose",  "in-place", "memory", "skip-existing"};
    std::string text = sub.get_name();
    for (const CLI::Option* opt : sub.get_options()) {
        // An option is matched against the list by its first long name, so one with only a short
        // name never appears in the text.
        if (opt->get_lnames().empty() || runOptions.count(opt->get_lnames()[0]) || opt->count() == 0) continue;
        text += " --" + opt->get_lnames()[0];
        if (opt->get_expected_max() == 0) continue;  // a flag: its name says it all
        for (const std::string& value : opt->results()) text += " " + value;
    }
    return text;
}

CLI::Option* addOutputMode(CLI::App* sub, int& mode, const std::string& note) {
    return sub
        ->add_option("--mode", mode,
                     "write the result in MRC mode M: 0 8-bit signed, 1 16-bit signed, 2 32-bit float, 6 16-bit "
                     "unsigned, 12 16-bit half float (rounded to nearest; values beyond the mode's range are "
                     "clipped and counted on standard error); default: the subcommand's own" + note)
        ->type_name("M")
        ->check(CLI::IsMember({0, 1, 2, 6, 12}));
}

void addPixelSizeOverride(CLI::App* sub, PixelSizeOverride& pixel) {
    // The callback holds a reference, so pixel must outlive the parse.
    sub->add_option_function<float>(
           "--angpix",
           [&pixel](const float& value) {
               pixel.angpix = value;
               pixel.given = true;
           },
                    "the pixel size in Angstrom (0.01 to 100000) on every axis, used instead of the header's "
                    "(for a file without one: mrcops header FILE --set-pixel A writes it in)")
        ->type_name("A");
}

void addStackFlags(CLI::App* sub, int& mode) {
    // Flags whose callbacks set one value: the last one given wins, and the
    // two exclude each other.
    CLI::Option* two = sub->add_flag_callback(
        "--2d", [&mode] { mode = lmrcImageStackSections; },
        "every section an image of its own (a stack), whatever ISPG says");
    CLI::Option* three = sub->add_flag_callback(
        "--3d", [&mode] { mode = lmrcImageStackVolume; },
        "the sections together one volume, whatever ISPG says (default: ISPG 0, or a name ending in .mrcs, a "
        "stack; ISPG 1 to 400 a volume)");
    two->excludes(three);
}

}  // namespace mrcops
