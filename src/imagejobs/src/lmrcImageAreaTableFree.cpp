// Releases what the area map's table holds.
#include "mrcImageArea.h"

#include <cstdlib>

extern "C" void lmrcImageAreaTableFree(lmrcImageAreaTable* table) {
    if (table == nullptr) return;
    std::free(table->regions);
    table->regions = nullptr;
    table->count = 0;
}
