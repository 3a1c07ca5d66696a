// A defocus file read whole and parsed.
#include "mrcImageCTF.h"

#include "jobReport.h"
#include "textInput.h"

#include <cstring>

// Loads a file's whole text, turns it down when it holds a NUL byte, and otherwise passes it to
// lmrcImageCTFDefocusParse with the file name for its messages.
extern "C" int lmrcImageCTFDefocusRead(lmrcImageCTFDefocusList* list, const char* filename, char* message,
                                       size_t size) {
    using namespace imagejobs;
    if (list == nullptr || filename == nullptr)
        return fail(mrcImageJobBadInput, message, size, "reading defocus values needs a file name and a list for them");
    // A regular file or a pipe, within the text inputs' limit (textInput.h).
    char* text = nullptr;
    size_t length = 0;
    char fault[512];
    const int read = textInputRead(filename, &text, &length, fault, sizeof fault);
    if (read != textInputDone)
        return fail(read == textInputNoMemory ? mrcImageJobNoMemory : mrcImageJobBadInput, message, size, "%s", fault);
    // The parser finds its lines with strchr and strlen, so it would stop at a NUL and silently
    // drop the lines after it.
    const bool hasNul = std::memchr(text, '\0', length) != nullptr;
    int status;
    if (hasNul)
        status = fail(mrcImageJobBadInput, message, size, "%s: holds a NUL byte, not a text file of defocus values",
                      filename);
    else
        status = lmrcImageCTFDefocusParse(list, text, filename, message, size);
    // The parsed list has an array of its own, so nothing in it points into this text.
    textInputFree(text);
    return status;
}
