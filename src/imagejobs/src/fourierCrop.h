// The Fourier crop or pad of a real block: the band-limited resampling that
// lmrcImageFourierResample applies to each section or to the volume.
#pragma once

#include "fourierPlane.h"
#include "mrcImage.h"

#include <cstddef>
#include <functional>

namespace imagejobs {

// Section z of `in` resampled into section z of `out` (its x and y sizes
// the new ones), read and written as fourierSections.h does, by the 2-D
// transforms of fourierPlane.h on `threads` threads (the result is the same
// on any number).  false when FFTW's buffers or plans cannot be had.  The
// rules are those of mrcImageResample.h.
bool fourierCropSection(mrcImage* out, const mrcImage* in, int z, int threads);

// What fourierCropVolume did.
enum class VolumeCrop { done, noMemory, stopped };

// A volume of n[2] sections of n[1] x n[0] resampled onto m[2] x m[1] x
// m[0], section by section so that the volume is never held in double:
// each section's 2-D transform cropped or padded in x and y, then the 1-D
// transforms along z of each kept coefficient cropped or padded in z (left
// out when z keeps its size, the identity it is), then each new section's
// inverse.  The transform is separable, so this is the 3-D crop of the
// rules; it holds (m[0] / 2 + 1) x m[1] x max(n[2], m[2]) coefficients and
// the transform of one section per thread.  read(z, plane, threads) puts
// section z of the input into the plane's real rows (n[0] x n[1]);
// write(z, plane, scale, threads) takes section z of the result from them
// (m[0] x m[1]), times scale; both on that many threads.
// Sections, and columns along z, share `threads` threads in fixed blocks,
// the threads beyond one per section each section's transforms: the result
// is the same on any number.  between(1) is called once the input is read
// and between(2) before the first write; when it returns false the work
// stops (stopped).
VolumeCrop fourierCropVolume(const std::function<void(int z, FourierPlane& plane, int threads)>& read, const int n[3],
                             const std::function<void(int z, FourierPlane& plane, double scale, int threads)>& write,
                             const int m[3], int threads, const std::function<bool(int stage)>& between);

}  // namespace imagejobs
