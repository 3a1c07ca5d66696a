// mrcFileReadBlock: some rows of some sections of a file, as mrcFileRead
// holds them, read without the rest, so that a file of any size can be gone
// through in bounded memory.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcFileInput.h"

using namespace mrccore;

extern "C" int mrcFileReadBlock(mrcImage* mrc, const char* filename, int section, int sections, int row, int rows,
                                char* message, size_t messageSize)
{
    InputFile file;
    CheckedHeader checked;
    RecordView view;
    if (!openForRecord(mrc, &file, &checked, &view, filename, message, messageSize)) return -1;
    const char* name = filename;
    const _mrcImageHeader& c = view.header.Cont;
    const long long lastSection = static_cast<long long>(section) + sections,
                    lastRow = static_cast<long long>(row) + rows;
    if (sections <= 0 || rows <= 0 || section < 0 || row < 0 || lastSection > c.N.z || lastRow > c.N.y) {
        report(message, messageSize, name,
               "no block of rows %d to %lld of sections %d to %lld in a %d x %d x %d image", row, lastRow - 1,
               section, lastSection - 1, c.N.x, c.N.y, c.N.z);
        return -1;
    }
    if (!readPixels(mrc, file, checked, view, name, section, sections, row, rows, message, messageSize)) return -1;
    takeView(mrc, checked, view, rows, sections);
    return 0;
}
