/*
 * Turns picks into STAR or .box text, one row per pick in the order given. Both writers build the
 * whole text in memory, then pass it to one helper that opens, writes and commits the output, so a
 * name refused on the way leaves the path untouched. STAR rows keep the box centres; .box rows
 * shift them to corners.
 */
#include "coordinates.h"

#include "common.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace mrcops {
namespace {

// A number as a coordinate file holds it: whole pixels as whole numbers,
// fractions as far as a float's offset has them.
std::string number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", v);
    return text;
}

// The integer division has already rounded down before floor sees it: centre 100 gives corner 68
// for size 64 and for size 65.
std::string corner(double centre, int size) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", centre - std::floor(size / 2));
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    Output out(path);
    out.write(text.data(), text.size());
    // A failed write is reported only here; without the commit the path stays as it was.
    out.commit();
}

}  // namespace

bool plainStarValue(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (std::isspace(static_cast<unsigned char>(c)) || std::iscntrl(static_cast<unsigned char>(c)) || c == '"' ||
            c == '\'')
            return false;
    // What would start a data name, a comment, a frame or a block.
    if (text[0] == '_' || text[0] == '#' || text[0] == '$' || text[0] == ';') return false;
    // A match at the start is enough: data_7.mrc is refused, data.mrc passes.
    for (const char* reserved : {"data_", "loop_", "save_", "stop_", "global_"})
        if (text.compare(0, std::char_traits<char>::length(reserved), reserved) == 0) return false;
    return true;
}

void writeStar(const std::string& path, const std::vector<Pick>& picks, const PickFile& file) {
    const bool stack = file.sections == PickFile::Sections::Stack;
    const bool named = plainStarValue(file.micrograph);
    // Only a stack depends on the name; otherwise an unfit one just loses its column.
    if (stack && !named)
        throw Failure(file.micrograph + ": a STAR file names a stack's sections N@NAME, and this name cannot stand "
                      "as a STAR value (it holds a blank or a quote, or starts as a STAR word does)");
    std::string text;
    if (!file.comment.empty()) text += "# " + file.comment + "\n";
    text += "# _rlnCoordinateX, _rlnCoordinateY: the centre of each box, in pixels: the column and the row of the MRC "
            "file from 0\n\ndata_\n\nloop_\n";
    // Labels are numbered by position, so their order must match the order of the values in each
    // row below.
    std::vector<std::string> labels = {"_rlnCoordinateX", "_rlnCoordinateY"};
    if (file.sections == PickFile::Sections::Volume) labels.push_back("_rlnCoordinateZ");
    if (file.figureOfMerit) labels.push_back("_rlnAutopickFigureOfMerit");
    if (named) labels.push_back("_rlnMicrographName");
    for (size_t i = 0; i < labels.size(); ++i) text += labels[i] + " #" + std::to_string(i + 1) + "\n";
    for (const Pick& p : picks) {
        text += number(p.x) + " " + number(p.y);
        if (file.sections == PickFile::Sections::Volume) text += " " + number(p.section);
        if (file.figureOfMerit) {
            char score[40];
            std::snprintf(score, sizeof score, " %.9g", p.score);
            text += score;
        }
        if (named) {
            if (stack) {
                char index[24];
                // Picks count sections from 0, the name from 1: section 0 becomes 000001@NAME.
                std::snprintf(index, sizeof index, "%06d@", p.section + 1);
                text += " " + std::string(index) + file.micrograph;
            } else {
                text += " " + file.micrograph;
            }
        }
        text += "\n";
    }
    text += "\n";
    writeText(path, text);
}

// Sections and scores are not written, so picks of several sections would run together; no picks
// give an empty file.
void writeBox(const std::string& path, const std::vector<Pick>& picks, const PickFile& file) {
    std::string text;
    for (const Pick& p : picks)
        text += corner(p.x, file.boxWidth) + "\t" + corner(p.y, file.boxHeight) + "\t" + std::to_string(file.boxWidth) +
                "\t" + std::to_string(file.boxHeight) + "\n";
    writeText(path, text);
}

}  // namespace mrcops
