// mrcops.area_map: lmrcImageCalcArea, every pixel of a region mapped to its
// region's area, with the labels the region labelling gave.
#include "binding.h"

#include <cmath>

namespace mrcpy {

namespace {

struct AreaMap {
    py::array area;
    py::array labels;
};

AreaMap areaMap(const py::object& data, const py::object& threshold) {
    const py::array array = checkedImage(data, "area_map", Values::Real);
    const bool binarize = !threshold.is_none();
    const double level = binarize ? finite(number(threshold), "area_map: threshold") : 0.0;
    // A float image, as the tool measures: areas beyond the range of a small
    // integer mode are kept.
    Record in = floatRecordFromArray(array, binarize, level);
    Record area, label;
    {
        py::gil_scoped_release release;
        const ReportedCall call;
        lmrcImageCalcArea(area.get(), label.get(), in.get(), 0);
        call.check();
    }
    const bool image = array.ndim() == 2;
    return {arrayFromRecord(area, image), arrayFromRecord(label, image)};
}

}  // namespace

void bindAreaMap(py::module_& m) {
    py::class_<AreaMap>(m, "AreaMap", "What area_map() gives: the area map and the labels.")
        .def_readonly("area", &AreaMap::area, "each region's pixels hold its area in pixels, the rest 0")
        .def_readonly("labels", &AreaMap::labels, "each region's pixels hold its label (1, 2, ...), the rest 0")
        .def("__repr__", [](const AreaMap& a) {
            return "AreaMap(area=<float32 " + shapeOf(a.area) + ">, labels=<float32 " + shapeOf(a.labels) + ">)";
        });
    m.def("area_map", &areaMap, py::arg("data"), py::kw_only(), py::arg("threshold") = py::none(),
          R"doc(Map every pixel of a connected region to the region's area (lmrcImageCalcArea).

data: a real 2-D image (y, x) or 3-D volume (z, y, x); a volume's regions
connect across sections.  Regions are face-connected sets of non-zero
pixels or, with threshold, of pixels whose value is above it.

Returns an AreaMap: area and labels, float32 arrays of data's shape; area
holds each region's pixel count at its pixels and 0 elsewhere, labels the
region numbers (whole numbers from 1) the labelling gave, 0 elsewhere.
The routine announces itself on standard error ("lmrcImageCalcArea
Start").)doc");
}

}  // namespace mrcpy
