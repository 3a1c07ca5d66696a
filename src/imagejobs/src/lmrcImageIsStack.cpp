// Stack or volume: the caller's choice, or what ISPG says.
#include "mrcImageStack.h"

// Answers 1 for a stack, 0 for a volume and -1 when it cannot tell; the image is looked at only in
// automatic mode and may be null otherwise.
extern "C" int lmrcImageIsStack(const mrcImage* image, int mode) {
    switch (mode) {
        case lmrcImageStackSections:
            return 1;
        case lmrcImageStackVolume:
            return 0;
        case lmrcImageStackAuto: {
            if (image == nullptr) return -1;
            const mrcImageParaTypeInteger ispg = image->Header.Cont.ISPG;
            if (ispg == 0) return 1;
            if (ispg >= 1 && ispg <= 400) return 0;
            return -1;
        }
    }
    return -1;
}
