// lmrcImageCTFDefocusParse on arbitrary text (a defocus file as users write
// it, or CTFFIND's output).  An accepted text gives one finite entry per line
// that holds numbers, no more entries than lines; a refused one leaves the
// list as it was and says "defocus:LINE: ..." in a message that stays inside
// its buffer, whatever the buffer's size.

#include "mrcImageCTF.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

[[noreturn]] void broken(const char* what)
{
    std::fprintf(stderr, "defocus_parse: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first byte picks the message buffer's size; the rest is the text,
    // up to its first NUL as the parser sees a C string.
    const size_t messageSize = size == 0 ? 0 : data[0] % 80;
    const std::string text(reinterpret_cast<const char*>(data) + (size == 0 ? 0 : 1), size == 0 ? 0 : size - 1);
    const char* cText = text.c_str();

    char message[96];
    std::memset(message, 'X', sizeof message);
    lmrcImageCTFDefocusList list;
    std::memset(&list, 0x5a, sizeof list);
    const lmrcImageCTFDefocusList before = list;

    const int status = lmrcImageCTFDefocusParse(&list, cText, nullptr, message, messageSize);
    for (size_t i = messageSize; i < sizeof message; ++i)
        if (message[i] != 'X') broken("the message ran past its buffer");
    if (status == mrcImageJobDone) {
        long lines = 1;
        for (const char* c = cText; *c != '\0'; ++c) lines += *c == '\n';
        if (list.count < 1 || list.count > lines || list.defocus == nullptr) broken("a count the lines cannot hold");
        for (long i = 0; i < list.count; ++i) {
            const lmrcImageCTFDefocus& d = list.defocus[i];
            if (!std::isfinite(d.defocus1) || !std::isfinite(d.defocus2) || !std::isfinite(d.angle))
                broken("an accepted entry that is not finite");
            if (mrcImageJobCheckQuantity(mrcImageJobDefocus, d.defocus1, nullptr, nullptr, 0) != mrcImageJobDone ||
                mrcImageJobCheckQuantity(mrcImageJobDefocus, d.defocus2, nullptr, nullptr, 0) != mrcImageJobDone)
                broken("an accepted defocus outside its range");
        }
        if (list.hasMicroscope != 0 &&
            (mrcImageJobCheckQuantity(mrcImageJobVoltage, list.kV, nullptr, nullptr, 0) != mrcImageJobDone ||
             mrcImageJobCheckQuantity(mrcImageJobSphericalAberration, list.Cs, nullptr, nullptr, 0) != mrcImageJobDone ||
             mrcImageJobCheckQuantity(mrcImageJobAmplitudeFraction, list.amplitudeContrast, nullptr, nullptr, 0) !=
                 mrcImageJobDone))
            broken("an accepted microscope outside its ranges");
        lmrcImageCTFDefocusListFree(&list);
        if (list.count != 0 || list.defocus != nullptr) broken("a freed list not empty");
        return 0;
    }
    if (status != mrcImageJobBadInput && status != mrcImageJobNoMemory) broken("a status parsing cannot give");
    if (std::memcmp(&list, &before, sizeof list) != 0) broken("a refusal changed the list");
    if (messageSize > 0) {
        if (std::memchr(message, '\0', messageSize) == nullptr) broken("a message without its NUL");
        const std::string said(message);
        const std::string head = std::string("defocus:").substr(0, messageSize - 1);
        if (said.compare(0, head.size(), head) != 0) broken("a message that does not start with the name");
    }
    return 0;
}
