/*
 * mrcImageJob.h: what every job of the imagejobs library shares: the status
 * it returns, the record that says how it runs (progress reports, and a way
 * to stop it), and how it reports a failure.
 *
 * A job is a complete piece of work on images (a reference search, a Fourier
 * transform) built on the image operations and the image core.  Each job
 * returns an mrcImageJobStatus and takes `char* message, size_t size`: on a
 * status other than mrcImageJobDone it writes there one line, without a
 * newline, saying what was wrong (truncated to size - 1 characters and
 * NUL-terminated; nothing is written when message is NULL or size is 0).
 * A job never ends the process itself and leaves its outputs as they were
 * when it fails.  The operations it calls report what they cannot do through
 * the failure handler (mrcFailure.h), whose default ends the process; under a
 * handler of the caller's that returns, the job returns
 * mrcImageJobRoutineFailed with the routine's line as its message.  Jobs on
 * disjoint records may run in different threads; a job that works section by
 * section may also run its sections on threads of its own, and the reference
 * search its offsets (mrcImageJob.threads).
 * Compiles as C99 and as C++.
 */
#ifndef MRCIMAGEJOB_H
#define MRCIMAGEJOB_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Pixels are reached through the image core at float positions, which count
 * whole pixels exactly up to 2^24: the resampling, CTF, area and mode jobs
 * refuse (mrcImageJobBadInput) an image, given or to be made, with an axis
 * longer than this. */
#define MRCIMAGEJOB_AXIS_LIMIT 16777216

typedef enum mrcImageJobStatus {
    mrcImageJobDone     = 0,  /* the job did all its work */
    mrcImageJobBadInput = 1,  /* refused before it started: images or parameters it cannot serve */
    mrcImageJobNoMemory = 2,  /* memory for the job or its result ran out */
    mrcImageJobStopped  = 3,  /* the progress function asked it to stop */
    mrcImageJobRoutineFailed = 4  /* a routine it called reported a failure (mrcFailure.h) */
} mrcImageJobStatus;

/* Called as a job goes, with `done` of `total` steps completed (each job says
 * what a step is; done rises to total).  Return 0 to go on, anything else to
 * stop the job after that step: it then returns mrcImageJobStopped and
 * leaves its outputs unchanged.  After the last step nothing is left to stop,
 * and the job returns as done.  A job running sections on several threads
 * calls it from any of them, one call at a time, done still rising by 1. */
typedef int (*mrcImageJobProgress)(void* data, long done, long total);

/* How a job runs.  A zeroed record, or a null pointer in its place, runs the
 * job without reports.  Fields may be added at the end in later versions;
 * zero in any of them keeps the default, so zero the whole record (= {0} or
 * memset) before setting the fields you want. */
typedef struct mrcImageJob {
    mrcImageJobProgress progress;  /* NULL: no reports */
    void*               progressData;  /* handed to progress unchanged */
    int                 threads;   /* jobs that treat each section of a stack on its
                                      own: how many sections at once, the threads beyond
                                      one per section sharing each section's Fourier
                                      transforms where it has them; the transforms
                                      (mrcImageFourier.h): how many threads share one;
                                      the reference
                                      search (mrcImageSearch.h): how many threads.  0 or
                                      less, or a null job: mrcImageJobThreadCount's rule,
                                      the CPUs this process may use.  The result does not
                                      depend on it.  Other jobs do not read it. */
} mrcImageJob;

/* The CPUs this process may use: those of its affinity mask (sched_getaffinity:
 * taskset, a SLURM allocation, a container's cpuset), fewer where its cgroup's
 * CPU quota allows fewer (cgroup v2's cpu.max, v1's cpu.cfs_quota_us over
 * cpu.cfs_period_us; the smallest along the cgroup and its parents), the quota
 * over the period rounded up.  1 at least.  The mask is asked for on every
 * call; the quota, set where the job is placed, is read once. */
int mrcImageJobUsableCpus(void);

/* The one rule for how many threads a job record's `threads` asks for:
 * `threads` itself when positive; 0 or less: mrcImageJobUsableCpus().  The
 * tool's --threads 0 and the Python module's threads=0 mean the same. */
int mrcImageJobThreadCount(int threads);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGEJOB_H */
