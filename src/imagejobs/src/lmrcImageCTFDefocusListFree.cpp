// Releases what the defocus parser gave.
#include "mrcImageCTF.h"

#include <cstdlib>

extern "C" void lmrcImageCTFDefocusListFree(lmrcImageCTFDefocusList* list) {
    if (list == nullptr) return;
    std::free(list->defocus);
    list->defocus = nullptr;
    list->count = 0;
}
