// The edge-case corpus run through every operation (and the labelling): the
// same cases, built the same way, give the same bytes whichever path the
// operations take, the image core's batch services (the real core linked
// directly) or single calls (the real core behind a forwarding stand-in that
// offers no batch table).
#pragma once

#include <string>
#include <vector>

namespace corpus {

struct Result {
    std::string name;
    std::string bytes;  // every header, every stored byte, the records' fields, the failure lines
};

std::vector<Result> run();

// Whether the operations see the core's and the CTF library's batch tables.
bool pixelBatchOffered();
bool weightBatchOffered();

// Results as one file, and back.
void write(const std::vector<Result>& results, const std::string& path);
std::vector<Result> read(const std::string& path);

}  // namespace corpus
