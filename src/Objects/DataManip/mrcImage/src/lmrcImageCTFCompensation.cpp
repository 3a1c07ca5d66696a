// lmrcImageCTFCompensation: multiplies every stored coefficient F(X, Y) of
// section 0 of the transform by the CTF correction weight at its frequency
// (X dX, Y dY), optionally tapered by a raised-cosine window between the radii
// CutLow and CutHigh.  Changes the image in place and sets ctf->mode to 1; an
// unsupported mode ends the process with exit status 1.
#include "ctfWeight.h"
#include "mrcImage.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kPi = 3.141592653589793;

// Weight tapered by the window: untouched up to CutLow, falling as
// (cos(pi t) + 1) / 2 strictly between, 0 beyond CutHigh.  R exactly at
// CutHigh, or NaN, keeps its weight.
float windowed(const ctfInfo* ctf, float R, float weight) {
    if (ctf->CutLow < R && R < ctf->CutHigh) {
        const float t = (R - ctf->CutLow) / (ctf->CutHigh - ctf->CutLow);
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * kPi) + 1.0) * 0.5);
    }
    if (R > ctf->CutHigh) return 0.0f;
    return weight;
}

}  // namespace

extern "C" void lmrcImageCTFCompensation(mrcImage* dstfft, ctfInfo* ctf, long mode) {
    std::fprintf(stderr, "Astigmatism %d\n", static_cast<int>(ctf->flagAstigmatism));
    std::fflush(stderr);
    if (mode < 0 || mode > 9) {
        std::fprintf(stderr, "Not supported mode : %ld in lmrcImageCTFCompensation \n", mode);
        std::fflush(stderr);
        std::exit(1);
    }
    ctf->mode = 1;

    const _mrcImageHeader& h = dstfft->Header.Cont;
    const float nx = static_cast<float>(h.N.x);
    const float ny = static_cast<float>(h.N.y);
    const float dY = 1.0f / (ny * h.Length.y);
    const float dX = 1.0f / (nx * h.Length.x);
    // Bounds in double: N/2 is exact there for every axis size.
    const double yEnd = static_cast<double>(h.N.y) / 2.0;
    const double xEnd = static_cast<double>(h.N.x) / 2.0;
    const float yStart = static_cast<float>(-static_cast<double>(h.N.y) / 2.0);

    double re, im;
    for (float Y = yStart; Y < yEnd; Y += 1.0f) {
        for (float X = 0.0f; X <= xEnd; X += 1.0f) {
            const float fx = X * dX;
            const float fy = Y * dY;
            const float R = std::sqrt(fx * fx + fy * fy);
            float weight = ctf->flagAstigmatism != 0 ? ctfWeightForCorrection2D(ctf, fx, fy, mode)
                                                     : ctfWeightForCorrection(ctf, R, mode);
            if (ctf->flagWin != 0) weight = windowed(ctf, R, weight);

            mrcPixelDataGet(dstfft, X, Y, 0.0f, &re, 0, 0);
            mrcPixelDataGet(dstfft, X, Y, 0.0f, &im, 1, 0);
            const double w = weight;
            mrcPixelDataSet(dstfft, X, Y, 0.0f, re * w, 0);
            mrcPixelDataSet(dstfft, X, Y, 0.0f, w * im, 1);
        }
    }
}
