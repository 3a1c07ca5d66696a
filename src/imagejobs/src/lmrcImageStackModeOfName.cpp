// Stack or volume by a file's name: RELION's .mrcs is a stack.
#include "mrcImageStack.h"

#include <cctype>
#include <cstring>

extern "C" int lmrcImageStackModeOfName(const char* filename, int mode) {
    if (mode != lmrcImageStackAuto || filename == nullptr) return mode;
    static const char kStack[] = ".mrcs";
    const std::size_t n = std::strlen(filename), k = sizeof kStack - 1;
    if (n < k) return mode;
    for (std::size_t i = 0; i < k; ++i)
        if (std::tolower(static_cast<unsigned char>(filename[n - k + i])) != kStack[i]) return mode;
    return lmrcImageStackSections;
}
