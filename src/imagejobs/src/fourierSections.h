// Between images and a FourierPlane: a real section into the plane's rows,
// the plane's half-plane transform into a transform image (the layout of
// mrcImageFourier.h) and back, the real rows into a section.  With the
// project's own core, rows move through its batch services on up to
// `threads` threads; with any other core one single call per value on the
// caller's thread, in the order of the rows, x fastest (a transform's two
// parts one after the other at each position).
#pragma once

#include "fourierPlane.h"
#include "mrcImage.h"

namespace imagejobs {

// The plane's real rows: section z of `in`, nearest pixel, part 0.
void readPlane(FourierPlane& plane, const mrcImage* in, int z, int threads);

// The plane's transform into `transform`, which has its size.
void writeSpectrum(mrcImage* transform, FourierPlane& plane, int threads);

// The plane's transform from `transform`.
void readSpectrum(FourierPlane& plane, const mrcImage* transform, int threads);

// Section z of `out` set to the plane's real rows times scale.
void writePlane(mrcImage* out, int z, FourierPlane& plane, double scale, int threads);

}  // namespace imagejobs
