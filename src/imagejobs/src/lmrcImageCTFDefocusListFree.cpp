// Releases what the defocus parser gave.
#include "mrcImageCTF.h"

#include <cstdlib>

// Frees the array but not the record itself, which is zeroed so that a repeated call frees
// nothing.
extern "C" void lmrcImageCTFDefocusListFree(lmrcImageCTFDefocusList* list) {
    if (list == nullptr) return;
    std::free(list->defocus);
    list->defocus = nullptr;
    list->count = 0;
    list->hasMicroscope = 0;
    list->kV = list->Cs = list->amplitudeContrast = 0.0f;
}
