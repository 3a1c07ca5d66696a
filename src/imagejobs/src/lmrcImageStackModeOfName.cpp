// Stack or volume by a file's name: RELION's .mrcs is a stack.
#include "mrcImageStack.h"

#include <strings.h>

#include <cstring>

extern "C" int lmrcImageStackModeOfName(const char* filename, int mode) {
    if (mode != lmrcImageStackAuto || filename == nullptr) return mode;
    static const char kStack[] = ".mrcs";
    const std::size_t n = std::strlen(filename), k = sizeof kStack - 1;
    if (n < k || ::strcasecmp(filename + n - k, kStack) != 0) return mode;
    return lmrcImageStackSections;
}
