// The mode table at run time, and lookups in it.

#include "mrcImageModes.h"

// Expands the mode list into a constant array and searches it row by row for a mode number; an
// unknown mode gives null, which mrcImageModeIsComplex reports as 0.
#define MRC_MODE_ROW(mode, bytes, parts, kind, name) {mode, bytes, parts, kind, name},
extern "C" const mrcImageModeInfo mrcImageModeTable[] = {MRC_IMAGE_MODE_TABLE(MRC_MODE_ROW)};
#undef MRC_MODE_ROW

// Derived from the array, so it follows when rows are added.
extern "C" const size_t mrcImageModeCount = sizeof mrcImageModeTable / sizeof mrcImageModeTable[0];

extern "C" const mrcImageModeInfo* mrcImageModeFind(mrcImageMode mode)
{
    for (size_t i = 0; i < mrcImageModeCount; ++i)
        if (mrcImageModeTable[i].mode == mode) return &mrcImageModeTable[i];
    return nullptr;
}

extern "C" int mrcImageModeIsComplex(mrcImageMode mode)
{
    const mrcImageModeInfo* info = mrcImageModeFind(mode);
    return info != nullptr && info->parts == 2;
}
