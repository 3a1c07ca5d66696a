// mrcStatDataSet: AMin, AMax and AMean of the stored values (complex images:
// of the amplitudes |re + i im|), the mean summed in double.  A NaN among
// the values makes all three NaN, as numpy's min, max and mean of them are
// (and as mrcfile writes them): a header then never describes the numbers
// alone while its RMS says the data hold NaN.  Without pixels all three are
// 0.  The mode argument selects nothing yet.  No other header byte changes.

#include "mrcStorage.h"

#include <limits>

using namespace mrccore;

extern "C" void mrcStatDataSet(mrcImage* mrc, int mode)
{
    (void)mode;
    if (mrc == nullptr) return;
    double lo = 0.0, hi = 0.0, sum = 0.0;
    size_t counted = 0;
    if (const Storage* s = storageOf(mrc)) {
        const char* pixels = mrc->Image;
        // The element type fixed once for the whole loop.
        withElement(s->mode, [&](auto typed) {
            using T = decltype(typed);
            auto value = [&](size_t i) {
                if (s->bands == 2)
                    return std::hypot(T::E::load(pixels + T::bytes * 2 * i), T::E::load(pixels + T::bytes * (2 * i + 1)));
                return T::E::load(pixels + T::bytes * i);
            };
            // Accumulated in locals: the captured ones would be kept in memory
            // around every load of the bytes, which may alias them.
            double l = 0.0, u = 0.0, total = 0.0;
            bool nan = false;
            if (s->pixels > 0) {
                l = u = value(0);
                total += l;  // from 0.0, so that -0.0 sums to +0.0 as before
            }
            for (size_t i = 1; i < s->pixels; ++i) {
                const double v = value(i);
                if (v < l) l = v;
                if (v > u) u = v;
                nan |= std::isnan(v);
                total += v;
            }
            nan |= std::isnan(l);
            lo = nan ? std::numeric_limits<double>::quiet_NaN() : l;
            hi = nan ? lo : u;
            sum = total;
            counted = s->pixels;
        });
    }
    _mrcImageHeader& h = mrc->Header.Cont;
    h.AMin = static_cast<float>(lo);
    h.AMax = static_cast<float>(hi);
    h.AMean = counted == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(counted));
}
