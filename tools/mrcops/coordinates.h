// Pick coordinates in the files the field's pickers and extractors read:
// RELION's STAR (box centres) and EMAN2's .box (box corners).
//
// Both count in pixels of the MRC file as stored: x the column and y the
// row, from 0 at the first column and the first row (the row that mrcfile
// gives as data[0] and that EMAN2 and IMOD show at the bottom).  A box of
// w x h pixels at corner (x0, y0) covers columns x0 .. x0 + w - 1 and rows
// y0 .. y0 + h - 1; its centre, as RELION extracts a box around a
// coordinate, is the pixel (x0 + w / 2, y0 + h / 2), the division rounding
// down: for an even size the pixel right of the middle, half a pixel past
// the box's geometric centre.
#pragma once

#include <string>
#include <vector>

namespace mrcops {

struct Pick {
    double x, y;   // the box's centre, in pixels
    int section;   // of the image, from 0
    double score;  // the search's
};

struct PickFile {
    std::string micrograph;  // the image as named on the command line
    int boxWidth = 0, boxHeight = 0;
    // How the sections are told apart in a STAR file: one section needs
    // nothing, a stack's go by _rlnMicrographName N@NAME (N from 1, RELION's
    // way of naming an image of a stack), a volume's by _rlnCoordinateZ.
    enum class Sections { One, Stack, Volume } sections = Sections::One;
    bool figureOfMerit = false;  // the score is one (greater is better): _rlnAutopickFigureOfMerit
    std::string comment;         // a line about what made the file
};

// Whether text can stand as a STAR value as it is: no blank, quote or
// control character, and not a word STAR reserves.
bool plainStarValue(const std::string& text);

// The picks as RELION's coordinate file, through the safe writer: a comment,
// then data_ and a loop_ of _rlnCoordinateX, _rlnCoordinateY (and
// _rlnCoordinateZ for a volume), _rlnAutopickFigureOfMerit where the score
// is one and _rlnMicrographName where the name can be a STAR value (always
// for a stack: a name that cannot is refused).
void writeStar(const std::string& path, const std::vector<Pick>& picks, const PickFile& file);

// The picks of one section as EMAN2's .box file: a line per box, its
// corner x and y, its width and height, tab-separated.
void writeBox(const std::string& path, const std::vector<Pick>& picks, const PickFile& file);

}  // namespace mrcops
