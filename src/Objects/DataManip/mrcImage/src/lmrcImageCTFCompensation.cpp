// lmrcImageCTFCompensation (mrcImage.h).  With the project's own core a row
// of coefficients, in pieces, is weighed and then scaled by one batch call,
// the same reads and writes in the same order; the weights of a piece come
// first, by the row where the CTF library offers it (its weights change
// nothing, so when they are computed does not matter).  Where two NaNs meet
// in a sum or a product the result is the first one's, the same bits on
// either path.
#include "ctfWeightBatch.h"
#include "mrcFailure.h"
#include "mrcImage.h"
#include "pixelTiles.h"

#include <cmath>
#include <cstdint>

namespace {

constexpr double kPi = 3.141592653589793;

// Weight tapered by the window: untouched up to CutLow, falling as
// (cos(pi t) + 1) / 2 strictly between, 0 from CutHigh on, where the window
// reaches zero.  NaN R keeps its weight.
float windowed(const ctfInfo* ctf, float R, float weight) {
    if (ctf->CutLow < R && R < ctf->CutHigh) {
        const float t = (R - ctf->CutLow) / (ctf->CutHigh - ctf->CutLow);
        return static_cast<float>(static_cast<double>(weight) * (std::cos(static_cast<double>(t) * kPi) + 1.0) * 0.5);
    }
    if (R >= ctf->CutHigh) return 0.0f;
    return weight;
}

float radius(float fx, float fy) {
    const float u = fx * fx, v = fy * fy;
    return std::sqrt(std::isnan(u) && std::isnan(v) ? u : u + v);
}

// The weight of the coefficient at frequency (fx, fy), radius R, by a single
// call of the CTF library.
float weightOf(ctfInfo* ctf, float fx, float fy, float R, long mode) {
    const float weight = ctf->flagAstigmatism != 0 ? ctfWeightForCorrection2D(ctf, fx, fy, mode)
                                                   : ctfWeightForCorrection(ctf, R, mode);
    return ctf->flagWin != 0 ? windowed(ctf, R, weight) : weight;
}

// Coefficients weighed and scaled in one pass of the batch services.
constexpr size_t kPiece = 1024;

void compensateByRows(const mrcPixelDataBatch& pixels, mrcImage* dstfft, ctfInfo* ctf, long mode, float dX,
                      float dY, float yStart, float yStop, float xStop) {
    const ctfWeightBatch* weights = ctfWeightBatchOfLinkedLibrary();
    float fx[kPiece], fy[kPiece], R[kPiece], weight[kPiece];
    for (float Y = yStart; Y < yStop; Y += 1.0f) {
        for (float X0 = 0.0f; X0 <= xStop;) {
            // The column counter goes on through the piece as the single loop's does.
            size_t n = 0;
            float X = X0;
            for (; n < kPiece && X <= xStop; X += 1.0f, ++n) {
                fx[n] = X * dX;
                fy[n] = Y * dY;
                R[n] = radius(fx[n], fy[n]);
            }
            if (weights != nullptr) {
                if (ctf->flagAstigmatism != 0)
                    weights->weights2D(ctf, fx, fy, n, weight, mode);
                else
                    weights->weights(ctf, R, n, weight, mode);
                if (ctf->flagWin != 0)
                    for (size_t i = 0; i < n; ++i) weight[i] = windowed(ctf, R[i], weight[i]);
            } else {
                for (size_t i = 0; i < n; ++i) weight[i] = weightOf(ctf, fx[i], fy[i], R[i], mode);
            }
            const mrcPixelTile piece{tiles::run(n, X0), tiles::run(1, Y), tiles::run(1, 0.0f)};
            pixels.scaleTile(dstfft, &piece, weight);
            X0 = X;
        }
    }
}

}  // namespace

extern "C" void lmrcImageCTFCompensation(mrcImage* dstfft, ctfInfo* ctf, long mode) {
    mrcMessageReport("lmrcImageCTFCompensation", "Astigmatism %d", static_cast<int>(ctf->flagAstigmatism));
    if (mode < 0 || mode > 9) {
        mrcFailureReport("lmrcImageCTFCompensation", "Not supported mode : %ld in lmrcImageCTFCompensation ",
                         mode);
        return;
    }
    const _mrcImageHeader& h = dstfft->Header.Cont;
    // The stored rows are the whole frequencies -(N.y/2) .. N.y - N.y/2 - 1,
    // each visited at its own frequency; the columns 0 .. N.x/2.  The
    // counters must reach one past the last of each.
    const int64_t yFirst = -(static_cast<int64_t>(h.N.y) / 2);
    const int64_t yEnd = static_cast<int64_t>(h.N.y) - static_cast<int64_t>(h.N.y) / 2;
    const int64_t xLast = static_cast<int64_t>(h.N.x) / 2;
    if (yEnd > MRC_FLOAT_COUNT_MAX || (yEnd > yFirst && xLast >= MRC_FLOAT_COUNT_MAX)) {
        mrcFailureReport("lmrcImageCTFCompensation",
                         "lmrcImageCTFCompensation: cannot visit every coefficient of a %d x %d "
                         "transform: float counters step through at most %d frequencies per axis",
                         h.N.x, h.N.y, MRC_FLOAT_COUNT_MAX);
        return;
    }
    ctf->mode = 1;

    const float nx = static_cast<float>(h.N.x);
    const float ny = static_cast<float>(h.N.y);
    const float dY = 1.0f / (ny * h.Length.y);
    const float dX = 1.0f / (nx * h.Length.x);
    const float yStart = static_cast<float>(yFirst);
    const float yStop = static_cast<float>(yEnd);
    const float xStop = static_cast<float>(xLast);

    if (const mrcPixelDataBatch* pixels = mrcPixelDataBatchOfLinkedCore()) {
        compensateByRows(*pixels, dstfft, ctf, mode, dX, dY, yStart, yStop, xStop);
        return;
    }
    double re, im;
    for (float Y = yStart; Y < yStop; Y += 1.0f) {
        for (float X = 0.0f; X <= xStop; X += 1.0f) {
            const float fx = X * dX;
            const float fy = Y * dY;
            const float weight = weightOf(ctf, fx, fy, radius(fx, fy), mode);

            mrcPixelDataGet(dstfft, X, Y, 0.0f, &re, 0, 0);
            mrcPixelDataGet(dstfft, X, Y, 0.0f, &im, 1, 0);
            const double w = weight;
            mrcPixelDataSet(dstfft, X, Y, 0.0f, mrcPixelDataProduct(re, w), 0);
            mrcPixelDataSet(dstfft, X, Y, 0.0f, mrcPixelDataProduct(w, im), 1);
        }
    }
}
