/*
 * ctfInfo.h: the microscope's parameters for the contrast transfer function
 * (CTF), shared by the package's CTF tools: the weights (ctfWeight.h) and
 * the operations that correct for them.  Units are given per field.
 * Compiles as C99 and as C++.
 */
#ifndef CTFINFO_H
#define CTFINFO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ctfInfoMTFMode {
    ctfInfoMTFModeSingleExp        = 0,
    ctfInfoMTFModeSingleLorentzian = 1,
    ctfInfoMTFModeBoth             = 2,
    ctfInfoMTFModeLinear           = 3,
    ctfInfoMTFModeBothSum          = 4,
    ctfInfoMTFModePolynomial       = 5
} ctfInfoMTFMode;

typedef struct moleculrEnvelope {
    char*   filename;
    int32_t nR;
    float*  R;
    float*  Envelope;
    int32_t mode;
} molecularEnvelope;

typedef struct ctfInfo {
    float   kV;                 /* accelerating voltage, kV */
    float   defocus;            /* Angstrom, positive = underfocus */
    float   Cc;                 /* chromatic aberration, mm */
    float   dE;                 /* energy spread, eV */
    float   Cs;                 /* spherical aberration, mm */
    float   Ain;                /* illumination aperture, mrad */
    long    flagWin;            /* non-zero: cosine window CutLow..CutHigh */
    float   CutLow;             /* 1/Angstrom */
    float   CutHigh;            /* 1/Angstrom */
    float   I0;
    float   Isignal;
    float   ratioOfAmpToPhase;  /* amplitude contrast / phase contrast */
    float   Inoise;
    long    flagWhiteNoise;
    float   WhiteNoise;
    long    flagWhiteNoiseRaising;
    float   WhiteNoiseRaising;
    float   Inoise2;
    long    flagWhiteNoise2;
    float   WhiteNoise2;
    int32_t flagAstigmatism;    /* non-zero: direction-dependent weights */
    float   defocus2D[2];       /* Angstrom, along and across defocus0axis */
    float   defocus0axis;       /* radian */
    long    mode;
    long    flagMagnification;
    float   Magnification;
    ctfInfoMTFMode MTFMode;
    float   BofMTF;
    float   BofMTF2;
    float   WeightOfSecondTermForMTF;
    float   BofMTFd2;
    float   BofMTFd3;
    float   BofMTFd4;
    float   BofMTFd5;
    float   BofMTFd6;
    float   MolecEnv;
    long    flagMolecEnvTable;
    molecularEnvelope MolecEnvTable;
    float   flagElastic;        /* a float, although named as a flag */
    float   Elastic;
    float   ElasticShift;
    float   ElasticWidth;
    float   ElasticRing;
    float   ElasticRingPosition;
    float   ElasticRingWidth;
    long    flagVibration;
    long    VibrationMode;
    float   BofVibration;
    long    flagAliasing;
    float   NyquistFrequency;
    long    flagSampling;
    long    flagWithInElastic;
    float   InElasticGaussian;
    long    flagWithInElasticTable;
    molecularEnvelope InElasticEnvTable;
    long    flagInElastic;
    float   InElastic;
    float   InElasticShift;
    float   InElasticWidth;
    float   InElasticRing;
    float   InElasticRingPosition;
    float   InElasticRingWidth;
} ctfInfo;

#ifdef __cplusplus
}
#endif

#endif /* CTFINFO_H */
