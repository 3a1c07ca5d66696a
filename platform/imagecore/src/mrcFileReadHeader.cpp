// mrcFileReadHeader: the header of an MRC file alone, checked as the whole
// file's read checks it, without reading its data.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileInput.h"

using namespace mrccore;

extern "C" int mrcFileReadHeader(mrcImageHeader* header, int* swapped, const char* filename, char* message,
                                 size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    const char* name = filename != nullptr ? filename : "(null)";
    if (header == nullptr) {
        report(message, messageSize, name, "no header record to read into");
        return -1;
    }
    InputFile file;
    CheckedHeader checked;
    if (!openCheckedFile(&file, &checked, filename, message, messageSize)) return -1;
    std::memcpy(header->All, checked.bytes, MRC_HEADER_BYTES);
    if (swapped != nullptr) *swapped = checked.swap ? 1 : 0;
    return 0;
}
