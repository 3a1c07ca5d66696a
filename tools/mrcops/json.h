// Machine-readable output: one JSON object per line (JSON Lines), keys in
// the order written, through nlohmann-json.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace mrcops {

using Json = nlohmann::ordered_json;

// A single-precision result as its shortest decimal form that reads back as
// the same float (0.1f is 0.1, not 0.100000001490116); null when it is not
// finite, which JSON cannot hold.
Json jsonFloat(float value);
// A double-precision one, or null.
Json jsonDouble(double value);
// The object as one line, newline included.
std::string jsonLine(const Json& object);
// The line that stands for a file that failed: {"file", "error"}.
std::string jsonFailureLine(const std::string& file, const std::string& message);

}  // namespace mrcops
