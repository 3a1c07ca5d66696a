// mrcFileHeaderSwap: the header's numbers into the other byte order; its
// texts (EXTTYP, "MAP ", the labels) and the machine stamp stay as they are.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"

using namespace mrccore;

namespace {

void swapWordsInPlace(unsigned char* bytes, size_t from, size_t to)
{
    for (size_t at = from; at < to; at += 4) {
        const unsigned char a = bytes[at], b = bytes[at + 1];
        bytes[at] = bytes[at + 3];
        bytes[at + 1] = bytes[at + 2];
        bytes[at + 2] = b;
        bytes[at + 3] = a;
    }
}

}  // namespace

extern "C" void mrcFileHeaderSwap(mrcImageHeader* header)
{
    if (header == nullptr) return;
    swapWordsInPlace(header->All, 0, kExtTypeOffset);
    swapWordsInPlace(header->All, kVersionOffset, kMapOffset);
    swapWordsInPlace(header->All, kRmsOffset, kLabelOffset);
}
