// Inputs and sampling rules shared by the benchmarks, so that the per-job
// programs and the side-by-side comparison time the same work.
#ifndef MRCOPS_BENCH_INPUTS_H
#define MRCOPS_BENCH_INPUTS_H

#include "mrcImage.h"

#include <cstddef>
#include <cstring>

namespace benchinputs {

// Phase flipping parameters of a 300 kV microscope, windowed from 0.25 to
// 0.3 per A.
inline ctfInfo phaseFlipCtf() {
    ctfInfo ctf;
    std::memset(&ctf, 0, sizeof ctf);
    ctf.kV = 300.0f;
    ctf.Cs = 2.7f;
    ctf.defocus = 15000.0f;
    ctf.ratioOfAmpToPhase = 0.07f;
    ctf.flagWin = 1;
    ctf.CutLow = 0.25f;
    ctf.CutHigh = 0.3f;
    return ctf;
}

// The core's edge extension of an index along an axis of n pixels.
inline size_t clampIndex(double f, int n) {
    if (f <= 0.0) return 0;
    if (f >= static_cast<double>(n - 1)) return static_cast<size_t>(n - 1);
    return static_cast<size_t>(f);
}

}  // namespace benchinputs

#endif
