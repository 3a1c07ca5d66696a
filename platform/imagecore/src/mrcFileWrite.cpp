// mrcFileWrite and mrcFileWriteTo: an mrcImage's storage as an MRC2014 file
// in the machine's byte order, through the output-file library.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcStorage.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <limits>

using namespace mrccore;

namespace {

// Whether a stored value (a part of a complex one) is NaN.
bool holdsNaN(const mrcImage* mrc, const Storage* s)
{
    bool nan = false;
    withElement(s->mode, [&](auto typed) {
        using T = decltype(typed);
        const size_t values = s->pixels * static_cast<size_t>(s->bands);
        for (size_t i = 0; i < values && !nan; ++i) nan = std::isnan(T::E::load(mrc->Image + T::bytes * i));
    });
    return nan;
}

// The RMS deviation of the stored values: NaN when one of them is NaN, as
// AMin, AMax and AMean then are (mrcStatDataSet), so that the statistics
// agree in saying so; -1, "not determined", when it is not finite otherwise
// (infinite values).
float rmsOfStorage(const mrcImage* mrc, const Storage* s)
{
    const double rms = mrcimage::rmsDeviation(mrc, s->nx, s->ny, s->nz, s->bands);
    if (std::isfinite(rms)) return static_cast<float>(rms);
    return holdsNaN(mrc, s) ? std::numeric_limits<float>::quiet_NaN() : -1.0f;
}

// The header as it goes to disk.
void fileHeader(const mrcImage* mrc, const Storage* s, unsigned char* out)
{
    mrcImageHeader h = mrc->Header;
    _mrcImageHeader& c = h.Cont;
    c.N = {s->nx, s->ny, s->nz};
    c.Mode = s->mode;
    mrcImageParaTypeInteger* m[3] = {&c.M.x, &c.M.y, &c.M.z};
    mrcImageParaTypeReal* length[3] = {&c.Length.x, &c.Length.y, &c.Length.z};
    for (int a = 0; a < 3; ++a) {
        if (*m[a] <= 0) *m[a] = 1;
        *length[a] = mrcimage::cellOf(*length[a], *m[a]);
    }
    if (c.MAPC == 0 && c.MAPR == 0 && c.MAPS == 0) {
        c.MAPC = 1;
        c.MAPR = 2;
        c.MAPS = 3;
    }
    c.NSYMBT = static_cast<mrcImageParaTypeInteger>(s->symmetryBytes);
    std::memcpy(out, h.All, MRC_HEADER_BYTES);
    if (loadInt(out, kVersionOffset) != 20141) storeInt(out, kVersionOffset, 20140);
    // Mode 0 is written as signed bytes: a header that carries IMOD's stamp
    // says so in IMOD's flags too, or IMOD's readers (and this one) would
    // take -56 for 200.
    if (c.Mode == mrcCharImage && loadInt(out, kImodStampOffset) == kImodStamp)
        storeInt(out, kImodFlagsOffset, loadInt(out, kImodFlagsOffset) | kImodSignedBytes);
    std::memcpy(out + kMapOffset, "MAP ", 4);
    putMachineStamp(out, hostIsLittleEndian());
    const float rms = rmsOfStorage(mrc, s);
    std::memcpy(out + kRmsOffset, &rms, 4);
}

// The record as it can be written, or null with the fault reported.
const Storage* writable(const mrcImage* mrc, const char* name, char* message, size_t messageSize)
{
    const Storage* s = storageOf(mrc);
    if (s == nullptr) {
        report(message, messageSize, name, "the image has no pixel storage to write");
        return nullptr;
    }
    if (s->pixels == 0) {
        report(message, messageSize, name,
               "non-positive size %" PRId32 " x %" PRId32 " x %" PRId32 ": nothing to write", s->nx,
               s->ny, s->nz);
        return nullptr;
    }
    return s;
}

}  // namespace

extern "C" int mrcFileWriteTo(const mrcImage* mrc, outputFile* out, const char* filename, char* message,
                              size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    const char* name = filename != nullptr ? filename : "(null)";
    const Storage* s = writable(mrc, name, message, messageSize);
    if (s == nullptr) return -1;
    if (out == nullptr) {
        report(message, messageSize, name, "no output to write to");
        return -1;
    }
    unsigned char header[MRC_HEADER_BYTES];
    fileHeader(mrc, s, header);
    if (outputFileWrite(out, header, sizeof header) != 0 ||
        (s->symmetryBytes > 0 && outputFileWrite(out, mrc->SymmetryOperator, s->symmetryBytes) != 0) ||
        outputFileWrite(out, mrc->Image, s->bytes) != 0) {
        report(message, messageSize, name, "cannot write: %s", std::strerror(errno));
        return -1;
    }
    return 0;
}

extern "C" int mrcFileWrite(const mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    const char* name = filename != nullptr ? filename : "(null)";
    if (filename == nullptr) {
        report(message, messageSize, name, "no file name");
        return -1;
    }
    // Nothing is created for a record that cannot be written.
    if (writable(mrc, name, message, messageSize) == nullptr) return -1;
    outputFile* out = outputFileOpen(filename, message, messageSize);
    if (out == nullptr) return -1;
    if (mrcFileWriteTo(mrc, out, filename, message, messageSize) != 0) {
        outputFileDiscard(out);
        return -1;
    }
    return outputFileCommit(out, message, messageSize);
}
