// mrcFileWrite: an mrcImage's storage as an MRC2014 file in the machine's
// byte order, through a temporary file renamed into place.

#include "mrcImageFile.h"

#include "mrcFileFormat.h"
#include "mrcStorage.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace mrccore;

namespace {

// RMS deviation from the mean of the stored values (complex: of the complex
// values), or -1, "not determined", when any value is NaN.
float rmsDeviation(const Storage* s, const char* pixels)
{
    if (s->pixels == 0) return 0.0f;
    const size_t bands = static_cast<size_t>(s->bands);
    double mean[2] = {0.0, 0.0};
    for (size_t i = 0; i < s->pixels; ++i)
        for (size_t b = 0; b < bands; ++b) mean[b] += loadValue(s, pixels, i * bands + b);
    for (size_t b = 0; b < bands; ++b) {
        if (std::isnan(mean[b])) return -1.0f;
        mean[b] /= static_cast<double>(s->pixels);
    }
    double squares = 0.0;
    for (size_t i = 0; i < s->pixels; ++i)
        for (size_t b = 0; b < bands; ++b) {
            const double d = loadValue(s, pixels, i * bands + b) - mean[b];
            squares += d * d;
        }
    const double rms = std::sqrt(squares / static_cast<double>(s->pixels));
    return std::isfinite(rms) ? static_cast<float>(rms) : -1.0f;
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
        *length[a] = *length[a] * static_cast<float>(*m[a]);  // the cell
    }
    if (c.MAPC == 0 && c.MAPR == 0 && c.MAPS == 0) {
        c.MAPC = 1;
        c.MAPR = 2;
        c.MAPS = 3;
    }
    c.NSYMBT = static_cast<mrcImageParaTypeInteger>(s->symmetryBytes);
    std::memcpy(out, h.All, MRC_HEADER_BYTES);
    if (loadInt(out, kVersionOffset) != 20141) storeInt(out, kVersionOffset, 20140);
    std::memcpy(out + kMapOffset, "MAP ", 4);
    putMachineStamp(out, hostIsLittleEndian());
    const float rms = rmsDeviation(s, mrc->Image);
    std::memcpy(out + kRmsOffset, &rms, 4);
}

bool writeAll(int fd, const void* data, size_t bytes)
{
    const char* p = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(fd, p, bytes);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

extern "C" int mrcFileWrite(const mrcImage* mrc, const char* filename, char* message, size_t messageSize)
{
    if (message != nullptr && messageSize > 0) message[0] = '\0';
    const char* name = filename != nullptr ? filename : "(null)";
    if (filename == nullptr) {
        report(message, messageSize, name, "no file name");
        return -1;
    }
    const Storage* s = storageOf(mrc);
    if (s == nullptr) {
        report(message, messageSize, name, "the image has no pixel storage to write");
        return -1;
    }
    if (s->pixels == 0) {
        report(message, messageSize, name,
               "non-positive size %" PRId32 " x %" PRId32 " x %" PRId32 ": nothing to write", s->nx,
               s->ny, s->nz);
        return -1;
    }
    unsigned char header[MRC_HEADER_BYTES];
    fileHeader(mrc, s, header);

    std::string temporary = std::string(filename) + ".XXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        report(message, messageSize, name, "cannot create a temporary file beside it: %s",
               std::strerror(errno));
        return -1;
    }
    // mkstemp makes the file private; give it the target's permissions, or
    // those of an ordinary new file under the process's umask.
    struct stat target;
    mode_t permissions = 0666;
    if (::stat(filename, &target) == 0) {
        permissions = target.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        permissions &= ~mask;
    }
    bool ok = ::fchmod(fd, permissions) == 0 && writeAll(fd, header, sizeof header) &&
              (s->symmetryBytes == 0 || writeAll(fd, mrc->SymmetryOperator, s->symmetryBytes)) &&
              writeAll(fd, mrc->Image, s->bytes) && ::fsync(fd) == 0;
    int fault = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        fault = errno;
    }
    if (ok && std::rename(temporary.c_str(), filename) != 0) {
        ok = false;
        fault = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        report(message, messageSize, name, "cannot write: %s", std::strerror(fault));
        return -1;
    }
    return 0;
}
