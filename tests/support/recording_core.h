// A recording stand-in of the image core for tests of the operations.
//
// It implements mrcInit, mrcPixelDataGet, mrcPixelDataSet, mrcStatDataSet and
// mrcImageFree, logs every call with its exact arguments, and keeps pixels in
// an array of doubles per record: a whole-number position inside the record's
// N (as it was when storage was attached) reads and writes that array; any
// other position reads the fallback reader (0 by default) and writes nothing.
#pragma once

#include "mrcImage.h"

#include <functional>
#include <vector>

namespace rec {

enum class Op { Init, Get, Set, Stat, Free };

struct Call {
    Op op;
    const mrcImage* image;
    float x, y, z;
    int part;   // Get, Set
    int how;    // Get: sampling method; Stat: mode
    double value;  // Get: value returned; Set: value written
};

// Forgets every call, every attached storage and the reader, and lets
// mrcInit succeed again.
void reset();

// While set, mrcInit logs its call, gives no storage and returns -1, as the
// real core does for a size it cannot allocate.
void failInits(bool fail);

const std::vector<Call>& calls();
std::vector<Call> callsOf(Op op, const mrcImage* image = nullptr);

// Gives `image` zeroed storage of its header's N (both value parts) without
// logging; mrcInit does the same and logs.
void attach(const mrcImage* image);
void put(const mrcImage* image, int x, int y, int z, double value, int part = 0);
double at(const mrcImage* image, int x, int y, int z, int part = 0);

// Overrides reads of every record: the reader's value is what mrcPixelDataGet
// returns (and logs).
using Reader = std::function<double(const mrcImage*, float x, float y, float z, int part, int how)>;
void setReader(Reader reader);

// Makes an mrcImage record of the given size and mode (all else zero),
// without storage: attach() or mrcInit gives it some.
mrcImage makeImage(int nx, int ny, int nz, int mode = mrcFloatImage);

}  // namespace rec
