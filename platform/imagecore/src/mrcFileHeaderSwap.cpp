// mrcFileHeaderSwap: the header's numbers into the other byte order; its
// texts (EXTTYP, "MAP ", the labels) and the machine stamp stay as they are.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"

using namespace mrccore;

extern "C" void mrcFileHeaderSwap(mrcImageHeader* header)
{
    if (header == nullptr) return;
    swapBytes(header->All, kExtTypeOffset / 4, 4);
    swapBytes(header->All + kVersionOffset, (kMapOffset - kVersionOffset) / 4, 4);
    swapBytes(header->All + kRmsOffset, (kLabelOffset - kRmsOffset) / 4, 4);
}
