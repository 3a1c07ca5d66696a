// A lower bound of the search's sum at the visited offsets, from a grid of
// G x G tiles of the reference: the sum over tiles t of |ref sum on t -
// image sum under t|, which the triangle inequality keeps at or below the
// exact sum of |ref - image| (successive elimination).  It is reduced by a
// margin that covers every rounding of the bound's sums and of the search's
// own sum, so an offset whose bound reaches the threshold has a computed sum
// that does too, and the search would not accept it.
#pragma once

#include "searchStrip.h"

#include <vector>

namespace imagejobs {

class LowerBound {
public:
    static constexpr long kGrid = 4;
    // Row sums of the strip for each tile width: a memory cap, in doubles.
    static constexpr double kMaxRowSums = 33554432.0;

    // False when the bound cannot serve this strip: offsets that are not
    // whole numbers or not all in it, too many row sums, a margin that is
    // not finite.
    bool init(const Strip& s);

    // Bounds of column u of visits, margin taken off, into out[0 .. ny).
    void column(long u, std::vector<double>& out);

private:
    long lx_ = 0, ly_ = 0, ny_ = 0, gx_ = 0, gy_ = 0;
    double margin_ = 0.0;
    std::vector<long> edgeX_, edgeY_;
    std::vector<double> refTiles_;
    std::vector<std::vector<double>> rows_;  // per tile column: strip sums over its width
    std::vector<double> columnSums_;
};

}  // namespace imagejobs
