// A host's failure handler for tests: while a FailureRecorder lives, every
// line a routine reports is kept and the routine returns.
#pragma once

#include "mrcFailure.h"

#include <string>
#include <vector>

namespace rec {

class FailureRecorder {
public:
    FailureRecorder() : previous_(mrcFailureHandlerSet(keep)) { kept().clear(); }
    ~FailureRecorder() { mrcFailureHandlerSet(previous_); }
    FailureRecorder(const FailureRecorder&) = delete;
    FailureRecorder& operator=(const FailureRecorder&) = delete;

    const std::vector<std::string>& lines() const { return kept(); }
    void clear() { kept().clear(); }

private:
    static std::vector<std::string>& kept() {
        static std::vector<std::string> lines;
        return lines;
    }
    static void keep(const char* /*routine*/, const char* message) { kept().push_back(message); }

    mrcFailureHandler* previous_;
};

}  // namespace rec
