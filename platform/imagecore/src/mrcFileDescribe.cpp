// mrcFileDescribe: the record mrcFileRead would make of a file, without its
// pixels, and what the file says beyond the record.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileInput.h"

using namespace mrccore;

extern "C" int mrcFileDescribe(mrcImage* mrc, mrcFileFacts* facts, const char* filename, char* message,
                               size_t messageSize)
{
    InputFile file;
    CheckedHeader checked;
    RecordView view;
    if (!openForRecord(mrc, &file, &checked, &view, filename, message, messageSize)) return -1;
    const _mrcImageHeader& c = view.header.Cont;
    takeView(mrc, checked, view, c.N.y, c.N.z);
    if (facts == nullptr) return 0;
    *facts = mrcFileFacts{};
    facts->fileBytes = file.bytes;
    facts->dataOffset = MRC_HEADER_BYTES + static_cast<long long>(c.NSYMBT);
    facts->dataBytes = static_cast<long long>(checked.layout.bytes);
    facts->littleEndian = hostIsLittleEndian() != checked.swap ? 1 : 0;
    // The checked header keeps the stamp as the file has it.
    facts->orderStamped = stampOrder(checked.bytes) >= 0 ? 1 : 0;
    std::memcpy(facts->machineStamp, checked.bytes + kStampOffset, 4);
    facts->mapStamp = mrc->flagCCP4;
    facts->unsignedBytes = view.unsignedBytes ? 1 : 0;
    return 0;
}
