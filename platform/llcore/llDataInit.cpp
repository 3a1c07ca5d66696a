// Creation and release of the layer-line core's arrays.  The init calls never
// read or free what a pointer held before: a record may arrive as a plain copy
// of another, whose arrays still belong to that other record.
#include "llData.h"

#include "mrcFailure.h"

#include <cstdlib>

extern "C" void llDataHeaderInit(llData* ll) {
    ll->LayerLine = nullptr;
    if (ll->numLayerLine <= 0) {
        return;
    }
    ll->LayerLine = static_cast<llDataLayerLine*>(
        std::calloc(static_cast<size_t>(ll->numLayerLine), sizeof(llDataLayerLine)));
    if (ll->LayerLine == nullptr) {
        mrcMessageReport("llDataHeaderInit", "llDataHeaderInit: no memory for %d layer lines; the record is left with none",
                         static_cast<int>(ll->numLayerLine));
        ll->numLayerLine = 0;
    }
}

extern "C" void llDataDataInit(llData* ll) {
    if (ll->LayerLine == nullptr) {
        return;
    }
    for (int32_t i = 0; i < ll->numLayerLine; i++) {
        llDataLayerLine* line = &ll->LayerLine[i];
        line->Point = nullptr;
        if (line->numPoint <= 0) {
            continue;
        }
        line->Point = static_cast<llDataPoint*>(
            std::calloc(static_cast<size_t>(line->numPoint), sizeof(llDataPoint)));
        if (line->Point == nullptr) {
            mrcMessageReport("llDataDataInit", "llDataDataInit: no memory for %d points of layer line %d; it is left with none",
                             static_cast<int>(line->numPoint), static_cast<int>(i));
            line->numPoint = 0;
        }
    }
}

extern "C" void llDataFree(llData* ll) {
    if (ll->LayerLine != nullptr) {
        for (int32_t i = 0; i < ll->numLayerLine; i++) {
            std::free(ll->LayerLine[i].Point);
        }
        std::free(ll->LayerLine);
    }
    ll->LayerLine = nullptr;
    ll->numLayerLine = 0;
}
