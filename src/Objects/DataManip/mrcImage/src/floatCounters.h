// Whether the operations' float counters step through nested loops over
// axes of the given sizes, outermost first: a counter growing by 1.0 reaches
// every whole number up to 2^24 (MRC_FLOAT_COUNT_MAX) and stops there, and
// an inner loop is only entered while the loops outside it have passes.
#pragma once

#include "mrcImage.h"

inline bool floatCountersStepThrough(mrcImageParaTypeInteger outer, mrcImageParaTypeInteger inner) {
    return outer <= MRC_FLOAT_COUNT_MAX && (outer <= 0 || inner <= MRC_FLOAT_COUNT_MAX);
}

inline bool floatCountersStepThrough(mrcImageParaTypeInteger outer, mrcImageParaTypeInteger middle,
                                     mrcImageParaTypeInteger inner) {
    return outer <= MRC_FLOAT_COUNT_MAX && (outer <= 0 || floatCountersStepThrough(middle, inner));
}
