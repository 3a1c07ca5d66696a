// Defocus text, one line per section: a defocus; defocus 1, defocus 2 and
// the angle; or the seven columns of CTFFIND's diagnostic output.
#include "mrcImageCTF.h"

#include "jobReport.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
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

class Parser {
public:
    Parser(const char* name, char* message, std::size_t size) : name_(name), message_(message), size_(size) {}

    // Reads line `lineNumber` (without its newline); mrcImageJobDone or a refusal.
    int line(const char* begin, const char* end, long lineNumber) {
        const char* hash = static_cast<const char*>(std::memchr(begin, '#', static_cast<std::size_t>(end - begin)));
        if (hash != nullptr) end = hash;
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
        // Blank and comment lines add no entry and do not fix the column count, so sections are
        // counted by entries and not by lines.
        if (values.empty()) return mrcImageJobDone;
        const std::size_t n = values.size();
        if (n != 1 && n != 3 && n != 7)
            return refuse(lineNumber,
                          "%zu numbers: expected 1 (defocus), 3 (defocus 1, defocus 2, angle) or 7 (CTFFIND's "
                          "output)", n);
        // The first line that holds numbers sets the column count for the rest of the text; 0
        // means that none has been seen yet.
        if (columns_ == 0) {
            columns_ = n;
            firstLine_ = lineNumber;
        } else if (n != columns_) {
            return refuse(lineNumber, "%zu numbers where line %ld has %zu", n, firstLine_, columns_);
        }
        const long section = static_cast<long>(entries_.size()) + 1;
        lmrcImageCTFDefocus d{};
        if (n == 1) {
            if (!finiteFloat(values[0], &d.defocus1)) return refuse(lineNumber, "the defocus %g is not finite", values[0]);
            d.defocus2 = d.defocus1;
        } else {
            // With seven columns the micrograph number comes first, so the defoci are values[1]
            // and values[2], the angle values[3] and the phase shift values[4].
            const std::size_t first = n == 7 ? 1 : 0;
            if (n == 7 && values[0] != static_cast<double>(section))
                return refuse(lineNumber, "micrograph number %g where %ld was expected (one line per section, in order)",
                              values[0], section);
            if (!finiteFloat(values[first], &d.defocus1) || !finiteFloat(values[first + 1], &d.defocus2))
                return refuse(lineNumber, "the defocus %g, %g is not finite", values[first], values[first + 1]);
            if (!finiteFloat(values[first + 2], &d.angle))
                return refuse(lineNumber, "the astigmatism angle %g is not finite", values[first + 2]);
            if (n == 7 && values[4] != 0.0)
                return refuse(lineNumber, "additional phase shift %g rad: the CTF model here has no phase shift", values[4]);
        }
        entries_.push_back(d);
        return mrcImageJobDone;
    }

    int finish(lmrcImageCTFDefocusList* list) {
        if (entries_.empty())
            return fail(mrcImageJobBadInput, message_, size_, "%s: no defocus lines", name_);
        // From malloc, because lmrcImageCTFDefocusListFree releases the array with std::free. The
        // old pointer in the list is overwritten, not freed.
        void* memory = std::malloc(entries_.size() * sizeof(lmrcImageCTFDefocus));
        if (memory == nullptr)
            return fail(mrcImageJobNoMemory, message_, size_, "%s: no memory for %zu defocus values", name_, entries_.size());
        std::memcpy(memory, entries_.data(), entries_.size() * sizeof(lmrcImageCTFDefocus));
        list->count = static_cast<long>(entries_.size());
        list->defocus = static_cast<lmrcImageCTFDefocus*>(memory);
        return mrcImageJobDone;
    }

private:
    template <typename... Args>
    int refuse(long lineNumber, const char* format, Args... args) {
        // A message longer than this buffer is cut by snprintf, so a very long bad word cannot
        // overrun it.
        char what[256];
        std::snprintf(what, sizeof what, format, args...);
        return fail(mrcImageJobBadInput, message_, size_, "%s:%ld: %s", name_, lineNumber, what);
    }

    const char* name_;
    char* message_;
    std::size_t size_;
    std::size_t columns_ = 0;
    long firstLine_ = 0;
    std::vector<lmrcImageCTFDefocus> entries_;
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
