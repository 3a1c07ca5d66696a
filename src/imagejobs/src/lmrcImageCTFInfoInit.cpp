// The CTF job's defaults: those the tool has always had, and no defocus.
#include "mrcImageCTF.h"

#include <cstring>

extern "C" void lmrcImageCTFInfoInit(lmrcImageCTFInfo* info) {
    if (info == nullptr) return;
    std::memset(info, 0, sizeof *info);
    info->kV = 200.0f;
    info->Cs = 2.0f;
    info->amplitudeContrast = 0.1f;
    info->amplitudeKind = lmrcImageCTFAmplitudeAsRatio;
    info->mode = 0;
    info->noiseToSignal = 0.1f;
}
