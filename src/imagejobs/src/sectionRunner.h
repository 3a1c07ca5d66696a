// Work on the sections of an image, one after another or on several
// threads, with the jobs' progress and stop: one step per finished section.
#pragma once

#include "mrcImageJob.h"

#include <cstddef>
#include <functional>

namespace imagejobs {

// Does the work of one section: mrcImageJobDone, or a failure status with
// its line written into message (at most size bytes).
using SectionWork = std::function<int(long section, char* message, std::size_t size)>;

// Runs work(z) for z = 0 .. sections - 1 on up to job->threads threads, the
// caller's among them.  Returns mrcImageJobDone when every section was done;
// otherwise the failure of the lowest section that failed (its message in
// `message`), or mrcImageJobStopped when the progress function stopped it.
// A section that runs out of memory fails with mrcImageJobNoMemory.
int forEachSection(const mrcImageJob* job, long sections, const SectionWork& work, char* message,
                   std::size_t size);

}  // namespace imagejobs
