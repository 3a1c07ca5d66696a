// What the jobs ask of the images they read and make.
#pragma once

#include "mrcImage.h"
#include "mrcImageCore.hpp"
#include "mrcImageJob.h"

#include <cstddef>
#include <vector>

namespace imagejobs {

// A Fourier transform in the core's complex layout, not a real image.
bool isTransform(const mrcImage* image);

// A new image in *out with `like`'s header but `mode`, storage from mrcInit;
// false (and *out without storage) when the core cannot give it.
bool makeLike(mrcImage* out, const mrcImage* like, int mode);

// An image the job owns until it hands it over (handOver): released unless
// taken.
using OwnedImage = mrcimage::Image;

// The threads a job record asks for (mrcImageJobThreadCount; a null job as 0).
inline int threadsOf(const mrcImageJob* job) { return mrcImageJobThreadCount(job != nullptr ? job->threads : 0); }

// Threads for each of `sections` sections run at once on a job's threads
// (as many at once as the threads allow): those beyond one per section.
inline int threadsPerSection(const mrcImageJob* job, long sections) {
    const int threads = threadsOf(job);
    return sections > 1 && sections < threads ? static_cast<int>(threads / sections) : sections > 1 ? 1 : threads;
}

// Refuses (with the job's message) an image with an axis beyond
// MRCIMAGEJOB_AXIS_LIMIT; checkSize also one without pixels.  Both return
// mrcImageJobDone for an image they accept.
int checkAxisLimit(const mrcImage* image, char* message, std::size_t size);
int checkSize(const mrcImage* image, char* message, std::size_t size);

// Section z of `in` (part 0, nearest pixel), nx * ny values, x fastest; and
// such values back into section z of `out`.
std::vector<double> sectionValues(const mrcImage* in, int z);
void writeSection(mrcImage* out, int z, const double* values);

// A new image of `sections` sections and `mode` with in's header otherwise,
// zeroed; false (and *out without storage) when the core cannot give it.
bool makeSectionsLike(mrcImage* out, const mrcImage* in, int sections, int mode);

// Asks for 2 MiB pages for the fresh storage of an image that the job is
// about to write whole (adviseLargePages): a fresh image's pages are then
// faulted in 2 MiB at a time, which at 4096 x 4096 saves a good part of
// what the writes cost.
void adviseWrittenWhole(const mrcImage* image);

}  // namespace imagejobs
