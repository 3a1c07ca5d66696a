// mrcFileReadHeader: what a file's header says, checked as mrcFileRead
// checks it, without reading its pixels.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileOpen.h"

using namespace mrccore;

extern "C" int mrcFileReadHeader(mrcImage* mrc, mrcFileFacts* facts, const char* filename, char* message,
                                 size_t messageSize)
{
    CheckedFile checked;
    if (openForRecord(mrc, filename, &checked, message, messageSize) != 0) return -1;
    mrc->Header = checked.header;
    mrc->flagByteSwap = checked.swap ? 1 : 0;
    mrc->flagCCP4 = checked.facts.mapStamp;
    mrc->ImageOffset = static_cast<mrcImageParaTypeInteger>(checked.facts.dataOffset);
    if (facts != nullptr) *facts = checked.facts;
    return 0;
}
