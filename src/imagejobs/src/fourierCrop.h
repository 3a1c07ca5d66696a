// The Fourier crop or pad of a real block: the band-limited resampling that
// lmrcImageFourierResample applies to each section or to the volume.
#pragma once

#include <cstddef>

namespace imagejobs {

// values: n[2] sections of n[1] rows of n[0] doubles (x fastest), resampled
// into result, m[2] x m[1] x m[0] likewise.  false when FFTW's buffers or
// plans cannot be had.  The rules are those of mrcImageResample.h.  One
// section to one goes by the 2-D transforms of fourierPlane.h on `threads`
// threads (the result is the same on any number); a volume by FFTW's 3-D
// transforms on one.
bool fourierCrop(const double* values, const int n[3], double* result, const int m[3], int threads);

}  // namespace imagejobs
