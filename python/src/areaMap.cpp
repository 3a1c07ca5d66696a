// mrcops.area_map: lmrcImageAreaMap, every pixel of a region mapped to its
// region's area, with the labels and the table of regions.
#include "binding.h"

#include "mrcImageArea.h"

#include <cmath>
#include <cstring>

namespace mrcpy {

namespace {

struct AreaMap {
    py::array area;
    py::array labels;
    py::array regions;
};

struct Table {
    lmrcImageAreaTable table{};
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { lmrcImageAreaTableFree(&table); }
};

AreaMap areaMap(const py::object& data, const py::object& threshold, long minArea, const py::object& stack,
                const py::object& threads) {
    const py::array array = checkedImage(data, "area_map", Values::Real);
    lmrcImageAreaInfo info{};
    info.flagThreshold = threshold.is_none() ? 0 : 1;
    if (info.flagThreshold) info.threshold = finite(number(threshold), "area_map: threshold");
    if (minArea < 0) throw py::value_error("area_map: min_area must be 0 or more pixels");
    info.minArea = minArea;
    // A 2-D image is a stack of one: its regions carry section 0.
    info.stack = stackMode(stack, array.ndim() == 2 ? lmrcImageStackSections : lmrcImageStackVolume, "area_map");
    JobCall call("area_map", threadCount(threads, "area_map"));
    const Record in = recordFromArray(array);
    Record area, label;
    Table table;
    int status;
    {
        py::gil_scoped_release release;
        status = lmrcImageAreaMap(area.get(), label.get(), &table.table, in.get(), &info, call.job(), call.message(),
                                  call.size());
    }
    call.check(status);
    py::array_t<lmrcImageAreaRegion> regions(static_cast<py::ssize_t>(table.table.count));
    if (table.table.count > 0)
        std::memcpy(regions.mutable_data(), table.table.regions,
                    static_cast<size_t>(table.table.count) * sizeof(lmrcImageAreaRegion));
    const bool image = array.ndim() == 2;
    return {arrayFromRecord(area, image), arrayFromRecord(label, image), regions};
}

}  // namespace

void bindAreaMap(py::module_& m) {
    PYBIND11_NUMPY_DTYPE_EX(lmrcImageAreaRegion, label, "label", section, "section", area, "area", x, "x", y, "y", z,
                            "z", width, "width", height, "height", depth, "depth", centroidX, "centroid_x", centroidY,
                            "centroid_y", centroidZ, "centroid_z");
    py::class_<AreaMap>(m, "AreaMap", "What area_map() gives: the area map, the labels and the table of regions.")
        .def_readonly("area", &AreaMap::area, "each region's pixels hold its area in pixels, the rest 0")
        .def_readonly("labels", &AreaMap::labels, "each region's pixels hold its label (1, 2, ...), the rest 0")
        .def_readonly("regions", &AreaMap::regions,
                      "one row per region, by label: label, section, area, x, y, z, width, height, depth, "
                      "centroid_x, centroid_y, centroid_z")
        .def("__repr__", [](const AreaMap& a) {
            return "AreaMap(area=<float32 " + shapeOf(a.area) + ">, labels=<float32 " + shapeOf(a.labels) +
                   ">, regions=<" + std::to_string(a.regions.size()) + " regions>)";
        });
    m.def("area_map", &areaMap, py::arg("data"), py::kw_only(), py::arg("threshold") = py::none(),
          py::arg("min_area") = 0, py::arg("stack") = py::none(), py::arg("threads") = 1,
          R"doc(Map every pixel of a connected region to the region's area (lmrcImageAreaMap).

data: a real 2-D image (y, x) or 3-D array (z, y, x).  Regions are
face-connected sets of non-zero pixels (NaN included) or, with threshold,
of pixels whose value is above it (NaN is not).  min_area: the regions of
fewer pixels are dropped from the area map, the labels and the table, and
the others numbered 1, 2, ... in their order (0, the default: none).
stack: True measures a 3-D
array section by section, an image stack (space group 0): a region never
reaches into the next section; False or None (default) measures it as one
volume, whose regions connect across sections.  For an array read from a
file, stack=image.stack follows the file's convention (ISPG 0, or a .mrcs
name).  threads: how many sections of a stack at once (0: the CPUs this
process may use); the result does not depend on it.

Returns an AreaMap:
  area     float32 of data's shape: each region's pixel count at its pixels,
           0 elsewhere;
  labels   float32 of data's shape: the region's label at its pixels, 0
           elsewhere.  Labels run 1, 2, ... in the order a region's first
           pixel is met (x fastest, then y, then z; a stack section after
           section, unique across it): scipy.ndimage.label's numbering;
  regions  a structured numpy array, one row per region in label order,
           with fields label, section (the section holding it: z in a stack
           and 0 in a 2-D image, -1 in a volume), area, the bounding box x,
           y, z (first column, row, section) and width, height, depth (int64),
           and centroid_x, centroid_y, centroid_z, the mean position of its
           pixels (float64).  regions["area"] is a column; a row converts
           with .tolist().
lmrcImageCalcArea announces itself ("lmrcImageCalcArea Start") to the
logger "mrcops" at DEBUG, once per section of a stack (a 2-D image is one)
and once for a volume.)doc");
}

}  // namespace mrcpy
