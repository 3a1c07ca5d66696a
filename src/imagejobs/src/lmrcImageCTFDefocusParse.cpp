// Defocus text, one line per section: a defocus; defocus 1, defocus 2 and
// the angle; or the seven columns of CTFFIND's diagnostic output (newer
// versions write more), whose header comment names the microscope, also
// several of them one after another.
#include "mrcImageCTF.h"

#include "jobReport.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace imagejobs {
namespace {

// Turns defocus text into an array with one entry per section. The extern "C" function cuts the
// text at newlines and gives each piece to Parser::line, which splits it into words, converts and
// checks them, and appends one entry. The first refusal ends the parse. Parser::finish then copies
// the entries to the caller's list, which is therefore written only when the whole text was
// accepted.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// One decimal number filling the word [begin, end) (a sign, inf and nan
// allowed), whatever the locale; false when the word is not one.
bool number(const char* begin, const char* end, double* value) {
    // from_chars takes no leading plus, so it is skipped here. A minus after it has to be refused
    // by hand, or "+-5" would read as -5.
    const bool plus = begin < end && *begin == '+';
    if (plus) ++begin;
    if (begin == end || (plus && *begin == '-')) return false;
    const std::from_chars_result r = std::from_chars(begin, end, *value);
    // The whole word must be used up: "1.5x" stops at the x and is refused, as is a value outside
    // the range of a double.
    return r.ec == std::errc() && r.ptr == end;
}

// A defocus or angle as a float, when it is a finite one.
bool finiteFloat(double v, float* out) {
    // Written as a negation so that NaN, which fails each comparison, is refused along with the
    // infinities and with doubles too large for a float.
    if (!(std::fabs(v) <= static_cast<double>(FLT_MAX))) return false;
    *out = static_cast<float>(v);
    return true;
}

// The number in the word after `label` in `text`, and the word after that
// in *unit (empty when there is none); false when the label is there but no
// number follows it.  *found says whether the label is there at all.
bool labelled(std::string_view text, std::string_view label, double* value, std::string_view* unit, bool* found) {
    const std::size_t at = text.find(label);
    *found = at != std::string_view::npos;
    if (!*found) return true;
    std::string_view rest = text.substr(at + label.size());
    std::string_view words[2];
    for (std::string_view& w : words) {
        std::size_t first = 0;
        while (first < rest.size() && blank(rest[first])) ++first;
        std::size_t last = first;
        while (last < rest.size() && !blank(rest[last])) ++last;
        w = rest.substr(first, last - first);
        rest.remove_prefix(last);
    }
    *unit = words[1];
    return number(words[0].data(), words[0].data() + words[0].size(), value);
}

// What CTFFIND's header line says of the microscope.
struct Microscope {
    double kV = 0.0, Cs = 0.0, amplitude = 0.0;
};

class Parser {
public:
    Parser(const char* name, char* message, std::size_t size) : name_(name), message_(message), size_(size) {}

    // Reads line `lineNumber` (without its newline); mrcImageJobDone or a refusal.
    int line(const char* begin, const char* end, long lineNumber) {
        const char* hash = static_cast<const char*>(std::memchr(begin, '#', static_cast<std::size_t>(end - begin)));
        if (hash != nullptr) {
            const int status = comment(std::string_view(hash + 1, static_cast<std::size_t>(end - hash - 1)), lineNumber);
            if (status != mrcImageJobDone) return status;
            end = hash;
        }
        std::vector<double> values;
        for (const char* p = begin; p < end;) {
            while (p < end && blank(*p)) ++p;
            if (p == end) break;
            const char* word = p;
            while (p < end && !blank(*p)) ++p;
            double v;
            if (!number(word, p, &v))
                return refuse(lineNumber, "'%.*s' is not a number", static_cast<int>(p - word), word);
            values.push_back(v);
        }
        if (values.empty()) return mrcImageJobDone;
        const std::size_t n = values.size();
        if (n != 1 && n != 3 && n < 7)
            return refuse(lineNumber,
                          "%zu numbers: expected 1 (defocus), 3 (defocus 1, defocus 2, angle) or 7 or more "
                          "(CTFFIND's output)", n);
        // CTFFIND's lines are one layout however many columns its version
        // writes; the others must all have the same count.
        const bool ctffind = n >= 7;
        if (columns_ == 0) {
            columns_ = n;
            firstLine_ = lineNumber;
        } else if (ctffind != (columns_ >= 7) || (!ctffind && n != columns_)) {
            return refuse(lineNumber, "%zu numbers where line %ld has %zu", n, firstLine_, columns_);
        }
        lmrcImageCTFDefocus d{};
        if (n == 1) {
            if (!finiteFloat(values[0], &d.defocus1)) return refuse(lineNumber, "the defocus %g is not finite", values[0]);
            d.defocus2 = d.defocus1;
            if (!inRange(mrcImageJobDefocus, values[0], "defocus", lineNumber)) return mrcImageJobBadInput;
        } else {
            const std::size_t first = ctffind ? 1 : 0;
            // The numbers run 1, 2, 3, ...; where files of several
            // micrographs follow one another, each starts again at 1.
            if (ctffind && values[0] != static_cast<double>(micrograph_ + 1) && values[0] != 1.0)
                return refuse(lineNumber,
                              "micrograph number %g where %ld was expected (one line per section, in order; 1 starts "
                              "the output of another micrograph)",
                              values[0], micrograph_ + 1);
            if (ctffind) micrograph_ = static_cast<long>(values[0]);
            if (!finiteFloat(values[first], &d.defocus1) || !finiteFloat(values[first + 1], &d.defocus2))
                return refuse(lineNumber, "the defocus %g, %g is not finite", values[first], values[first + 1]);
            if (!finiteFloat(values[first + 2], &d.angle))
                return refuse(lineNumber, "the astigmatism angle %g is not finite", values[first + 2]);
            if (ctffind && values[4] != 0.0)
                return refuse(lineNumber, "additional phase shift %g rad: the CTF model here has no phase shift", values[4]);
            if (!inRange(mrcImageJobDefocus, values[first], "defocus 1", lineNumber) ||
                !inRange(mrcImageJobDefocus, values[first + 1], "defocus 2", lineNumber))
                return mrcImageJobBadInput;
        }
        entries_.push_back(d);
        return mrcImageJobDone;
    }

    int finish(lmrcImageCTFDefocusList* list) {
        if (entries_.empty())
            return fail(mrcImageJobBadInput, message_, size_, "%s: no defocus lines", name_);
        void* memory = std::malloc(entries_.size() * sizeof(lmrcImageCTFDefocus));
        if (memory == nullptr)
            return fail(mrcImageJobNoMemory, message_, size_, "%s: no memory for %zu defocus values", name_, entries_.size());
        std::memcpy(memory, entries_.data(), entries_.size() * sizeof(lmrcImageCTFDefocus));
        list->count = static_cast<long>(entries_.size());
        list->defocus = static_cast<lmrcImageCTFDefocus*>(memory);
        list->hasMicroscope = microscopeLine_ > 0 ? 1 : 0;
        list->kV = static_cast<float>(microscope_.kV);
        list->Cs = static_cast<float>(microscope_.Cs);
        list->amplitudeContrast = static_cast<float>(microscope_.amplitude);
        return mrcImageJobDone;
    }

private:
    // A comment: CTFFIND's header line names the microscope, "... ;
    // acceleration voltage: 300.0 keV ; spherical aberration: 2.70 mm ;
    // amplitude contrast: 0.07"; any other is skipped.
    int comment(std::string_view text, long lineNumber) {
        Microscope m;
        std::string_view kVUnit, csUnit, none;
        bool kVFound, csFound, amplitudeFound;
        const bool kVRead = labelled(text, "acceleration voltage:", &m.kV, &kVUnit, &kVFound);
        const bool csRead = labelled(text, "spherical aberration:", &m.Cs, &csUnit, &csFound);
        const bool amplitudeRead = labelled(text, "amplitude contrast:", &m.amplitude, &none, &amplitudeFound);
        if (!kVFound && !csFound && !amplitudeFound) return mrcImageJobDone;
        if (!(kVFound && csFound && amplitudeFound && kVRead && csRead && amplitudeRead))
            return refuse(lineNumber, "%s",
                          "a microscope line needs 'acceleration voltage: KV keV ; spherical aberration: CS mm ; "
                          "amplitude contrast: FRACTION', as CTFFIND writes it");
        if (kVUnit != "keV" && kVUnit != "kV")
            return refuse(lineNumber, "acceleration voltage %g in '%.*s': expected keV", m.kV,
                          static_cast<int>(kVUnit.size()), kVUnit.data());
        if (csUnit != "mm")
            return refuse(lineNumber, "spherical aberration %g in '%.*s': expected mm", m.Cs,
                          static_cast<int>(csUnit.size()), csUnit.data());
        if (!inRange(mrcImageJobVoltage, m.kV, "acceleration voltage", lineNumber) ||
            !inRange(mrcImageJobSphericalAberration, m.Cs, "spherical aberration", lineNumber) ||
            !inRange(mrcImageJobAmplitudeFraction, m.amplitude, "amplitude contrast", lineNumber))
            return mrcImageJobBadInput;
        if (microscopeLine_ == 0) {
            microscope_ = m;
            microscopeLine_ = lineNumber;
        } else if (m.kV != microscope_.kV || m.Cs != microscope_.Cs || m.amplitude != microscope_.amplitude) {
            return refuse(lineNumber,
                          "%g keV, Cs %g mm, amplitude contrast %g where line %ld gave %g keV, %g mm, %g: the "
                          "micrographs of one defocus file must come from one microscope",
                          m.kV, m.Cs, m.amplitude, microscopeLine_, microscope_.kV, microscope_.Cs,
                          microscope_.amplitude);
        }
        return mrcImageJobDone;
    }

    // Whether `value` is in the range of `quantity`; else the refusal, with
    // the line, is in the message.
    bool inRange(int quantity, double value, const char* what, long lineNumber) {
        char why[320];
        if (mrcImageJobCheckQuantity(quantity, value, what, why, sizeof why) == mrcImageJobDone) return true;
        refuse(lineNumber, "%s", why);
        return false;
    }

    template <typename... Args>
    int refuse(long lineNumber, const char* format, Args... args) {
        char what[512];
        std::snprintf(what, sizeof what, format, args...);
        return fail(mrcImageJobBadInput, message_, size_, "%s:%ld: %s", name_, lineNumber, what);
    }

    const char* name_;
    char* message_;
    std::size_t size_;
    std::size_t columns_ = 0;
    long firstLine_ = 0;
    long micrograph_ = 0;  // the last micrograph number of CTFFIND's lines
    std::vector<lmrcImageCTFDefocus> entries_;
    Microscope microscope_;
    long microscopeLine_ = 0;  // the line that gave it; 0: none
};

}  // namespace
}  // namespace imagejobs

extern "C" int lmrcImageCTFDefocusParse(lmrcImageCTFDefocusList* list, const char* text, const char* name,
                                        char* message, size_t size) {
    using namespace imagejobs;
    const char* who = name != nullptr ? name : "defocus";
    if (list == nullptr || text == nullptr)
        return fail(mrcImageJobBadInput, message, size, "%s: defocus parsing needs the text and a list for it", who);
    try {
        Parser parser(who, message, size);
        long lineNumber = 1;
        // Text that ends in a newline gives one last empty piece, which line() accepts: "1\n2\n"
        // is read as three lines and yields two entries.
        for (const char* p = text;; ++lineNumber) {
            const char* end = std::strchr(p, '\n');
            const char* stop = end != nullptr ? end : p + std::strlen(p);
            const int status = parser.line(p, stop, lineNumber);
            if (status != mrcImageJobDone) return status;
            if (end == nullptr) break;
            p = end + 1;
        }
        return parser.finish(list);
    } catch (const std::bad_alloc&) {
        // Growing the vectors can throw; caught here, so that running out of memory reaches the C
        // caller as a status.
        return fail(mrcImageJobNoMemory, message, size, "%s: out of memory for the defocus values", who);
    }
}
