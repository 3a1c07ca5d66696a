// mrcops.ctf_compensate: lmrcImageCTFCompensate, a real-space image or every
// section of a stack compensated for the contrast transfer function with its
// own defocus.  The input is lent to the core, the result's storage
// returned.
#include "binding.h"

#include "mrcImageCTF.h"

#include <cfloat>
#include <cmath>
#include <vector>

namespace mrcpy {

namespace {

// asarray makes a bare number a 0-d array, so a single value and a list take the same path; the
// callers then judge the shape.
py::array_t<double> numbers(const py::object& object, const std::string& what) {
    const py::array array = py::module_::import("numpy").attr("asarray")(object).cast<py::array>();
    const char kind = array.dtype().kind();
    // The kind is tested before the conversion below because forcecast would accept more: booleans
    // would turn into 0 and 1, and complex values would lose their imaginary part.
    if (kind != 'i' && kind != 'u' && kind != 'f')
        raise(PyExc_ValueError, "ctf_compensate: " + what + ": expected numbers, got dtype " + dtypeName(array.dtype()));
    // c_style packs the values row by row even for a transposed or strided input, and the callers'
    // flat indexing through data() depends on that.
    return py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
}

// Unlike single(), which turns a value beyond the float range into infinity, this refuses it and
// names the entry. The range is tested on the double, before the cast: 1e39 is finite but exceeds
// FLT_MAX.
float finiteSingle(double value, const std::string& what) {
    if (!std::isfinite(value) || std::fabs(value) > FLT_MAX)
        raise(PyExc_ValueError, "ctf_compensate: " + what + " is " + shown(value) +
                                    ": it must be finite and within single precision");
    return static_cast<float>(value);
}

// defocus: one number, or one per section; astigmatism: (defocus1,
// defocus2, angle), or one such triple per section.
std::vector<lmrcImageCTFDefocus> defocusOf(const py::object& defocus, const py::object& astigmatism) {
    // Equal means both None or both given, and either is refused; past this line exactly one of
    // them holds values.
    if (defocus.is_none() == astigmatism.is_none())
        raise(PyExc_ValueError, defocus.is_none()
                                    ? "ctf_compensate: defocus is required (Angstrom, positive for underfocus: one "
                                      "number, or one per section), or astigmatism"
                                    : "ctf_compensate: defocus and astigmatism are exclusive: with astigmatism the "
                                      "defocus is given along and across its axis");
    std::vector<lmrcImageCTFDefocus> entries;
    if (!defocus.is_none()) {
        const py::array_t<double> d = numbers(defocus, "defocus");
        // A 0-d array passes with size 1 and gives one entry; an empty list is refused. The number
        // of entries is not compared with the image's sections here, only handed on as
        // defocusCount.
        if (d.ndim() > 1 || d.size() == 0)
            raise(PyExc_ValueError, "ctf_compensate: defocus: expected one number or one per section, got shape " +
                                        shapeOf(d));
        for (py::ssize_t i = 0; i < d.size(); ++i) {
            const float v = finiteSingle(d.data()[i], "defocus[" + std::to_string(i) + "]");
            // One defocus means no astigmatism: 15000 becomes {15000, 15000, 0}, and with equal
            // values the angle has no effect.
            entries.push_back({v, v, 0.0f});
        }
        return entries;
    }
    const py::array_t<double> a = numbers(astigmatism, "astigmatism");
    // The shape decides, not the number of values: (3,) is one triple and (2, 3) is two, while
    // (6,) and (0, 3) are refused.
    const bool one = a.ndim() == 1 && a.shape(0) == 3;
    if (!one && !(a.ndim() == 2 && a.shape(1) == 3 && a.shape(0) > 0))
        raise(PyExc_ValueError, "ctf_compensate: astigmatism: expected (defocus1, defocus2, angle) or one such "
                                "triple per section, got shape " + shapeOf(a));
    // Shape (2, 3) has size 6, hence two entries; the second reads the flat values 3, 4 and 5.
    for (py::ssize_t i = 0; i < a.size() / 3; ++i) {
        const std::string at = one ? "astigmatism" : "astigmatism[" + std::to_string(i) + "]";
        entries.push_back({finiteSingle(a.data()[3 * i], at + " defocus1"),
                           finiteSingle(a.data()[3 * i + 1], at + " defocus2"),
                           finiteSingle(a.data()[3 * i + 2], at + " angle")});
    }
    return entries;
}

// The microscope a DefocusTable from read_defocus() carries, as the
// defocus list of its file had it; none for any other astigmatism.
lmrcImageCTFDefocusList microscopeOf(const py::object& astigmatism, std::string* source) {
    // Zeroed, so hasMicroscope is 0 on each early return. The list carries the microscope alone:
    // the table's defocus values go through defocusOf() like any other astigmatism.
    lmrcImageCTFDefocusList list{};
    if (!py::isinstance(astigmatism, py::module_::import("mrcops").attr("DefocusTable"))) return list;
    const py::object kv = astigmatism.attr("kv"), cs = astigmatism.attr("cs"),
                     amplitude = astigmatism.attr("amplitude_contrast");
    // All three or nothing: a table lacking one of them supplies no microscope at all.
    if (kv.is_none() || cs.is_none() || amplitude.is_none()) return list;
    list.hasMicroscope = 1;
    list.kV = single(number(kv));
    list.Cs = single(number(cs));
    list.amplitudeContrast = single(number(amplitude));
    const py::object from = astigmatism.attr("source");
    *source = from.is_none() ? "its defocus file" : py::str(from).cast<std::string>();
    return list;
}

// The correction by the tool's name (flip, wiener, ...) or number.
long correctionOf(const py::object& correction) {
    if (py::isinstance<py::str>(correction)) {
        // A negative result marks an unknown name, which falls through to the error at the end.
        const long mode = lmrcImageCTFCorrectionOfName(correction.cast<std::string>().c_str());
        if (mode >= 0) return mode;
    } else if (PyIndex_Check(correction.ptr()) && !py::isinstance<py::bool_>(correction)) {
        // Compared as Python integers, so that 2**70 is refused by the range test and never
        // reaches the cast to long. bool is excluded above because True would otherwise pass as 1.
        const py::int_ value(correction);
        if (value >= py::int_(0) && value <= py::int_(9)) return value.cast<long>();
    }
    raise(PyExc_ValueError, "ctf_compensate: correction " + py::repr(correction).cast<std::string>() +
                                ": expected " LMRCIMAGECTF_CORRECTION_NAMES);
}

// All Python objects are checked and turned into plain values first, with the GIL held; the
// routine then runs without it, and the GIL is back before the status is checked and the array
// made.
py::array ctfCompensate(const py::object& data, const py::object& voxelSize, const py::object& defocus,
                        const py::object& astigmatism, const py::object& kv, const py::object& cs,
                        const py::object& amplitudeContrast,
                        const py::object& amplitudeRatio, const py::object& correction, double noiseToSignal,
                        const py::object& window, const py::object& threads) {
    ImageArg image(data, "ctf_compensate", Values::Real);
    // One number serves all three axes; two numbers (x, y) leave z at 1.
    const std::array<float, 3> voxel = floatTriple(voxelSize, "ctf_compensate: voxel_size", 2, 1.0f, true);
    const std::vector<lmrcImageCTFDefocus> entries = defocusOf(defocus, astigmatism);
    lmrcImageCTFInfo info;
    lmrcImageCTFInfoInit(&info);
    // The initialiser's amplitude contrast serves where nothing gives one.
    const lmrcImageCTFInfo defaults = info;
    // Out-of-range numbers become infinite and the routine refuses them;
    // what is not given stays NaN, for the defocus table to give.
    const float none = std::nanf("");
    // finite() refuses a NaN from the caller, so a NaN in info can only mean "not given". A finite
    // 1e39 becomes infinity in single() and passes the isnan tests below.
    info.kV = kv.is_none() ? none : single(finite(number(kv), "ctf_compensate: kv"));
    info.Cs = cs.is_none() ? none : single(finite(number(cs), "ctf_compensate: cs"));
    if (!amplitudeContrast.is_none() && !amplitudeRatio.is_none())
        raise(PyExc_ValueError, "ctf_compensate: amplitude_contrast (a fraction) and amplitude_ratio are exclusive");
    info.amplitudeKind = lmrcImageCTFAmplitudeAsRatio;
    info.amplitudeContrast = none;
    if (!amplitudeContrast.is_none()) {
        info.amplitudeKind = lmrcImageCTFAmplitudeAsFraction;
        info.amplitudeContrast = single(finite(number(amplitudeContrast), "ctf_compensate: amplitude_contrast"));
    } else if (!amplitudeRatio.is_none()) {
        info.amplitudeContrast = single(finite(number(amplitudeRatio), "ctf_compensate: amplitude_ratio"));
    }
    std::string source;
    const lmrcImageCTFDefocusList microscope = microscopeOf(astigmatism, &source);
    char message[512];
    // Must follow the explicit arguments and precede the isnan tests: what is still NaN afterwards
    // came from neither the caller nor the table.
    if (lmrcImageCTFInfoTakeMicroscope(&info, &microscope, source.c_str(), message, sizeof message) != mrcImageJobDone)
        raise(PyExc_ValueError, std::string("ctf_compensate: ") + message);
    // No microscope is assumed.
    const std::string unless = " (a read_defocus() table of CTFFIND's output, as astigmatism, gives it)";
    if (std::isnan(info.kV)) raise(PyExc_ValueError, "ctf_compensate: kv is required: the accelerating voltage in kV" + unless);
    if (std::isnan(info.Cs)) raise(PyExc_ValueError, "ctf_compensate: cs is required: the spherical aberration in mm" + unless);
    if (std::isnan(info.amplitudeContrast)) {
        // Value and kind are restored together, since the kind tells how the number is to be read.
        info.amplitudeContrast = defaults.amplitudeContrast;
        info.amplitudeKind = defaults.amplitudeKind;
    }
    info.mode = correctionOf(correction);
    // No finite() here or for the window's limits: NaN stays NaN and an oversized number becomes
    // infinity on the way to the routine.
    info.noiseToSignal = single(noiseToSignal);
    if (!window.is_none()) {
        const py::array_t<double> w = numbers(window, "window");
        if (w.ndim() != 1 || w.size() != 2)
            raise(PyExc_ValueError, "ctf_compensate: window: expected (low, high) in 1/Angstrom, got " +
                                        py::repr(window).cast<std::string>());
        info.flagWindow = 1;
        info.windowLow = single(w.data()[0]);
        info.windowHigh = single(w.data()[1]);
    }
    // A borrowed pointer: entries must stay alive and unresized until the routine returns.
    info.defocus = entries.data();
    info.defocusCount = static_cast<long>(entries.size());

    Record& in = image.record();
    // Replaces the pixel size of 1 in the lent record's own header; the caller's array is
    // untouched.
    in.header().Length = {voxel[0], voxel[1], voxel[2]};
    Record out;
    JobCall call("ctf_compensate", threadCount(threads, "ctf_compensate"));
    int status;
    {
        // Nothing in this scope may touch a Python object; status is declared outside so that
        // check() runs with the GIL held again.
        py::gil_scoped_release release;
        status = lmrcImageCTFCompensate(out.get(), in.get(), &info, call.job(), call.message(), call.size());
    }
    // Before the result is wrapped, so a failed or interrupted run raises and its partial output
    // is released with out.
    call.check(status);
    // The input's dimensions decide: a 2-D image comes back as (y, x), while a stack of one
    // section stays (1, y, x).
    return ownedArray(std::move(out), image.ndim() == 2);
}

}  // namespace

void bindCtf(py::module_& m) {
    // No argument has a default here, so the caller passes None for what is not given.
    // noise_to_signal is the exception: it is taken as a double, and pybind11 itself rejects None
    // with a TypeError.
    m.def("ctf_compensate", &ctfCompensate, py::arg("data"), py::arg("voxel_size"), py::arg("defocus"),
          py::arg("astigmatism"), py::arg("kv"), py::arg("cs"), py::arg("amplitude_contrast"),
          py::arg("amplitude_ratio"), py::arg("correction"), py::arg("noise_to_signal"), py::arg("window"),
          py::arg("threads"), "The CTF-compensated image; mrcops.ctf_compensate says more.");
}

}  // namespace mrcpy
