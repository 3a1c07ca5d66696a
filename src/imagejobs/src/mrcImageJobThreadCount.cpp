// How many threads a job's record asks for.
#include "mrcImageJob.h"

extern "C" int mrcImageJobThreadCount(int threads) { return threads > 0 ? threads : mrcImageJobUsableCpus(); }
