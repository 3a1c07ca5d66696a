// The plain-loop reference of each job: the same result as the routine,
// computed on raw arrays (x fastest) without the image core.  Each one does
// the work the routine must do, its new output included: a fresh array per
// call where the routine makes a new image, and the statistics passes where
// the routine's result carries statistics.  Values pass through double where
// the core's do, so the results agree bit for bit on the benchmarks' finite
// inputs.
#ifndef MRCOPS_BENCH_PLAIN_H
#define MRCOPS_BENCH_PLAIN_H

#include "mrcImage.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

// What mrcStatDataSet computes of a float image: least and largest value,
// mean from a double sum.
struct Statistics {
    float min, max;
    double mean;
};
Statistics plainStatistics(const std::vector<float>& pixels);

// lmrcImageCopy: an n x n image pasted into an m x m one at (at, at).
void pastePlain(const std::vector<float>& src, int n, std::vector<float>& dst, int m, int at);
// The same at (at, at) where the source passes the destination's edges:
// only the part inside lands.
void pasteClippedPlain(const std::vector<float>& src, int n, std::vector<float>& dst, int m, int at);

// lmrcImageSamplingUnitChange of an n x n image to the ratio k = old pixel /
// new pixel (method 0 nearest, 1 linear): trunc(n k) pixels a side, output
// pixel i read at i / k with the core's edge extension.  Rows in turn, or x
// outer as the routine visits them.
int resizedSize(int n, float k);
std::vector<float> resizePlain(const std::vector<float>& in, int n, float k, int method, bool routineOrder);

// lmrcImageLabeling: face-connected regions of the non-zero pixels numbered
// in first-met order (x fastest), as floats, with the label statistics.
struct Labels {
    std::vector<float> labels;
    Statistics statistics;
};
Labels labelPlain(const std::vector<float>& in, int n);

// lmrcImageCalcArea: the labels, the count table sized by their largest
// label, the count and area passes (x outer as the routine's when
// routineOrder) and the area map's statistics.
struct Areas {
    std::vector<float> area;
    Statistics statistics;
};
Areas areaPlain(const std::vector<float>& in, int n, bool routineOrder);

// The SSDA search from an infinite threshold over the offsets 0 .. w - 1 on
// both axes (w = n: every offset) of an n x n image, taken as periodic, with
// an r x r reference: the same early-abandoning sums in the same order.
struct Match {
    float x, y;
    double sum;
};
Match searchPlain(const std::vector<float>& image, int n, const std::vector<float>& ref, int r, int w);

// The brute force a SIMD loop gives: float sums of |ref - image| at every
// offset of rows 0 .. rows - 1 and columns 0 .. kBruteColumns - 1, no sum cut
// short, 64 offsets of a row at once (AVX2 where the processor has it).
// padded: the image padded periodically to side = n + r - 1, x fastest.
constexpr int kBruteColumns = 4096;
void sadBruteForce(const std::vector<float>& padded, int side, const std::vector<float>& ref, int r, int rows,
                   std::vector<float>& sums);

// lmrcImageCTFCompensation's weight at radius R: ctfWeightForCorrection
// tapered by the raised-cosine window from CutLow to CutHigh.
float ctfWindowedWeight(ctfInfo* ctf, float R, long mode);

// Calls apply(storedRow, column, weight) for every coefficient of an n x n
// transform (n even) of pixel size `pixel`, in the routine's order (rows
// from -n/2 up, columns 0 .. n/2).  Sets ctf->mode to 1 as the routine does.
template <typename Apply>
void ctfVisit(ctfInfo* ctf, int n, float pixel, long mode, Apply apply) {
    ctf->mode = 1;
    const float d = 1.0f / (static_cast<float>(n) * pixel);
    for (int y = -n / 2; y < n - n / 2; ++y)
        for (int x = 0; x <= n / 2; ++x) {
            const float fx = static_cast<float>(x) * d, fy = static_cast<float>(y) * d;
            apply(y < 0 ? y + n : y, x, ctfWindowedWeight(ctf, std::sqrt(fx * fx + fy * fy), mode));
        }
}

// The compensation of a transform stored as the core keeps it: n/2 + 1
// columns of n rows, negative rows wrapped, (re, im) pairs.
void ctfPlain(ctfInfo* ctf, int n, float pixel, long mode, std::vector<float>& transform);

}  // namespace bench

#endif
