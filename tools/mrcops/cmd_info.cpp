// mrcops info FILE...: what the header says, read alone (a file of any size
// takes the time of a small one), and with --stats what the pixels hold,
// read in blocks on every thread the file has.
#include "batch.h"
#include "common.h"
#include "json.h"
#include "subcommands.h"

#include "mrcImageFile.h"
#include "mrcImageModes.h"
#include "mrcImageStack.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mrcops {
namespace {

// The options as parsed. Giving sections alone still means reading pixels, but stats is left false
// then: facts() and the memory estimate each test both flags.
struct InfoArgs {
    FileArguments files;
    bool json = false;
    bool stats = false;
    bool sections = false;
};

// An unlisted mode gets a name too, so a header with an odd mode number is still printed rather
// than refused.
const char* modeName(int mode) {
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    return info != nullptr ? info->name : "unknown";
}

// What ISPG says the sections are.
const char* spaceGroupMeaning(int ispg) {
    // Negative numbers, 231 to 400 and those above 630 match none of the tests and reach the last
    // line.
    if (ispg == 0) return "images or an image stack";
    if (ispg == 1) return "a volume";
    if (ispg > 1 && ispg <= 230) return "a crystallographic volume";
    if (ispg >= 401 && ispg <= 630) return "a stack of volumes";
    return "not a known space group";
}

// The type of the extended header: four characters, blank when unset.
std::string extendedType(const mrcImageHeader& h) {
    // Looked at in place inside the header words. The four bytes carry no terminator when all are
    // used, hence the bound of 4 in the loop. A zero byte ends the type early, a byte outside
    // printable ASCII becomes '?', and trailing blanks go, so "AB" and two blanks gives "AB" and
    // four blanks give an empty string.
    const char* bytes = reinterpret_cast<const char*>(h.All + mrcimage::kExtType.offset);
    std::string type;
    for (int i = 0; i < 4 && bytes[i] != '\0'; ++i)
        type += bytes[i] >= 0x20 && bytes[i] < 0x7f ? bytes[i] : '?';
    while (!type.empty() && type.back() == ' ') type.pop_back();
    return type;
}

float origin(const mrcImageHeader& h, int axis) { return mrcimage::headerValue<float>(h, mrcimage::kOrigin, axis); }

int32_t version(const mrcImageHeader& h) { return mrcimage::headerValue<int32_t>(h, mrcimage::kVersion); }

std::string label(const _mrcImageHeader& h, int i) {
    // A label that fills its whole field has no terminating zero, so the length is bounded by the
    // field.
    std::string text(h.Label[i], strnlen(h.Label[i], MRC_MAX_LABEL_LEN));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

// ------------------------------------------------------------ statistics

// What the values of a run of pixels hold: min, max and the sum of their
// values (amplitudes, for a transform), and the squares about the mean of
// each part; NaN pixels counted apart.
struct Moments {
    // Min and max start at the infinities, which any number replaces, so merging into a fresh
    // Moments yields the other run unchanged.
    double count = 0.0, nan = 0.0;
    double min = std::numeric_limits<double>::infinity(), max = -std::numeric_limits<double>::infinity();
    double sum = 0.0;
    double mean[2] = {0.0, 0.0}, squares[2] = {0.0, 0.0};  // of each part, NaN pixels left out

    // Chan's rule for the squares of two runs about their joint mean.
    void add(const Moments& o) {
        // Nothing to merge from an empty run. One of NaN pixels alone passes this test, adds to
        // the NaN count and leaves at the second test, before the division by a joint count that
        // could still be zero.
        if (o.count + o.nan == 0.0) return;
        nan += o.nan;
        min = std::min(min, o.min);
        max = std::max(max, o.max);
        sum += o.sum;
        if (o.count == 0.0) return;
        const double n = count + o.count;
        for (int p = 0; p < 2; ++p) {
            const double delta = o.mean[p] - mean[p];
            // Uses the mean and count from before the merge, so it must come ahead of the update
            // of the mean. Merging {5} into {1, 3}: the means are 2 and 5, delta is 3, and the
            // squares become 2 + 0 + 9 * 2 * 1 / 3 = 8; the mean then moves to 2 + 3 * 1 / 3 = 3,
            // about which 1, 3, 5 do have squares 4 + 0 + 4.
            squares[p] += o.squares[p] + delta * delta * count * o.count / n;
            mean[p] += delta * o.count / n;
        }
        // Set after the loop because both parts need the old count.
        count = n;
    }
};

// What info prints of some pixels: all NaN when any is NaN, as numpy's
// min, max, mean and std of them are.
struct Shown {
    float min, max, mean, rms;
    long long nan;
};

// Turns moments into printed numbers, dividing by the count itself, not the count less one. For a
// transform the mean is that of the amplitudes, but the rms is the spread of the complex values
// about their complex mean: 3+4i and -3-4i have mean 5 and rms sqrt((18 + 32) / 2) = 5, although
// their amplitudes do not differ. A run with no pixels gives NaN with a NaN count of 0.
Shown shownOf(const Moments& m) {
    const float none = std::numeric_limits<float>::quiet_NaN();
    const long long nan = static_cast<long long>(m.nan);
    if (nan > 0 || m.count == 0.0) return {none, none, none, none, nan};
    return {static_cast<float>(m.min), static_cast<float>(m.max), static_cast<float>(m.sum / m.count),
            static_cast<float>(std::sqrt((m.squares[0] + m.squares[1]) / m.count)), 0};
}

// Blocks of about this many values, whole sections where they are small,
// else rows of one section: what each thread holds at once.
constexpr double kBlockValues = 1 << 20;

// A run of sections from z, or of rows from y. More than one section goes only with whole sections
// (y 0, rows N.y); a part of a section comes with sections 1.
struct Block {
    int z, sections, y, rows;
};

// Cuts the file without overlap, in order of z and then y; sectionMoments merges in this order.
// Sections of 512 x 512 hold 262144 values, so 4 go in a block, and 10 of them make blocks of 4, 4
// and 2. A 4096 x 4096 section is too large and is cut into 16 blocks of 256 rows.
std::vector<Block> blocksOf(const _mrcImageHeader& h, int columns) {
    std::vector<Block> blocks;
    const double sectionValues = static_cast<double>(columns) * h.N.y;
    if (sectionValues <= kBlockValues) {
        // The smaller of the two is taken as double, before the cast, since the quotient for tiny
        // sections may be far more than the file has.
        const int per = static_cast<int>(std::min<double>(h.N.z, std::max(1.0, std::floor(kBlockValues / sectionValues))));
        for (int z = 0; z < h.N.z; z += per) blocks.push_back({z, std::min(per, h.N.z - z), 0, h.N.y});
    } else {
        // A row longer than a block still goes in whole: the step of at least 1 keeps the loop
        // over y moving.
        const int rows = static_cast<int>(std::max(1.0, std::floor(kBlockValues / columns)));
        for (int z = 0; z < h.N.z; ++z)
            for (int y = 0; y < h.N.y; y += rows) blocks.push_back({z, 1, y, std::min(rows, h.N.y - y)});
    }
    return blocks;
}

// The moments of each section of a block read from the file, its values
// through the image core's rows (mrcImageCore.hpp).
std::vector<Moments> blockMoments(const std::string& path, const Block& b, bool complex) {
    // Each call has an image and buffers of its own, so threads working on different blocks share
    // nothing here. Sections and rows are counted from the start of the block below, not of the
    // file.
    Image block;
    char message[512];
    if (mrcFileReadBlock(block.get(), path.c_str(), b.z, b.sections, b.y, b.rows, message, sizeof message) != 0)
        throw Failure(message);
    // A transform stores half its width plus one column: N.x = 512 gives 257. sectionMoments sizes
    // the blocks by the same rule, and the two must agree.
    const int columns = complex ? block.header().N.x / 2 + 1 : block.header().N.x;
    const int parts = complex ? 2 : 1;
    // Real data leaves the second buffer empty, and visit then gets a null im, which is how the
    // loops below tell the two kinds apart.
    std::vector<double> values[2] = {mrcimage::rowBlock(columns), complex ? mrcimage::rowBlock(columns)
                                                                          : std::vector<double>()};
    std::vector<Moments> out(static_cast<size_t>(b.sections));
    for (int z = 0; z < b.sections; ++z) {
        Moments& m = out[static_cast<size_t>(z)];
        // visit(re, im, n) over the section's rows.
        auto forRows = [&](auto&& visit) {
            mrcimage::forEachRowBlock(columns, b.rows, [&](int y, int rows) {
                for (int p = 0; p < parts; ++p)
                    mrcimage::readRows(block.get(), z, y, rows, columns, values[p].data(), p);
                visit(values[0].data(), complex ? values[1].data() : nullptr,
                      static_cast<size_t>(columns) * static_cast<size_t>(rows));
            });
        };
        // Sums of the parts, kept beside m.sum because that one adds amplitudes for a transform.
        // The squares need the mean of each part, not the mean amplitude.
        double sums[2] = {0.0, 0.0};
        // First of two passes over the section in memory: counts, extremes and means. Taking the
        // squares about a known mean in a second pass avoids the rounding loss of subtracting a
        // squared mean from a mean square.
        forRows([&](const double* re, const double* im, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                const double v = im != nullptr ? std::hypot(re[i], im[i]) : re[i];
                if (std::isnan(v)) {
                    m.nan += 1.0;
                    continue;
                }
                m.count += 1.0;
                m.min = std::min(m.min, v);
                m.max = std::max(m.max, v);
                m.sum += v;
                sums[0] += re[i];
                if (im != nullptr) sums[1] += im[i];
            }
        });
        // With no pixel counted the means would be 0 / 0; left at zero, they are passed over when
        // this run is merged.
        if (m.count == 0.0) continue;
        for (int p = 0; p < 2; ++p) m.mean[p] = sums[p] / m.count;
        forRows([&](const double* re, const double* im, size_t n) {
            for (size_t i = 0; i < n; ++i) {
                const double d = re[i] - m.mean[0], e = im != nullptr ? im[i] - m.mean[1] : 0.0;
                // Must be the same test as in the first pass, or the squares would cover other
                // pixels than the count and the means do.
                if (std::isnan(im != nullptr ? std::hypot(re[i], im[i]) : re[i])) continue;
                m.squares[0] += d * d;
                m.squares[1] += e * e;
            }
        });
    }
    return out;
}

// The moments of every section, the file read a block at a time on
// `threads` threads; the same on any number of them.
std::vector<Moments> sectionMoments(const std::string& path, const _mrcImageHeader& h, unsigned threads) {
    const bool complex = mrcImageModeIsComplex(h.Mode) != 0;
    const std::vector<Block> blocks = blocksOf(h, complex ? h.N.x / 2 + 1 : h.N.x);
    // Sized before any thread starts. Each slot is written by the one thread that drew its index
    // and read only after the joins, so the slots need no lock.
    std::vector<std::vector<Moments>> found(blocks.size());
    std::atomic<size_t> next{0};
    std::atomic<bool> halt{false};
    std::mutex lock;
    std::string failure;
    Progress progress("info", static_cast<long>(blocks.size()), "blocks");
    std::atomic<long> done{0};
    auto worker = [&] {
        while (!halt) {
            // The atomic increment hands each block to one thread, so faster threads simply take
            // more of them.
            const size_t i = next++;
            if (i >= blocks.size()) return;
            try {
                found[i] = blockMoments(path, blocks[i], complex);
            } catch (const std::bad_alloc&) {
                // An exception leaving a thread's function would end the program, so it is kept as
                // text and thrown again after the joins. The first failure wins; halt keeps the
                // others from starting new blocks, while a block already begun is finished.
                std::lock_guard<std::mutex> hold(lock);
                if (failure.empty()) failure = "out of memory";
                halt = true;
            } catch (const std::exception& e) {
                std::lock_guard<std::mutex> hold(lock);
                if (failure.empty()) failure = e.what();
                halt = true;
            }
            // Progress is shared by the threads. Counting under the lock as well makes the numbers
            // reach it in rising order.
            std::lock_guard<std::mutex> hold(lock);
            progress.step(++done);
        }
    };
    std::vector<std::thread> pool;
    const size_t helpers = std::min<size_t>(std::max(1u, threads), blocks.size()) - 1;
    for (size_t t = 0; t < helpers; ++t) {
        try {
            pool.emplace_back(worker);
        } catch (const std::exception&) {
            break;  // fewer threads read the same blocks
        }
    }
    // The calling thread works too, so the blocks get read even if no helper could be started.
    worker();
    for (std::thread& t : pool) t.join();
    // Thrown only once the threads are joined: destroying a thread that can still be joined ends
    // the program. It also keeps the merge below from indexing slots a failed block left empty.
    if (!failure.empty()) throw Failure(failure);
    // Each section's blocks in order, whatever order they were read in.
    std::vector<Moments> sections(static_cast<size_t>(h.N.z));
    // Floating-point sums depend on their order, so merging by block index, not by time of
    // arrival, is what makes the result independent of the thread count. A section cut into 16
    // blocks gets 16 merges into the same entry.
    for (size_t i = 0; i < blocks.size(); ++i)
        for (int z = 0; z < blocks[i].sections; ++z)
            sections[static_cast<size_t>(blocks[i].z + z)].add(found[i][static_cast<size_t>(z)]);
    return sections;
}

// ------------------------------------------------------------ what is shown

struct Facts {
    // What text() and json() print for one file. The members whole and sections mean something
    // only when stats is set.
    std::string path;
    Image image;  // the header alone
    mrcFileFacts file{};
    bool stats = false;
    Shown whole{};
    std::vector<Shown> sections;  // with --sections
};

// A .mrcs file whose ISPG does not already say it is a stack: the jobs
// take its sections apart all the same.
bool namedStack(const Facts& f) {
    // ISPG 0 is left out because the plain ispg line already calls it images.
    return f.image.header().ISPG != 0 &&
           lmrcImageStackModeOfName(f.path.c_str(), lmrcImageStackAuto) == lmrcImageStackSections;
}

// Gathers the facts of one file, or throws Failure with the reader's message. The pixels are read
// only when statistics are asked for.
Facts facts(const std::string& path, const InfoArgs& a, unsigned threads) {
    Facts f{path, Image(), {}, a.stats || a.sections, {}, {}};
    char message[512];
    if (mrcFileDescribe(f.image.get(), &f.file, path.c_str(), message, sizeof message) != 0) throw Failure(message);
    if (!f.stats) return f;
    const std::vector<Moments> sections = sectionMoments(path, f.image.header(), threads);
    Moments whole;
    // The whole comes from the sections' moments, so the pixels are read once for both. A NaN in
    // one section makes the whole NaN, while the other sections keep their numbers.
    for (const Moments& m : sections) whole.add(m);
    f.whole = shownOf(whole);
    if (a.sections)
        for (const Moments& m : sections) f.sections.push_back(shownOf(m));
    return f;
}

// The file's mode and its name: mode 0 of unsigned bytes by IMOD's flags
// is held as mode 6, but the file says 0.
int fileMode(const Facts& f) { return f.file.unsignedBytes ? mrcCharImage : f.image.header().Mode; }

// Tests the same flag as fileMode(), so the number and the name agree.
const char* fileModeName(const Facts& f) {
    return f.file.unsignedBytes ? "8-bit unsigned, by IMOD's flags" : modeName(f.image.header().Mode);
}

const char* orderName(const Facts& f) { return f.file.littleEndian ? "little-endian" : "big-endian"; }

std::string stampText(const Facts& f) {
    // Four pairs of digits, three blanks and the terminator take 12 characters.
    char text[16];
    const unsigned char* s = f.file.machineStamp;
    std::snprintf(text, sizeof text, "%02x %02x %02x %02x", s[0], s[1], s[2], s[3]);
    return text;
}

float headerRms(const Facts& f) { return mrcimage::headerValue<float>(f.image->Header, mrcimage::kRms); }

std::string text(const Facts& f) {
    const mrcImageHeader& all = f.image->Header;
    const _mrcImageHeader& h = all.Cont;
    std::string out;
    char line[256];
    auto add = [&](const char* format, auto... values) {
        std::snprintf(line, sizeof line, format, values...);
        out += line;
    };
    add("file:       %s\n", f.path.c_str());
    add("size:       %d x %d x %d\n", h.N.x, h.N.y, h.N.z);
    // The file holds N.x / 2 + 1 columns, which an odd width gives too.
    if (mrcImageModeIsComplex(h.Mode) && h.N.x % 2 == 0)
        add("stored:     %d x %d x %d complex values (the transform of a real width of %d or %d)\n",
            h.N.x / 2 + 1, h.N.y, h.N.z, h.N.x, h.N.x + 1);
    else if (mrcImageModeIsComplex(h.Mode))
        add("stored:     %d x %d x %d complex values (the transform of a real width of %d)\n", h.N.x / 2 + 1,
            h.N.y, h.N.z, h.N.x);
    add("mode:       %d (%s)\n", fileMode(f), fileModeName(f));
    // Tells an order the stamp names from one inferred from the header; the stamp's bytes are
    // shown either way.
    if (f.file.orderStamped)
        add("byte order: %s (machine stamp %s)\n", orderName(f), stampText(f).c_str());
    else
        add("byte order: %s (by the header's numbers: the machine stamp %s names no order)\n", orderName(f),
            stampText(f).c_str());
    add("map stamp:  %s\n", f.file.mapStamp ? "\"MAP \" at byte 208" : "none (an old file, read by its header's sense)");
    add("pixel size: %g x %g x %g A\n", h.Length.x, h.Length.y, h.Length.z);
    add("start:      %d %d %d\n", h.StartN.x, h.StartN.y, h.StartN.z);
    add("sampling:   %d %d %d (MX MY MZ)\n", h.M.x, h.M.y, h.M.z);
    add("axes:       %d %d %d (MAPC MAPR MAPS)\n", h.MAPC, h.MAPR, h.MAPS);
    add("origin:     %g %g %g A\n", origin(all, 0), origin(all, 1), origin(all, 2));
    if (namedStack(f))
        add("ispg:       %d (%s; read as an image stack, by its .mrcs name)\n", h.ISPG, spaceGroupMeaning(h.ISPG));
    else
        add("ispg:       %d (%s)\n", h.ISPG, spaceGroupMeaning(h.ISPG));
    // The header's own numbers are marked as such, since they are only what the file claims and
    // need not match its pixels.
    if (f.stats) {
        add("min:        %.9g\n", f.whole.min);
        add("max:        %.9g\n", f.whole.max);
        add("mean:       %.9g\n", f.whole.mean);
        add("rms:        %.9g\n", f.whole.rms);
        add("nan:        %lld\n", f.whole.nan);
    } else {
        add("min:        %.9g (header)\n", h.AMin);
        add("max:        %.9g (header)\n", h.AMax);
        add("mean:       %.9g (header)\n", h.AMean);
        add("rms:        %.9g (header)\n", headerRms(f));
    }
    add("extended:   %d bytes\n", h.NSYMBT);
    const std::string type = extendedType(all);
    // With no type the shorter format is used, which leaves no trailing blanks; printf ignores the
    // argument left over.
    add(type.empty() ? "exttyp:\n" : "exttyp:     %s\n", type.c_str());
    add("nversion:   %d\n", version(all));
    // The count comes from the file, so it is held to the labels the header has room for: -1
    // prints none.
    const int labels = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < labels; ++i) add("label %d:    %s\n", i, label(h, i).c_str());
    for (size_t z = 0; z < f.sections.size(); ++z) {
        const Shown& s = f.sections[z];
        // Left without a newline so that the NaN count can follow on the same line.
        add("section %zu: min %.9g max %.9g mean %.9g rms %.9g", z, s.min, s.max, s.mean, s.rms);
        if (s.nan > 0) add(" (%lld nan)", s.nan);
        out += "\n";
    }
    return out;
}

Json statsJson(const Shown& s) {
    Json o;
    o["min"] = jsonFloat(s.min);
    o["max"] = jsonFloat(s.max);
    o["mean"] = jsonFloat(s.mean);
    o["rms"] = jsonFloat(s.rms);
    o["nan"] = s.nan;
    return o;
}

// The same facts as text(), as one object. The header's statistics are always under "header"; the
// computed ones appear at the top level only when pixels were read, so a reader can tell them
// apart.
std::string json(const Facts& f) {
    const mrcImageHeader& all = f.image->Header;
    const _mrcImageHeader& h = all.Cont;
    const bool complex = mrcImageModeIsComplex(h.Mode) != 0;
    Json o;
    o["file"] = f.path;
    o["size"] = {h.N.x, h.N.y, h.N.z};
    o["stored"] = {complex ? h.N.x / 2 + 1 : h.N.x, h.N.y, h.N.z};
    o["complex"] = complex;
    o["mode"] = fileMode(f);
    o["modeName"] = fileModeName(f);
    o["unsignedBytes"] = f.file.unsignedBytes != 0;
    o["byteOrder"] = orderName(f);
    o["machineStamp"] = stampText(f);
    o["orderStamped"] = f.file.orderStamped != 0;
    o["mapStamp"] = f.file.mapStamp != 0;
    o["pixelSize"] = {jsonFloat(h.Length.x), jsonFloat(h.Length.y), jsonFloat(h.Length.z)};
    o["start"] = {h.StartN.x, h.StartN.y, h.StartN.z};
    o["sampling"] = {h.M.x, h.M.y, h.M.z};
    o["axes"] = {h.MAPC, h.MAPR, h.MAPS};
    o["origin"] = {jsonFloat(origin(all, 0)), jsonFloat(origin(all, 1)), jsonFloat(origin(all, 2))};
    o["ispg"] = h.ISPG;
    // Asks whether the sections are taken as a stack, with the file name considered as well as the
    // header. A negative answer becomes null, 1 true and anything else false.
    const int stack = lmrcImageIsStack(f.image.get(), lmrcImageStackModeOfName(f.path.c_str(), lmrcImageStackAuto));
    o["stack"] = stack < 0 ? nlohmann::json() : nlohmann::json(stack == 1);
    o["header"] = {{"min", jsonFloat(h.AMin)},
                   {"max", jsonFloat(h.AMax)},
                   {"mean", jsonFloat(h.AMean)},
                   {"rms", jsonFloat(headerRms(f))}};
    // Merges min, max, mean, rms and nan into the top level instead of nesting them.
    if (f.stats) o.update(statsJson(f.whole));
    o["extendedBytes"] = h.NSYMBT;
    o["exttyp"] = extendedType(all);
    o["nversion"] = version(all);
    Json labels = Json::array();
    const int n = h.LabelN < 0 ? 0 : (h.LabelN > MRC_MAX_LABEL_N ? MRC_MAX_LABEL_N : h.LabelN);
    for (int i = 0; i < n; ++i) labels.push_back(label(h, i));
    o["labels"] = labels;
    // Without --sections the key is absent, not an empty array.
    if (!f.sections.empty()) {
        Json sections = Json::array();
        for (const Shown& s : f.sections) sections.push_back(statsJson(s));
        o["sections"] = std::move(sections);
    }
    return jsonLine(o);
}

}  // namespace

// Sets up the subcommand. The options write into the shared InfoArgs, which the callbacks hold by
// value, so it outlives this function and is still there when the command line is parsed.
void addInfo(CLI::App& app) {
    auto a = std::make_shared<InfoArgs>();
    CLI::App* sub = app.add_subcommand(
        "info", "Print what each file's header says (size, mode, byte order, pixel size, sampling, axes, origin, "
                "ISPG, statistics, extended header, labels), reading the header alone; with --stats the "
                "statistics of the pixels");
    addFileArguments(sub, a->files, FileKind::InputsOnly);
    sub->add_flag("--json", a->json,
                  "one JSON object per file and line (JSON Lines), in the order of the files; a file "
                  "that cannot be read gives {\"file\", \"error\"}");
    sub->add_flag("--stats", a->stats,
                  "min, max, mean and RMS deviation computed from the pixels (NaN when any pixel is NaN, "
                  "with their count), the file read in blocks on every thread it has");
    sub->add_flag("--sections", a->sections, "also the statistics of each section (implies --stats)");
    sub->callback([a] {
        FileCommand command{"info", FileKind::InputsOnly, ""};
        // The header alone takes nothing; the statistics a block per thread.
        command.memoryNeed = [a](const FileTask& task) {
            // Sixteen bytes for each value of a block, per thread: 16 MiB for one thread, 64 MiB
            // for four. A change to kBlockValues carries over to this estimate.
            return a->stats || a->sections ? 16.0 * kBlockValues * task.threads : 0.0;
        };
        runFiles(
            a->files, command,
            [a](const FileTask& task) {
                const Facts f = facts(task.input, *a, task.threads);
                if (a->json) return json(f);
                // A blank line parts one file's text from the one before; JSON Lines must not have
                // it.
                return (task.index > 0 ? "\n" : "") + text(f);
            },
            [a](const std::string& input, const std::string& message) {
                // Only JSON puts a failed file into the output, so that its line is not missing
                // from the sequence; the text form adds nothing there.
                return a->json ? jsonFailureLine(input, message) : std::string();
            });
    });
}

}  // namespace mrcops
