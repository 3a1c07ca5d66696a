// mrcStatDataSet: AMin, AMax and AMean of the stored values (complex images:
// of the amplitudes |re + i im|), the mean summed in double.  NaN values are
// left out; with no value left all three are 0.  The mode argument selects
// nothing yet.  No other header byte changes.

#include "mrcStorage.h"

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
            size_t n = 0;
            // The first value that is a number starts the extremes.
            size_t i = 0;
            for (; i < s->pixels; ++i) {
                const double v = value(i);
                if (std::isnan(v)) continue;
                l = u = v;
                total += v;  // from 0.0, so that -0.0 sums to +0.0 as before
                n = 1;
                ++i;
                break;
            }
            for (; i < s->pixels; ++i) {
                const double v = value(i);
                if (std::isnan(v)) continue;
                if (v < l) l = v;
                if (v > u) u = v;
                total += v;
                ++n;
            }
            lo = l;
            hi = u;
            sum = total;
            counted = n;
        });
    }
    _mrcImageHeader& h = mrc->Header.Cont;
    h.AMin = static_cast<float>(lo);
    h.AMax = static_cast<float>(hi);
    h.AMean = counted == 0 ? 0.0f : static_cast<float>(sum / static_cast<double>(counted));
}
