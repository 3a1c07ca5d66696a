// mrcops.area_map: lmrcImageAreaMap, every pixel of a region mapped to its
// region's area, with the labels and the table of regions.  The input is
// lent to the core, the maps' storage returned.
#include "binding.h"

#include "mrcImageArea.h"

#include <cmath>
#include <cstring>

namespace mrcpy {

namespace {

// Checks and converts the Python arguments while holding the GIL, runs the core without it, and
// turns the results into numpy arrays once the status has been checked. The two maps give their
// storage to the arrays, but the region rows are copied, because Table frees the core's table on
// every way out, exceptions included.
struct Table {
    lmrcImageAreaTable table{};
    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() { lmrcImageAreaTableFree(&table); }
};

py::tuple areaMap(const py::object& data, const py::object& threshold, long minArea, const py::object& stack,
                  const py::object& threads) {
    const ImageArg image(data, "area_map", Values::Real);
    lmrcImageAreaInfo info{};
    // None leaves the flag and the threshold at zero; a NaN or an infinity given as threshold
    // raises ValueError.
    info.flagThreshold = threshold.is_none() ? 0 : 1;
    if (info.flagThreshold) info.threshold = finite(number(threshold), "area_map: threshold");
    if (minArea < 0) throw py::value_error("area_map: min_area must be 0 or more pixels");
    info.minArea = minArea;
    // A 2-D image is a stack of one: its regions carry section 0.
    info.stack = stackMode(stack, image.ndim() == 2 ? lmrcImageStackSections : lmrcImageStackVolume, "area_map");
    JobCall call("area_map", threadCount(threads, "area_map"));
    Record area, label;
    Table table;
    int status;
    {
        // Other Python threads run during the call, so nothing in this block may touch a Python
        // object. `image` holds references that keep the lent pixels alive.
        py::gil_scoped_release release;
        status = lmrcImageAreaMap(area.get(), label.get(), &table.table, image.record().get(), &info, call.job(), call.message(),
                                  call.size());
    }
    call.check(status);
    py::array_t<lmrcImageAreaRegion> regions(static_cast<py::ssize_t>(table.table.count));
    // With no regions the table's pointer may be null, which memcpy must not be given even for
    // zero bytes.
    if (table.table.count > 0)
        std::memcpy(regions.mutable_data(), table.table.regions,
                    static_cast<size_t>(table.table.count) * sizeof(lmrcImageAreaRegion));
    // A (512, 640) image gets maps of that shape, while a (1, 512, 640) stack keeps its leading
    // axis.
    const bool sections2d = image.ndim() == 2;
    return py::make_tuple(ownedArray(std::move(area), sections2d), ownedArray(std::move(label), sections2d), regions);
}

}  // namespace

void bindAreaMap(py::module_& m) {
    // This registration must run before areaMap builds its array of regions, since pybind11 has no
    // dtype for the struct until then. The strings are the field names that Python sees.
    PYBIND11_NUMPY_DTYPE_EX(lmrcImageAreaRegion, label, "label", section, "section", area, "area", x, "x", y, "y", z,
                            "z", width, "width", height, "height", depth, "depth", centroidX, "centroid_x", centroidY,
                            "centroid_y", centroidZ, "centroid_z");
    m.def("area_map", &areaMap, py::arg("data"), py::arg("threshold"), py::arg("min_area"), py::arg("stack"),
          py::arg("threads"), "(area, labels, regions) of the regions of data; mrcops.area_map says more.");
}

}  // namespace mrcpy
