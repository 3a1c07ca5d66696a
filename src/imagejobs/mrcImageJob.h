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
                                      the reference search (mrcImageSearch.h): how many
                                      threads.  0 or less, or a null job:
                                      mrcImageJobThreadCount's rule, the CPUs this process
                                      may use.  The result does not depend on it.  Other
                                      jobs do not read it. */
} mrcImageJob;

/* The CPUs this process may use: those of its affinity mask (sched_getaffinity:
 * taskset, a SLURM allocation, a container's cpuset), fewer where its cgroup's
 * CPU quota allows fewer (cgroup v2's cpu.max, v1's cpu.cfs_quota_us over
 * cpu.cfs_period_us; the smallest along the cgroup and its parents), the quota
 * over the period rounded up.  1 at least.  The mask is asked for on every
 * call; the quota, set where the job is placed, is read once. */
int mrcImageJobUsableCpus(void);

/* The bytes of memory this process may still take: MemAvailable of
 * /proc/meminfo, or less where its cgroup's memory limit leaves less (cgroup
 * v2's memory.max less memory.current, v1's memory.limit_in_bytes less
 * memory.usage_in_bytes; the smallest along the cgroup and its parents, as a
 * batch system or a container sets it).  Read anew on every call; -1 when
 * neither can be read. */
long long mrcImageJobAvailableMemory(void);

/* The one rule for how many threads a job record's `threads` asks for:
 * `threads` itself when positive; 0 or less: mrcImageJobUsableCpus().  The
 * tool's --threads 0 and the Python module's threads=0 mean the same. */
int mrcImageJobThreadCount(int threads);

/* The physical quantities the jobs and their callers take, each in one unit,
 * and the range real data has.  A value outside it is one typed in another
 * unit (micrometres for Angstrom, volts for kilovolts) more often than a
 * measurement, and is refused: by the CTF job (mrcImageCTF.h) and the
 * defocus files' parser, by the tool and by the Python module, all through
 * mrcImageJobCheckQuantity. */
typedef enum mrcImageJobQuantity {
    mrcImageJobPixelSize = 0,           /* Angstrom */
    mrcImageJobDefocus = 1,             /* Angstrom, positive for underfocus */
    mrcImageJobVoltage = 2,             /* accelerating voltage, kV */
    mrcImageJobSphericalAberration = 3, /* mm */
    mrcImageJobAmplitudeFraction = 4,   /* amplitude contrast as the fraction of the field's CTF tools */
    mrcImageJobAmplitudeRatio = 5       /* amplitude contrast as a ratio to the phase contrast */
} mrcImageJobQuantity;

#define MRCIMAGEJOB_PIXEL_SIZE_MIN 0.01       /* Angstrom */
#define MRCIMAGEJOB_PIXEL_SIZE_MAX 100000.0
#define MRCIMAGEJOB_UNDERFOCUS_MAX 200000.0   /* Angstrom: 20 um */
#define MRCIMAGEJOB_OVERFOCUS_MAX 50000.0     /* Angstrom: 5 um, as a defocus of -50000 */
#define MRCIMAGEJOB_DEFOCUS_NEAREST 100.0     /* Angstrom: the least defocus but 0 (in focus) */
#define MRCIMAGEJOB_VOLTAGE_MIN 60.0          /* kV */
#define MRCIMAGEJOB_VOLTAGE_MAX 1000.0
#define MRCIMAGEJOB_CS_MAX 10.0               /* mm, from 0 */
#define MRCIMAGEJOB_AMPLITUDE_FRACTION_MAX 0.5 /* from 0; as a ratio, up to 0.5 / sqrt(0.75) */

/* mrcImageJobDone when `value` is finite and lies in the range of
 * `quantity` (an mrcImageJobQuantity): a pixel size from 0.01 to 100000 A;
 * a defocus of 0, or from 100 to 200000 A underfocus or -100 to -50000 A
 * overfocus; 60 to 1000 kV; a Cs from 0 to 10 mm; an amplitude contrast
 * fraction from 0 to 0.5, or a ratio from 0 to 0.57735 (that fraction's).
 * Otherwise mrcImageJobBadInput, and message gets "NAME VALUE: expected"
 * and what the quantity is in its unit, from where to where (and, for a
 * defocus, voltage or Cs that one looks like, the unit it seems typed in);
 * `name` (NULL: the quantity's) says what the value was given as. */
int mrcImageJobCheckQuantity(int quantity, double value, const char* name, char* message, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGEJOB_H */
