// A defocus file read whole and parsed.
#include "mrcImageCTF.h"

#include "jobReport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

extern "C" int lmrcImageCTFDefocusRead(lmrcImageCTFDefocusList* list, const char* filename, char* message,
                                       size_t size) {
    using namespace imagejobs;
    if (list == nullptr || filename == nullptr)
        return fail(mrcImageJobBadInput, message, size, "reading defocus values needs a file name and a list for them");
    std::FILE* file = std::fopen(filename, "rb");
    if (file == nullptr) return fail(mrcImageJobBadInput, message, size, "%s: cannot read: %s", filename, std::strerror(errno));
    std::string text;
    bool failed = false;
    int fault = 0;
    try {
        char buffer[65536];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        if (std::ferror(file)) {
            failed = true;
            fault = errno;
        }
    } catch (const std::bad_alloc&) {
        std::fclose(file);
        return fail(mrcImageJobNoMemory, message, size, "%s: out of memory reading it", filename);
    }
    std::fclose(file);
    if (failed) return fail(mrcImageJobBadInput, message, size, "%s: cannot read: %s", filename, std::strerror(fault));
    if (text.find('\0') != std::string::npos)
        return fail(mrcImageJobBadInput, message, size, "%s: holds a NUL byte, not a text file of defocus values", filename);
    return lmrcImageCTFDefocusParse(list, text.c_str(), filename, message, size);
}
