// lmrcImageCTFCorrectionOfName: the corrections by name, in the order of
// their numbers, and the numbers of the weight library (7 to 9 phase flip
// as 0) as digits.
#include "mrcImageCTF.h"

#include <cstring>
#include <iterator>

extern "C" long lmrcImageCTFCorrectionOfName(const char* name) {
    static const char* const kNames[] = {"flip", "multiply", "wiener", "clipped-division", "cut-division", "cut-flip",
                                         "none"};
    if (name == nullptr) return -1;
    for (long i = 0; i < static_cast<long>(std::size(kNames)); ++i)
        if (std::strcmp(name, kNames[i]) == 0) return i;
    if (name[0] >= '0' && name[0] <= '9' && name[1] == '\0') return name[0] - '0';
    return -1;
}
