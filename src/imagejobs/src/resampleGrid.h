// What the two resampling jobs share: the checks of their input, the header
// of the new grid, and the work done section by section or on the volume.
#pragma once

#include "mrcImage.h"
#include "mrcImageJob.h"
#include "mrcImageStack.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace imagejobs {

// The axes' names in messages, by index.
constexpr char kAxes[] = "xyz";

// The new grid: sizes, pixel sizes and start indices per axis (x, y, z).
struct Grid {
    int n[3];
    float length[3];
    int start[3];
};

// A start index that the header's 32-bit field can hold.
inline int clampedStart(int64_t start) {
    if (start > INT32_MAX) return INT32_MAX;
    if (start < INT32_MIN) return INT32_MIN;
    return static_cast<int>(start);
}

// Refuses what no resampling serves (null records, the result the same
// record as the image, a transform, no pixels, an axis beyond the limit);
// mrcImageJobDone otherwise.
int checkResampleImages(mrcImage* out, const mrcImage* in, const void* info, char* message, std::size_t size);

// The same, and an undecided stack mode; otherwise sets *stack (1: section
// by section) and returns mrcImageJobDone.
int checkResampleInput(mrcImage* out, const mrcImage* in, const void* info, int mode,
                       int* stack, char* message, std::size_t size);

// The grid of lmrcImageFourierResample (and of point sampling, whose sizes
// are the same: N = 0), as mrcImageResample.h says, checked: a stack's z
// may not change.
int fourierGrid(const mrcImage* in, const mrcImageParaTypeRealCoord& L, const mrcImageParaTypeIntegerCoord& N, bool stack,
                Grid* grid, char* message, std::size_t size);

// The grid of lmrcImageBin with the given factors (0 as 1) and, in factor,
// the factors used, checked: a factor beyond its axis, or along a stack's z.
int binGrid(const mrcImage* in, const mrcImageParaTypeIntegerCoord& factors, bool stack, Grid* grid, int factor[3],
            char* message, std::size_t size);

// Refuses a grid with an axis left empty or beyond the limit.
int checkGrid(const Grid& grid, char* message, std::size_t size);

// M of a header whose N is the new grid's, as mrcImageResample.h says: a
// volume N; a stack N.x and N.y, and 1 along z when ISPG is 0.
void samplingOfGrid(_mrcImageHeader& h, bool stack);

// `in`'s header on the new grid: N, Length, StartN from grid, M as
// samplingOfGrid, Mode float; storage from mrcInit.
bool makeResampled(mrcImage* out, const mrcImage* in, const Grid& grid, bool stack);

// Makes the output's sections: for every section z' of `out`, work(z') on
// up to job->threads threads, progress one step per section; then the
// statistics.  On success hands the result over to *result.
int runBySections(mrcImage* result, const mrcImage* in, const Grid& grid, bool stack, const mrcImageJob* job,
                  const std::function<int(mrcImage* out, long z, char* message, std::size_t size)>& work,
                  char* message, std::size_t size);

}  // namespace imagejobs
