// Area map, label image and region table of a stack (section by section,
// labels made unique across it) or a volume (in 3-D), each section or the
// volume measured by lmrcImageCalcArea.
#include "mrcImageArea.h"

#include "mrcFailure.h"

#include "jobImages.h"
#include "jobReport.h"
#include "pixelRows.h"
#include "sectionRunner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace imagejobs {
namespace {

// Labels are stored in float images, exact up to here.
constexpr long kLabelLimit = 16777216;

// The caller's options after lmrcImageAreaMap has checked them: level is finite when threshold is
// set, and minArea is not negative.
struct Settings {
    bool threshold = false;
    double level = 0.0;
    long minArea = 0;  // regions of fewer pixels are dropped; 0 or 1: none
};

// What lmrcImageCalcArea measures: a float image with in's header (one
// section of it, or all) whose pixels are in's values, or 1 above the
// threshold and 0 elsewhere; null when the core gives no storage.  All of a
// float image without a threshold is that image itself, which the routine
// only reads: no copy is made of it.
mrcImage* workImage(OwnedImage& work, const mrcImage* in, int firstSection, int sections, const Settings& s) {
    // The pointer returned here is the caller's own image, so it must not be written to or
    // released. Otherwise it points into work, which has to outlive its use.
    if (!s.threshold && in->Header.Cont.Mode == mrcFloatImage && firstSection == 0 && sections == in->Header.Cont.N.z)
        return const_cast<mrcImage*>(in);
    if (!makeSectionsLike(work.get(), in, sections, mrcFloatImage)) return nullptr;
    const int nx = in->Header.Cont.N.x, ny = in->Header.Cont.N.y;
    // Section z of the copy comes from section firstSection + z of the input, so a single section
    // of a stack lies at z = 0 in its copy. With a threshold, a pixel equal to the level becomes
    // 0, and so does a NaN.
    for (int z = 0; z < sections; ++z)
        mapSection(work.get(), z, in, firstSection + z, nx, ny,
                   [&s](double v) { return s.threshold ? (v > s.level ? 1.0 : 0.0) : v; });
    return work.get();
}

// The region a label image's value v names among labels 1 .. count; 0
// outside every region.
long labelOf(double v, long count) {
    // Rounds to the nearest label: with a count of 3, both 2.6 and 3.4 give 3, while 3.5 gives 0.
    // The range is tested before the cast, so NaN, negative or huge values give 0 and a nonzero
    // result can index an array of count entries.
    return v >= 0.5 && v < static_cast<double>(count) + 0.5 ? static_cast<long>(v + 0.5) : 0;
}

// Running statistics of one region.
struct Tally {
    // The box corners mean nothing while area is 0. Both ends are inclusive, and the three
    // elements are x, y and z.
    long area = 0;
    long lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
    double sum[3] = {0.0, 0.0, 0.0};
};

// The tallies of labels 1 .. count of image `labels`, whose section z lies
// at section z + zOffset of the whole image.
std::vector<Tally> tallies(const mrcImage* labels, long count, long zOffset) {
    std::vector<Tally> t(static_cast<std::size_t>(count));
    const _mrcImageHeader& h = labels->Header.Cont;
    const std::size_t width = static_cast<std::size_t>(h.N.x);
    std::vector<double> values = rowBlock(h.N.x);
    for (int z = 0; z < h.N.z; ++z)
        forEachRowBlock(h.N.x, h.N.y, [&](int y0, int rows) {
            readRows(labels, z, y0, rows, h.N.x, values.data());
            for (int j = 0; j < rows; ++j) {
                const double* row = values.data() + static_cast<std::size_t>(j) * width;
                // z grows through the scan: a region's first pixel has its
                // least z, its latest pixel its greatest.
                const long y = y0 + j, zAt = z + zOffset;
                const double fy = static_cast<double>(y), fz = static_cast<double>(zAt);
                for (int x = 0; x < h.N.x; ++x) {
                    const long label = labelOf(row[x], count);
                    if (label == 0) continue;
                    Tally& r = t[static_cast<std::size_t>(label) - 1];
                    // The first pixel sets the box outright; taking minima against the initial
                    // zeros would pull every box to the origin. The area is therefore raised only
                    // at the end of the loop body.
                    if (r.area == 0) {
                        r.lo[0] = r.hi[0] = x;
                        r.lo[1] = r.hi[1] = y;
                        r.lo[2] = zAt;
                    } else {
                        r.lo[0] = std::min(r.lo[0], static_cast<long>(x));
                        r.hi[0] = std::max(r.hi[0], static_cast<long>(x));
                        r.lo[1] = std::min(r.lo[1], y);
                        r.hi[1] = std::max(r.hi[1], y);
                    }
                    r.hi[2] = zAt;
                    r.sum[0] += static_cast<double>(x);
                    r.sum[1] += fy;
                    r.sum[2] += fz;
                    ++r.area;
                }
            }
        });
    return t;
}

// Every label of section z but 0 raised by shift.  The batch path writes
// the zeros back as they were read, which leaves their bits as they were.
void shiftLabels(mrcImage* labels, int z, double shift) {
    const _mrcImageHeader& h = labels->Header.Cont;
    // Without the batch services pixels are read and written one at a time, and background pixels
    // are not written at all.
    if (pixelBatch() == nullptr) {
        double v;
        for (int y = 0; y < h.N.y; ++y)
            for (int x = 0; x < h.N.x; ++x) {
                const float fx = static_cast<float>(x), fy = static_cast<float>(y), fz = static_cast<float>(z);
                mrcPixelDataGet(labels, fx, fy, fz, &v, 0, 0);
                if (v != 0.0) mrcPixelDataSet(labels, fx, fy, fz, v + shift, 0);
            }
        return;
    }
    const std::size_t width = static_cast<std::size_t>(h.N.x);
    std::vector<double> values = rowBlock(h.N.x);
    forEachRowBlock(h.N.x, h.N.y, [&](int y, int rows) {
        readRows(labels, z, y, rows, h.N.x, values.data());
        // Only the first width * rows values belong to this block; a last block may have fewer
        // rows than the others.
        for (std::size_t i = 0; i < width * static_cast<std::size_t>(rows); ++i)
            if (values[i] != 0.0) values[i] += shift;
        writeRows(labels, z, y, rows, h.N.x, values.data());
    });
}

// The regions of fewer than minArea pixels taken out of the area map and
// the labels of lmrcImageCalcArea (count regions, labels 1 .. count), the
// others numbered 1, 2, ... in their order; the count of those kept.
long dropSmall(mrcImage* area, mrcImage* labels, long count, long minArea) {
    // A region has at least one pixel, so a least area of 0 or 1 removes nothing and the images
    // need no scan.
    if (minArea <= 1 || count == 0) return count;
    const _mrcImageHeader& h = labels->Header.Cont;
    const std::size_t width = static_cast<std::size_t>(h.N.x);
    std::vector<double> values = rowBlock(h.N.x), areas = rowBlock(h.N.x);
    // Pixels are counted per label in a first scan, and a second one rewrites both images. Entry 0
    // stays unused so that a label is its own index.
    std::vector<long> size(static_cast<std::size_t>(count) + 1, 0);
    for (int z = 0; z < h.N.z; ++z)
        forEachRowBlock(h.N.x, h.N.y, [&](int y, int rows) {
            readRows(labels, z, y, rows, h.N.x, values.data());
            for (std::size_t i = 0; i < width * static_cast<std::size_t>(rows); ++i) {
                const long l = labelOf(values[i], count);
                if (l > 0) ++size[static_cast<std::size_t>(l)];
            }
        });
    // New label for each old one, 0 for a dropped region. Sizes 5, 1, 7 with minArea 3 give 1, 0,
    // 2 and kept = 2: the labels stay without gaps, which the tallies and the offsets between
    // sections rely on.
    std::vector<long> renamed(size.size(), 0);
    long kept = 0;
    for (long l = 1; l <= count; ++l)
        if (size[static_cast<std::size_t>(l)] >= minArea) renamed[static_cast<std::size_t>(l)] = ++kept;
    // When no region was dropped every label maps to itself, so both images and their statistics
    // stand as they are.
    if (kept == count) return count;
    for (int z = 0; z < h.N.z; ++z)
        forEachRowBlock(h.N.x, h.N.y, [&](int y, int rows) {
            readRows(labels, z, y, rows, h.N.x, values.data());
            readRows(area, z, y, rows, h.N.x, areas.data());
            for (std::size_t i = 0; i < width * static_cast<std::size_t>(rows); ++i) {
                const long l = labelOf(values[i], count);
                if (l <= 0) continue;
                const long to = renamed[static_cast<std::size_t>(l)];
                values[i] = static_cast<double>(to);
                // Only a dropped region loses its area value; the pixels of a kept one hold the
                // same area under the new label.
                if (to == 0) areas[i] = 0.0;
            }
            writeRows(labels, z, y, rows, h.N.x, values.data());
            writeRows(area, z, y, rows, h.N.x, areas.data());
        });
    // The pixels have changed since lmrcImageCalcArea filled the headers, so the statistics of
    // both images are taken again.
    mrcStatDataSet(labels, 0);
    mrcStatDataSet(area, 0);
    return kept;
}

// Needs a tally with at least one pixel, since the centroid divides by the area. Pixels at x = 4,
// 5 and 6 give x = 4, width 6 - 4 + 1 = 3 and centroidX 15 / 3 = 5. A section of -1 marks a region
// of a volume.
lmrcImageAreaRegion regionOf(const Tally& t, long label, long section) {
    lmrcImageAreaRegion r{};
    r.label = label;
    r.section = section;
    r.area = t.area;
    r.x = t.lo[0];
    r.y = t.lo[1];
    r.z = t.lo[2];
    r.width = t.hi[0] - t.lo[0] + 1;
    r.height = t.hi[1] - t.lo[1] + 1;
    r.depth = t.hi[2] - t.lo[2] + 1;
    const double n = static_cast<double>(t.area);
    r.centroidX = t.sum[0] / n;
    r.centroidY = t.sum[1] / n;
    r.centroidZ = t.sum[2] / n;
    return r;
}

// The number of regions lmrcImageCalcArea labelled: its largest label.
long regionCount(const mrcImage* labels) {
    // Read from the header rather than by a scan, so the statistics must be current. The cap of 4
    // * 16777216 = 67108864 keeps the cast to long in range, yet lies above kLabelLimit, so the
    // callers still refuse such a count.
    const double top = labels->Header.Cont.AMax;
    return top >= 0.5 ? static_cast<long>(std::fmin(top, 4.0 * kLabelLimit) + 0.5) : 0;
}

// Beyond 16777216 a float skips integers: 16777217 would be stored as 16777216, and two regions
// would share a label.
int tooMany(long regions, char* message, std::size_t size) {
    return fail(mrcImageJobBadInput, message, size, "%ld regions: a float label image holds at most %ld exactly", regions,
                kLabelLimit);
}

// Copies the regions into a malloc block, which outlives the vector and can be released from C. No
// regions is a success with a null pointer. On failure the count is already set, so the callers
// fill a local table and pass it on only after true.
bool makeTable(lmrcImageAreaTable* table, const std::vector<lmrcImageAreaRegion>& regions) {
    table->count = static_cast<long>(regions.size());
    table->regions = nullptr;
    if (regions.empty()) return true;
    void* memory = std::malloc(regions.size() * sizeof(lmrcImageAreaRegion));
    if (memory == nullptr) return false;
    std::memcpy(memory, regions.data(), regions.size() * sizeof(lmrcImageAreaRegion));
    table->regions = static_cast<lmrcImageAreaRegion*>(memory);
    return true;
}

// Where the caller wants the results; a null pointer marks one not asked for. The measuring
// functions work in images of their own and fill these records only after the last step that can
// fail, so a failed or stopped job leaves them untouched.
struct Results {
    mrcImage* area;
    mrcImage* label;
    lmrcImageAreaTable* table;
};

int measureVolume(const Results& want, const mrcImage* in, const Settings& s, const mrcImageJob* job, char* message,
                  std::size_t size) {
    OwnedImage work, area, labels;
    mrcImage* measured = workImage(work, in, 0, in->Header.Cont.N.z, s);
    if (measured == nullptr) return fail(mrcImageJobNoMemory, message, size, "no memory for a copy of the image");
    // Taken right before the call, because the routine's failures are noticed by comparing this
    // thread's failure count.
    const unsigned long before = mrcFailureCount();
    lmrcImageCalcArea(area.get(), labels.get(), measured, 0);
    int failed;
    if (routineFailedSince(before, &failed, message, size)) return failed;
    // A result without storage is a failure of its own kind, and must be caught before the header
    // and pixels are used.
    if (area.get()->Image == nullptr || labels.get()->Image == nullptr)
        return fail(mrcImageJobNoMemory, message, size, "no memory for the area map and the labels");
    // Both images are made even if the caller wants just one: the labels give the count and the
    // table, and dropSmall rewrites the two together.
    long count = regionCount(labels.get());
    if (count > kLabelLimit) return tooMany(count, message, size);
    count = dropSmall(area.get(), labels.get(), count, s.minArea);
    if (stepDone(job, 1, 2)) return mrcImageJobStopped;
    std::vector<lmrcImageAreaRegion> regions;
    if (want.table != nullptr) {
        const std::vector<Tally> t = tallies(labels.get(), count, 0);
        // Entry i of the tallies belongs to label i + 1.
        for (long i = 0; i < count; ++i) regions.push_back(regionOf(t[static_cast<std::size_t>(i)], i + 1, -1));
    }
    // Built before anything is handed over, so that running out of memory here leaves the caller
    // with no partial result.
    lmrcImageAreaTable table{};
    if (want.table != nullptr && !makeTable(&table, regions))
        return fail(mrcImageJobNoMemory, message, size, "no memory for a table of %ld regions", count);
    if (want.area != nullptr) area.handOver(want.area);
    if (want.label != nullptr) labels.handOver(want.label);
    if (want.table != nullptr) *want.table = table;
    // The answer is ignored: the results are already with the caller, so there is nothing left to
    // stop.
    stepDone(job, 2, 2);
    return mrcImageJobDone;
}

int measureStack(const Results& want, const mrcImage* in, const Settings& s, const mrcImageJob* job, char* message,
                 std::size_t size) {
    const _mrcImageHeader& h = in->Header.Cont;
    // One section's own maps are the results, as they are (in's header,
    // float, their statistics); more sections' go into maps of the stack.
    const bool one = h.N.z == 1;
    OwnedImage area, labels;
    if (!one && ((want.area != nullptr && !makeLike(area.get(), in, mrcFloatImage)) ||
                 (want.label != nullptr && !makeLike(labels.get(), in, mrcFloatImage))))
        return fail(mrcImageJobNoMemory, message, size, "no memory for the area map and the labels");
    // One element per section, sized beforehand, so that sections running at once each write their
    // own element and need no lock.
    std::vector<long> counts(static_cast<std::size_t>(h.N.z), 0);
    std::vector<std::vector<Tally>> sectionTallies(static_cast<std::size_t>(h.N.z));
    mrcImage* areaOut = want.area != nullptr ? area.get() : nullptr;
    mrcImage* labelOut = want.label != nullptr ? labels.get() : nullptr;
    int status = forEachSection(
        job, h.N.z,
        [&](long z, char* line, std::size_t lineSize) {
            // Local to the section, so the working copy and its maps are released as soon as the
            // section ends and only sections under way take up memory.
            OwnedImage work, sectionArea, sectionLabels;
            mrcImage* measured = workImage(work, in, static_cast<int>(z), 1, s);
            if (measured == nullptr)
                return fail(mrcImageJobNoMemory, line, lineSize, "no memory for a copy of section %ld", z);
            // Read inside the section's function because the count belongs to the thread that
            // makes the call.
            const unsigned long before = mrcFailureCount();
            lmrcImageCalcArea(sectionArea.get(), sectionLabels.get(), measured, 0);
            int failed;
            if (routineFailedSince(before, &failed, line, lineSize)) return failed;
            if (sectionArea.get()->Image == nullptr || sectionLabels.get()->Image == nullptr)
                return fail(mrcImageJobNoMemory, line, lineSize, "no memory for the area map of section %ld", z);
            long count = regionCount(sectionLabels.get());
            if (count > kLabelLimit) return tooMany(count, line, lineSize);
            count = dropSmall(sectionArea.get(), sectionLabels.get(), count, s.minArea);
            counts[static_cast<std::size_t>(z)] = count;
            // Tallied while the labels still run from 1 to count within the section. The section's
            // own image has only z = 0, so z goes in as the offset that gives the place in the
            // stack.
            if (want.table != nullptr) sectionTallies[static_cast<std::size_t>(z)] = tallies(sectionLabels.get(), count, z);
            // The single section's maps are moved out instead of copied; with one section there is
            // no other worker to compete for area and labels.
            if (one) {
                area = std::move(sectionArea);
                labels = std::move(sectionLabels);
                return static_cast<int>(mrcImageJobDone);
            }
            if (areaOut != nullptr) copySection(areaOut, static_cast<int>(z), sectionArea.get(), 0, h.N.x, h.N.y);
            if (labelOut != nullptr) copySection(labelOut, static_cast<int>(z), sectionLabels.get(), 0, h.N.x, h.N.y);
            return static_cast<int>(mrcImageJobDone);
        },
        message, size);
    if (status != mrcImageJobDone) return status;

    // Each section's labels follow those of the sections before it.
    std::vector<long> offset(static_cast<std::size_t>(h.N.z), 0);
    // Offsets can be found only now that every section's count is known. Counts of 3, 0 and 2 give
    // offsets 0, 3, 3 and a total of 5, so label 1 of the third section becomes 4.
    long total = 0;
    for (int z = 0; z < h.N.z; ++z) {
        offset[static_cast<std::size_t>(z)] = total;
        total += counts[static_cast<std::size_t>(z)];
    }
    // Each section passed this limit by itself, but the sum over the stack may still exceed it.
    if (total > kLabelLimit) return tooMany(total, message, size);
    if (labelOut != nullptr && !one) {
        for (int z = 0; z < h.N.z; ++z) {
            const double shift = static_cast<double>(offset[static_cast<std::size_t>(z)]);
            // The first section, and any that follows only empty ones, already has its final
            // labels.
            if (shift != 0.0) shiftLabels(labelOut, z, shift);
        }
        mrcStatDataSet(labelOut, 0);
    }
    if (areaOut != nullptr && !one) mrcStatDataSet(areaOut, 0);
    lmrcImageAreaTable table{};
    if (want.table != nullptr) {
        std::vector<lmrcImageAreaRegion> regions;
        regions.reserve(static_cast<std::size_t>(total));
        // Goes by section and then by label, so entry k of the table describes label k + 1 of the
        // shifted label image, whichever order the sections finished in.
        for (int z = 0; z < h.N.z; ++z) {
            const std::vector<Tally>& t = sectionTallies[static_cast<std::size_t>(z)];
            for (std::size_t i = 0; i < t.size(); ++i)
                regions.push_back(regionOf(t[i], offset[static_cast<std::size_t>(z)] + static_cast<long>(i) + 1, z));
        }
        if (!makeTable(&table, regions))
            return fail(mrcImageJobNoMemory, message, size, "no memory for a table of %ld regions", total);
        *want.table = table;
    }
    if (want.area != nullptr) area.handOver(want.area);
    if (want.label != nullptr) labels.handOver(want.label);
    return mrcImageJobDone;
}

}  // namespace
}  // namespace imagejobs

// Checks the arguments, turns the options into Settings and passes the work to measureStack or
// measureVolume. A refusal comes before any image is made.
extern "C" int lmrcImageAreaMap(mrcImage* area, mrcImage* label, lmrcImageAreaTable* table, const mrcImage* in,
                                const lmrcImageAreaInfo* info, const mrcImageJob* job, char* message, size_t size) {
    using namespace imagejobs;
    if (in == nullptr || (area == nullptr && label == nullptr && table == nullptr))
        return fail(mrcImageJobBadInput, message, size, "the area map needs an image and a record for at least one result");
    // The input is read while results are made, and each result fills a whole record, so no two of
    // the three may share one.
    if (area == in || label == in || (area != nullptr && area == label))
        return fail(mrcImageJobBadInput, message, size, "the area map and the labels need records of their own");
    if (isTransform(in)) return fail(mrcImageJobBadInput, message, size, "area maps are made of real images, not Fourier transforms");
    const _mrcImageHeader& h = in->Header.Cont;
    const int sized = checkSize(in, message, size);
    if (sized != mrcImageJobDone) return sized;
    // Without info the options are all zero: no threshold and no least area.
    const lmrcImageAreaInfo defaults{};
    const lmrcImageAreaInfo& options = info != nullptr ? *info : defaults;
    Settings s;
    s.threshold = options.flagThreshold != 0;
    s.level = options.threshold;
    // The level matters only with the threshold on, so any value is accepted otherwise. Against a
    // NaN level no pixel would count as above it.
    if (s.threshold && !std::isfinite(s.level))
        return fail(mrcImageJobBadInput, message, size, "the threshold %g must be finite", s.level);
    s.minArea = options.minArea;
    if (s.minArea < 0)
        return fail(mrcImageJobBadInput, message, size, "the least area %ld must be 0 or more pixels", s.minArea);
    // A negative answer means undecided, and has to be caught before stack is used as a condition
    // below, where it would count as true.
    const int stack = lmrcImageIsStack(in, options.stack);
    if (stack < 0)
        return fail(mrcImageJobBadInput, message, size,
                    "ISPG %d does not say whether the sections are a stack or a volume: choose one", h.ISPG);
    const Results want{area, label, table};
    try {
        // The vectors report lack of memory by throwing; this is turned into a status here because
        // a C caller cannot catch an exception.
        return stack ? measureStack(want, in, s, job, message, size) : measureVolume(want, in, s, job, message, size);
    } catch (const std::bad_alloc&) {
        return fail(mrcImageJobNoMemory, message, size, "out of memory for the area map");
    }
}
