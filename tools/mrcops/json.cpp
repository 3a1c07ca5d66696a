#include "json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace mrcops {

Json jsonFloat(float value) {
    if (!std::isfinite(value)) return nullptr;
    char text[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(text, nullptr) == value) break;
    }
    // The double nearest that text, which the serializer writes back as it.
    return std::strtod(text, nullptr);
}

Json jsonDouble(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

std::string jsonLine(const Json& object) {
    // Invalid UTF-8 in a label or a file name is replaced, not thrown at.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string jsonFailureLine(const std::string& file, const std::string& message) {
    Json o;
    o["file"] = file;
    o["error"] = message;
    return jsonLine(o);
}

}  // namespace mrcops
