/* Compile-time checks of the image record's byte layout, shared by a C and a
 * C++ translation unit: the header is what MRC files carry, byte for byte. */
#ifndef LAYOUT_CHECKS_H
#define LAYOUT_CHECKS_H

#include "mrcImage.h"

#include <stddef.h>

#ifdef __cplusplus
/* C11 spells the check as the keyword _Static_assert, C++ as static_assert. A failing condition
   stops the build, so these checks cost nothing at run time. */
#define LAYOUT_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define LAYOUT_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The field may be a nested designator such as N.z or Label[9], since offsetof accepts one. The #
   operator puts type, field and offset into the message, so a failure reads like
   "_mrcImageHeader.N.z at 8". */
#define AT(type, field, offset) \
    LAYOUT_ASSERT(offsetof(type, field) == (offset), #type "." #field " at " #offset)

LAYOUT_ASSERT(sizeof(mrcImageParaTypeInteger) == 4 && sizeof(mrcImageParaTypeReal) == 4 &&
                  sizeof(mrcImageParaTypeCharacter) == 1 && sizeof(mrcImageMode) == 4 &&
                  sizeof(mrcStatusType) == 4 && sizeof(mrcImageSymmetryOperator) == 1,
              "scalar types");
/* Three 4-byte members with no padding. The header offsets rely on this: N fills bytes 0 to 11, so
   Mode lands at 12. */
LAYOUT_ASSERT(sizeof(mrcImageParaTypeIntegerCoord) == 12 && sizeof(mrcImageParaTypeRealCoord) == 12,
              "coordinate triples");

/* The two named views below must match this size, or one of them would reach past the header or
   fall short of it. */
LAYOUT_ASSERT(sizeof(mrcImageHeader) == 1024, "header is 1024 bytes");
LAYOUT_ASSERT(sizeof(_mrcImageHeader) == 1024, "Cont view is 1024 bytes");
LAYOUT_ASSERT(sizeof(_mrcImageHeaderCCP4) == 1024, "ContCCP4 view is 1024 bytes");

AT(_mrcImageHeader, N, 0);
AT(_mrcImageHeader, N.z, 8);
AT(_mrcImageHeader, Mode, 12);
AT(_mrcImageHeader, StartN, 16);
AT(_mrcImageHeader, M, 28);
AT(_mrcImageHeader, Length, 40);
AT(_mrcImageHeader, Length.x, 40);
AT(_mrcImageHeader, Alpha, 52);
AT(_mrcImageHeader, Beta, 56);
AT(_mrcImageHeader, Gamma, 60);
AT(_mrcImageHeader, MAPC, 64);
AT(_mrcImageHeader, MAPR, 68);
AT(_mrcImageHeader, MAPS, 72);
AT(_mrcImageHeader, AMin, 76);
AT(_mrcImageHeader, AMax, 80);
AT(_mrcImageHeader, AMean, 84);
AT(_mrcImageHeader, ISPG, 88);
AT(_mrcImageHeader, NSYMBT, 92);
/* EXTRA runs from 96 up to OriginX at 212, so it takes up 116 bytes. Resizing it moves the origin
   and the labels. */
AT(_mrcImageHeader, EXTRA, 96);
AT(_mrcImageHeader, OriginX, 212);
AT(_mrcImageHeader, OriginY, 216);
AT(_mrcImageHeader, LabelN, 220);
AT(_mrcImageHeader, Label, 224);
/* Checking the last label fixes the stride too: 224 + 9 * 80 = 944, and 80 more bytes end exactly
   at 1024. */
AT(_mrcImageHeader, Label[9], 944);

AT(_mrcImageHeaderCCP4, NI, 28);
AT(_mrcImageHeaderCCP4, Length.x, 40);
AT(_mrcImageHeaderCCP4, AMax, 80);
AT(_mrcImageHeaderCCP4, NSYMBT, 92);
/* From here the CCP4 view divides the bytes that the other view keeps as EXTRA: SKWMAT takes 36
   bytes, SKWTRN 12 and the shorter EXTRA 60, which leads to MAP at 208. */
AT(_mrcImageHeaderCCP4, LSKFLG, 96);
AT(_mrcImageHeaderCCP4, SKWMAT, 100);
AT(_mrcImageHeaderCCP4, SKWTRN, 136);
AT(_mrcImageHeaderCCP4, EXTRA, 148);
AT(_mrcImageHeaderCCP4, MAP, 208);
AT(_mrcImageHeaderCCP4, MARCHST, 212);
AT(_mrcImageHeaderCCP4, ARMS, 216);
AT(_mrcImageHeaderCCP4, LabelN, 220);
AT(_mrcImageHeaderCCP4, Label, 224);

/* Both views overlay the same bytes, so OriginX and MARCHST share offset 212. Writing one
   overwrites the other, and code must know which view applies before reading either. */
AT(mrcImageHeader, Cont.OriginX, 212);
AT(mrcImageHeader, ContCCP4.MARCHST, 212);
/* Word 20 of the integer view is byte 20 * 4 = 80, the place of AMax in both named views. */
AT(mrcImageHeader, Int[20], 80);

LAYOUT_ASSERT(sizeof(mrcImageTailer) == 1024, "tailer is 1024 bytes");
AT(_mrcImageTailer, Code, 0);
AT(_mrcImageTailer, Mode, 4);
AT(_mrcImageTailer, EulerAngleMode, 8);
AT(_mrcImageTailer, Rot1, 12);
AT(_mrcImageTailer, Rot2, 16);
AT(_mrcImageTailer, Rot3, 20);
AT(_mrcImageTailer, Mirror, 24);

/* The header comes first, so copying 1024 bytes copies exactly the header;
 * the core's fields follow in order (LP64). */
AT(mrcImage, Header, 0);
AT(mrcImage, BytePerImage, 1024);
AT(mrcImage, BytePerBand, 1028);
AT(mrcImage, BandPerPixel, 1032);
AT(mrcImage, PixelPerImage, 1036);
AT(mrcImage, status, 1040);
/* The 4-byte status ends at 1044, and the pointer needs 8-byte alignment, so four bytes of padding
   come before it. With 4-byte pointers these offsets would not hold. */
AT(mrcImage, Image, 1048);
AT(mrcImage, ImageCharImage, 1056);
AT(mrcImage, ImageShortImage, 1064);
AT(mrcImage, ImageLongImage, 1072);
AT(mrcImage, ImageFloatImage, 1080);
AT(mrcImage, ImageDoubleImage, 1088);
AT(mrcImage, Tailer, 1096);
AT(mrcImage, numTailer, 1104);
AT(mrcImage, flagByteSwap, 1108);
AT(mrcImage, flagCCP4, 1112);
AT(mrcImage, ImageOffset, 1116);
AT(mrcImage, SymmetryOperator, 1120);

/* CTF parameters: field order and types, with natural LP64 alignment. */
LAYOUT_ASSERT(sizeof(ctfInfoMTFMode) == 4, "ctfInfoMTFMode is 32-bit");
/* The numbers are fixed as well as the names: an enumerator inserted in the middle would shift the
   later ones and stop the build here. */
LAYOUT_ASSERT(ctfInfoMTFModeSingleExp == 0 && ctfInfoMTFModeSingleLorentzian == 1 &&
                  ctfInfoMTFModeBoth == 2 && ctfInfoMTFModeLinear == 3 &&
                  ctfInfoMTFModeBothSum == 4 && ctfInfoMTFModePolynomial == 5,
              "ctfInfoMTFMode values");
AT(molecularEnvelope, filename, 0);
AT(molecularEnvelope, nR, 8);
AT(molecularEnvelope, R, 16);
AT(molecularEnvelope, Envelope, 24);
AT(molecularEnvelope, mode, 32);
/* The total matters because ctfInfo embeds this record twice: 192 + 40 = 232 and 336 + 40 = 376
   are the offsets of the fields that follow. */
LAYOUT_ASSERT(sizeof(molecularEnvelope) == 40, "molecularEnvelope size");

/* sizeof does not evaluate its operand, so the null pointer is never dereferenced. Widths are
   checked separately because alignment padding can hide a narrowed flag from the offset checks. */
LAYOUT_ASSERT(sizeof(((ctfInfo*)0)->flagWin) == 8 && sizeof(((ctfInfo*)0)->mode) == 8 &&
                  sizeof(((ctfInfo*)0)->flagAstigmatism) == 4 &&
                  sizeof(((ctfInfo*)0)->flagElastic) == 4,
              "ctfInfo flag widths");
AT(ctfInfo, kV, 0);
AT(ctfInfo, defocus, 4);
AT(ctfInfo, Cc, 8);
AT(ctfInfo, dE, 12);
AT(ctfInfo, Cs, 16);
AT(ctfInfo, Ain, 20);
AT(ctfInfo, flagWin, 24);
AT(ctfInfo, CutLow, 32);
AT(ctfInfo, CutHigh, 36);
AT(ctfInfo, I0, 40);
AT(ctfInfo, Isignal, 44);
AT(ctfInfo, ratioOfAmpToPhase, 48);
AT(ctfInfo, Inoise, 52);
AT(ctfInfo, flagWhiteNoise, 56);
AT(ctfInfo, WhiteNoise, 64);
AT(ctfInfo, flagWhiteNoiseRaising, 72);
AT(ctfInfo, WhiteNoiseRaising, 80);
AT(ctfInfo, Inoise2, 84);
AT(ctfInfo, flagWhiteNoise2, 88);
AT(ctfInfo, WhiteNoise2, 96);
AT(ctfInfo, flagAstigmatism, 100);
AT(ctfInfo, defocus2D, 104);
AT(ctfInfo, defocus0axis, 112);
AT(ctfInfo, mode, 120);
AT(ctfInfo, flagMagnification, 128);
AT(ctfInfo, Magnification, 136);
AT(ctfInfo, MTFMode, 140);
AT(ctfInfo, BofMTF, 144);
AT(ctfInfo, BofMTF2, 148);
AT(ctfInfo, WeightOfSecondTermForMTF, 152);
AT(ctfInfo, BofMTFd2, 156);
AT(ctfInfo, BofMTFd6, 172);
AT(ctfInfo, MolecEnv, 176);
AT(ctfInfo, flagMolecEnvTable, 184);
AT(ctfInfo, MolecEnvTable, 192);
AT(ctfInfo, flagElastic, 232);
AT(ctfInfo, Elastic, 236);
AT(ctfInfo, ElasticRingWidth, 256);
AT(ctfInfo, flagVibration, 264);
AT(ctfInfo, VibrationMode, 272);
AT(ctfInfo, BofVibration, 280);
AT(ctfInfo, flagAliasing, 288);
AT(ctfInfo, NyquistFrequency, 296);
AT(ctfInfo, flagSampling, 304);
AT(ctfInfo, flagWithInElastic, 312);
AT(ctfInfo, InElasticGaussian, 320);
AT(ctfInfo, flagWithInElasticTable, 328);
AT(ctfInfo, InElasticEnvTable, 336);
AT(ctfInfo, flagInElastic, 376);
AT(ctfInfo, InElastic, 384);
AT(ctfInfo, InElasticRingWidth, 404);
/* The last field starts at 404 and takes 4 bytes, which gives 408, already a multiple of 8, so
   there is no padding at the end. */
LAYOUT_ASSERT(sizeof(ctfInfo) == 408, "ctfInfo size");

/* Parameter records of the operations. */
AT(lmrcImageSamplingUnitChangeInfo, L, 0);
AT(lmrcImageSamplingUnitChangeInfo, N, 12);
AT(lmrcImageSamplingUnitChangeInfo, SamplingMethodMode, 24);
AT(lmrcImageSSDAInfo, Threshold, 0);
AT(lmrcImageSSDAInfo, Error, 8);
AT(lmrcImageSSDAInfo, p, 16);
AT(lmrcImageSSDAInfo, optimump, 28);
AT(lmrcImageSSDAInfo, smin, 40);
AT(lmrcImageSSDAInfo, smax, 52);
AT(lmrcImageSSDAInfo, predict, 64);
AT(lmrcImageSSDAInfo, n, 76);

#endif
