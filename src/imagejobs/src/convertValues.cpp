// An image stored in another mode by the core's own conversion, its values
// mapped linearly first or not, counting the values it saturated and the NaN
// it made 0.
#include "convertValues.h"

#include "jobImages.h"
#include "jobReport.h"
#include "pixelRows.h"
#include "sectionRunner.h"

#include <cmath>
#include <new>
#include <vector>

namespace imagejobs {
namespace {

// These are the modes a result may have. Only the target mode is tested here, since transforms are
// turned away by looking at the input.
bool realMode(int mode) {
    return mode == mrcCharImage || mode == mrcShortImage || mode == mrcFloatImage || mode == mrcUShortImage ||
           mode == mrcHalfFloatImage;
}

// The modes that hold neither a fraction nor a NaN, which decides how a stored value is compared
// with the one asked for.
bool integerMode(int mode) { return mode == mrcCharImage || mode == mrcShortImage || mode == mrcUShortImage; }

}  // namespace

// The result is built in an image of its own and handed to out only after every section has
// succeeded, so an early return leaves both out and count as they were. count may be null, and so
// may map, which then leaves the values unmapped.
int convertValues(mrcImage* out, lmrcImageConvertCount* count, const mrcImage* in, int mode, const LinearMap* map,
                  const mrcImageJob* job, char* message, std::size_t size) {
    if (out == nullptr || in == nullptr)
        return fail(mrcImageJobBadInput, message, size, "the conversion needs an image and a record for the result");
    if (out == in) return fail(mrcImageJobBadInput, message, size, "the result cannot replace the image it is made from");
    if (isTransform(in))
        return fail(mrcImageJobBadInput, message, size, "Fourier transforms (mode %d) are not converted", in->Header.Cont.Mode);
    if (!realMode(mode))
        return fail(mrcImageJobBadInput, message, size, "mode %d: an image is converted to mode 0, 1, 2, 6 or 12", mode);
    const _mrcImageHeader& h = in->Header.Cont;
    const int sized = checkAxisLimit(in, message, size);
    if (sized != mrcImageJobDone) return sized;
    try {
        OwnedImage result;
        if (!makeLike(result.get(), in, mode))
            return fail(mrcImageJobNoMemory, message, size, "cannot make the %d x %d x %d result in mode %d", h.N.x, h.N.y,
                        h.N.z, mode);
        const bool integer = integerMode(mode);
        // With from 10, to 0 and scale 2, a value of 13 becomes 0 + (13 - 10) * 2 = 6.
        auto mapped = [map](double v) { return map != nullptr ? map->to + (v - map->from) * map->scale : v; };
        // A value is clipped when what the core stored lies farther from it
        // than rounding to the mode's step can take it.
        auto tally = [integer](double v, double stored, lmrcImageConvertCount& c) {
            // NaN is taken first because no difference from it can be measured; a real target does
            // not count it. For an integer target 7.5 stored as 8 is off by exactly 0.5 and
            // passes, while 40000 stored as 32767 is off by 7233 and counts as clipped. An
            // infinity going into an integer mode is clipped too, but into a real mode only a
            // finite value that came back non-finite is.
            if (std::isnan(v)) {
                if (integer) ++c.nanToZero;
            } else if (integer ? !(std::fabs(stored - v) <= 0.5) : (std::isfinite(v) && !std::isfinite(stored))) {
                ++c.clipped;
            }
        };
        // An empty or negative axis gives no sections, which also keeps a negative N.z out of the
        // cast to size_t below.
        const long sections = h.N.x > 0 && h.N.y > 0 && h.N.z > 0 ? h.N.z : 0;
        // Each section tallies into its own element, so sections share no counter and the totals
        // do not depend on the order they run in.
        std::vector<lmrcImageConvertCount> counts(static_cast<std::size_t>(sections), lmrcImageConvertCount{0, 0});
        mrcImage* target = result.get();
        const int status = forEachSection(
            job, sections,
            [&](long z, char*, std::size_t) {
                lmrcImageConvertCount& c = counts[static_cast<std::size_t>(z)];
                const int section = static_cast<int>(z);
                const std::size_t width = static_cast<std::size_t>(h.N.x);
                // Without batch access the pixels go one at a time through the core, with the same
                // map, store, read back and tally as the block path.
                if (pixelBatch() == nullptr) {
                    const float fz = static_cast<float>(z);
                    double v, stored;
                    for (int y = 0; y < h.N.y; ++y)
                        for (int x = 0; x < h.N.x; ++x) {
                            const float fx = static_cast<float>(x), fy = static_cast<float>(y);
                            mrcPixelDataGet(in, fx, fy, fz, &v, 0, 0);
                            v = mapped(v);
                            mrcPixelDataSet(target, fx, fy, fz, v, 0);
                            mrcPixelDataGet(target, fx, fy, fz, &stored, 0, 0);
                            // v is the mapped value by now, so the loss is measured against what
                            // was to be stored, not against the input.
                            tally(v, stored, c);
                        }
                    return static_cast<int>(mrcImageJobDone);
                }
                // Reads of `in` and writes of the new image meet no pixel twice:
                // a block of rows read, written and read back gives the same.
                std::vector<double> values = rowBlock(h.N.x), stored(values.size());
                forEachRowBlock(h.N.x, h.N.y, [&](int y, int rows) {
                    readRows(in, section, y, rows, h.N.x, values.data());
                    if (map != nullptr)
                        for (std::size_t i = 0; i < width * static_cast<std::size_t>(rows); ++i)
                            values[i] = mapped(values[i]);
                    writeRows(target, section, y, rows, h.N.x, values.data());
                    readRows(target, section, y, rows, h.N.x, stored.data());
                    for (std::size_t i = 0; i < width * static_cast<std::size_t>(rows); ++i) tally(values[i], stored[i], c);
                });
                return static_cast<int>(mrcImageJobDone);
            },
            message, size);
        if (status != mrcImageJobDone) return status;
        // The statistics come from the stored pixels, so this has to wait until all sections are
        // written.
        mrcStatDataSet(result.get(), 0);
        lmrcImageConvertCount total{0, 0};
        for (const lmrcImageConvertCount& c : counts) {
            total.clipped += c.clipped;
            total.nanToZero += c.nanToZero;
        }
        result.handOver(out);
        if (count != nullptr) *count = total;
        return mrcImageJobDone;
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the conversion");
    }
}

}  // namespace imagejobs
