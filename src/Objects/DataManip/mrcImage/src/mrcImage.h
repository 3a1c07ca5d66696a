/*
 * mrcImage.h: the in-memory image record (a 1024-byte MRC/CCP4 header plus
 * pixel storage kept by the image core), the parameter records of the image
 * operations, the image core services and the operations themselves.
 *
 * The header is the exact byte layout that MRC files carry; operations read
 * and write only the header and reach pixels through mrcPixelDataGet and
 * mrcPixelDataSet.  Compiles as C99 and as C++.
 */
#ifndef MRCIMAGE_H
#define MRCIMAGE_H

#include <stddef.h>
#include <stdint.h>

#include "mrcopsVersion.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Scalar types of image parameters and pixel positions. */
typedef int32_t       mrcImageParaTypeInteger;
typedef float         mrcImageParaTypeReal;
typedef unsigned char mrcImageParaTypeCharacter;
typedef int32_t       mrcImageMode;      /* pixel data-type code */
typedef uint32_t      mrcStatusType;     /* status word of the image core */
typedef char          mrcImageSymmetryOperator;

typedef struct mrcImageParaTypeIntegerCoord {
    mrcImageParaTypeInteger x;
    mrcImageParaTypeInteger y;
    mrcImageParaTypeInteger z;
} mrcImageParaTypeIntegerCoord;

typedef struct mrcImageParaTypeRealCoord {
    mrcImageParaTypeReal x;
    mrcImageParaTypeReal y;
    mrcImageParaTypeReal z;
} mrcImageParaTypeRealCoord;

/* Pixel data-type codes (MRC2014).  What each one stores (bytes, parts, name)
 * is the image core's mode table, mrcImageModes.h. */
enum {
    mrcCharImage          = 0,  /* 8-bit signed */
    mrcShortImage         = 1,  /* 16-bit signed */
    mrcFloatImage         = 2,  /* 32-bit float */
    mrcComplexShortFT     = 3,  /* complex, two 16-bit signed */
    mrcComplexFloatFT     = 4,  /* complex, two 32-bit floats */
    mrcUShortImage        = 6,  /* 16-bit unsigned */
    mrcHalfFloatImage     = 12  /* 16-bit IEEE half float */
};

#define MRC_HEADER_BYTES 1024
#define MRC_MAX_LABEL_N 10
#define MRC_MAX_LABEL_LEN 80

/* The package's own view of the header. */
typedef struct _mrcImageHeader {
    mrcImageParaTypeIntegerCoord N;       /*   0: pixels along x, y, z */
    mrcImageMode                 Mode;    /*  12 */
    mrcImageParaTypeIntegerCoord StartN;  /*  16: first column, row, section */
    mrcImageParaTypeIntegerCoord M;       /*  28: unit-cell sampling */
    mrcImageParaTypeRealCoord    Length;  /*  40: size of ONE pixel, Angstrom */
    mrcImageParaTypeReal         Alpha;   /*  52 */
    mrcImageParaTypeReal         Beta;    /*  56 */
    mrcImageParaTypeReal         Gamma;   /*  60 */
    mrcImageParaTypeInteger      MAPC;    /*  64 */
    mrcImageParaTypeInteger      MAPR;    /*  68 */
    mrcImageParaTypeInteger      MAPS;    /*  72 */
    mrcImageParaTypeReal         AMin;    /*  76 */
    mrcImageParaTypeReal         AMax;    /*  80 */
    mrcImageParaTypeReal         AMean;   /*  84 */
    mrcImageParaTypeInteger      ISPG;    /*  88 */
    mrcImageParaTypeInteger      NSYMBT;  /*  92: bytes of extended header */
    mrcImageParaTypeReal         EXTRA[29];  /* 96 */
    mrcImageParaTypeReal         OriginX; /* 212 */
    mrcImageParaTypeReal         OriginY; /* 216 */
    mrcImageParaTypeInteger      LabelN;  /* 220 */
    char Label[MRC_MAX_LABEL_N][MRC_MAX_LABEL_LEN]; /* 224 */
} _mrcImageHeader;

/* The CCP4 view of the same bytes. */
typedef struct _mrcImageHeaderCCP4 {
    mrcImageParaTypeIntegerCoord N;       /*   0 */
    mrcImageMode                 Mode;    /*  12 */
    mrcImageParaTypeIntegerCoord StartN;  /*  16 */
    mrcImageParaTypeIntegerCoord NI;      /*  28 */
    mrcImageParaTypeRealCoord    Length;  /*  40 */
    mrcImageParaTypeReal         Alpha;   /*  52 */
    mrcImageParaTypeReal         Beta;    /*  56 */
    mrcImageParaTypeReal         Gamma;   /*  60 */
    mrcImageParaTypeInteger      MAPC;    /*  64 */
    mrcImageParaTypeInteger      MAPR;    /*  68 */
    mrcImageParaTypeInteger      MAPS;    /*  72 */
    mrcImageParaTypeReal         AMin;    /*  76 */
    mrcImageParaTypeReal         AMax;    /*  80 */
    mrcImageParaTypeReal         AMean;   /*  84 */
    mrcImageParaTypeInteger      ISPG;    /*  88 */
    mrcImageParaTypeInteger      NSYMBT;  /*  92 */
    mrcImageParaTypeInteger      LSKFLG;  /*  96 */
    mrcImageParaTypeReal         SKWMAT[9];  /* 100 */
    mrcImageParaTypeReal         SKWTRN[3];  /* 136 */
    mrcImageParaTypeReal         EXTRA[15];  /* 148 */
    mrcImageParaTypeCharacter    MAP[4];     /* 208: "MAP " */
    mrcImageParaTypeInteger      MARCHST;    /* 212: machine stamp */
    mrcImageParaTypeReal         ARMS;       /* 216 */
    mrcImageParaTypeInteger      LabelN;     /* 220 */
    char Label[MRC_MAX_LABEL_N][MRC_MAX_LABEL_LEN]; /* 224 */
} _mrcImageHeaderCCP4;

typedef union mrcImageHeader {
    unsigned char           All[MRC_HEADER_BYTES];
    mrcImageParaTypeInteger Int[MRC_HEADER_BYTES / 4];
    mrcImageParaTypeReal    Real[MRC_HEADER_BYTES / 4];
    _mrcImageHeader         Cont;
    _mrcImageHeaderCCP4     ContCCP4;
} mrcImageHeader;

typedef struct _mrcImageTailer {
    char                    Code[4];
    mrcImageParaTypeInteger Mode;
    char                    EulerAngleMode[4];
    mrcImageParaTypeReal    Rot1;
    mrcImageParaTypeReal    Rot2;
    mrcImageParaTypeReal    Rot3;
    mrcImageParaTypeInteger Mirror;
} _mrcImageTailer;

typedef union mrcImageTailer {
    unsigned char           All[MRC_HEADER_BYTES];
    mrcImageParaTypeInteger Int[MRC_HEADER_BYTES / 4];
    mrcImageParaTypeReal    Real[MRC_HEADER_BYTES / 4];
    _mrcImageTailer         Cont;
} mrcImageTailer;

/* Fields after Header belong to the image core; operations never touch them.
 * The storage is sized in 64 bits, so an image may hold more than 2 GiB where
 * memory allows; BytePerImage and PixelPerImage are 32-bit and hold the
 * storage's bytes and pixels (complex: pixels of the stored transform) only
 * up to INT32_MAX: a larger count holds INT32_MAX.  The true counts follow
 * from N and Mode (mrcImageModes.h). */
typedef struct mrcImage {
    mrcImageHeader          Header;
    mrcImageParaTypeInteger BytePerImage;   /* at most INT32_MAX, see above */
    mrcImageParaTypeInteger BytePerBand;
    mrcImageParaTypeInteger BandPerPixel;
    mrcImageParaTypeInteger PixelPerImage;  /* at most INT32_MAX, see above */
    mrcStatusType           status;
    char*                   Image;
    unsigned char*          ImageCharImage;
    unsigned short*         ImageShortImage;
    unsigned long*          ImageLongImage;
    float*                  ImageFloatImage;
    double*                 ImageDoubleImage;
    mrcImageTailer*         Tailer;
    mrcImageParaTypeInteger numTailer;
    mrcImageParaTypeInteger flagByteSwap;
    mrcImageParaTypeInteger flagCCP4;
    mrcImageParaTypeInteger ImageOffset;
    mrcImageSymmetryOperator* SymmetryOperator;
} mrcImage;

/* ------------------------------------------------------------------ */
/* CTF parameters, shared by the package's CTF tools.                   */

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

/* ------------------------------------------------------------------ */
/* Parameter records of the operations.                                 */

typedef struct lmrcImageSamplingUnitChangeInfo {
    mrcImageParaTypeRealCoord    L;  /* new pixel size; 0 keeps the input's */
    mrcImageParaTypeIntegerCoord N;  /* not read */
    mrcImageParaTypeInteger      SamplingMethodMode;
} lmrcImageSamplingUnitChangeInfo;

typedef struct lmrcImageSSDAInfo {
    double                    Threshold;
    double                    Error;
    mrcImageParaTypeRealCoord p;
    mrcImageParaTypeRealCoord optimump;
    mrcImageParaTypeRealCoord smin;
    mrcImageParaTypeRealCoord smax;
    mrcImageParaTypeRealCoord predict;
    mrcImageParaTypeInteger   n;
} lmrcImageSSDAInfo;

/* ------------------------------------------------------------------ */
/* Image core services (library imagecore).                             */

/* Allocates zeroed storage for N.x * N.y * N.z pixels of Mode; 0 on success.
 * On failure (unknown mode, negative size, more than 2^62 bytes, which no
 * memory holds, or more than can be allocated) writes a message to standard
 * error and leaves the record without storage. */
int    mrcInit(mrcImage* mrc, const char* name);
/* Reads the value at (x, y, z) into *data and returns it.  part 0: real value
 * or real part, 1: imaginary part.  how 0: nearest pixel, 1: linear. */
double mrcPixelDataGet(const mrcImage* mrc,
                       mrcImageParaTypeReal x, mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                       double* data, int part, int how);
/* Writes data to the nearest pixel, converted to the storage type. */
void   mrcPixelDataSet(mrcImage* mrc,
                       mrcImageParaTypeReal x, mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                       double data, int part);
/* Recomputes AMin, AMax and AMean from the pixels. */
void   mrcStatDataSet(mrcImage* mrc, int mode);
/* Releases what mrcInit or a file read took. */
void   mrcImageFree(mrcImage* mrc);

/* ------------------------------------------------------------------ */
/* Image operations (library imageops).                                 */

/* The operations keep pixel positions in float counters that grow by 1.0,
 * which reach every whole number up to 2^24 and no further.  An image or a
 * window that a counter cannot step through, a size beyond
 * MRC_FLOAT_COUNT_MAX on an axis that its loops reach (an axis is not
 * reached when one outside it in the operation's loop order has no pixels),
 * is refused before anything is changed: the operation reports it through
 * the failure handler (mrcFailure.h), which by default writes the line to
 * standard error and ends the process with exit status 1; under a host's
 * handler that returns, the operation returns with its outputs untouched
 * unless its own comment below says otherwise. */
#define MRC_FLOAT_COUNT_MAX 16777216

/* Loops z, y, x (x innermost); refuses a src beyond the counters. */
void lmrcImageCopy(mrcImage* dst, const mrcImage* src, mrcImageParaTypeRealCoord to);

/* Loops x, y, z (z innermost); refuses an output beyond the counters (out
 * untouched).  When mrcInit cannot give out storage, the operation reports
 * it and puts out back as it was before the call. */
void lmrcImageSamplingUnitChange(mrcImage* out, const mrcImage* in, long mode,
                                 lmrcImageSamplingUnitChangeInfo info);

/* Loops x, y, z (z innermost); refuses an in beyond the counters, before the
 * labelling, and a label AMax that gives no 32-bit count table.  A refusal,
 * or a failure that a service it calls reports (lmrcImageLabeling's working
 * memory, memoryAllocate's table), leaves area untouched; label is then as
 * the labelling left it. */
void lmrcImageCalcArea(mrcImage* area, mrcImage* label, mrcImage* in,
                       mrcImageParaTypeInteger mode);

/* Visits the rows -(N.y/2) .. N.y - N.y/2 - 1 (integer division) and, in
 * each, the columns 0 .. N.x/2; the window gives weight 0 from CutHigh on.
 * Refuses a mode outside 0 .. 9 and a transform whose frequency counters
 * would pass 2^24: N.y above 2 x MRC_FLOAT_COUNT_MAX, or N.x of
 * 2 x MRC_FLOAT_COUNT_MAX or more with rows to visit.  Neither the image nor
 * ctf->mode is changed then. */
void lmrcImageCTFCompensation(mrcImage* dstfft, ctfInfo* ctf, long mode);

/* Refuses a window whose offsets a float cannot step through (an axis that
 * is searched, smin <= smax, x and then y, must have
 * smin >= -MRC_FLOAT_COUNT_MAX and smax < MRC_FLOAT_COUNT_MAX), and a ref
 * beyond the counters of the residual; info is untouched then.  The wrapped
 * image positions are exact whole numbers while N + p + x stays at most
 * 2^24 on each axis, N the size of in. */
void lmrcImageSSDAAutomaticThresholdAndFineSearch(const mrcImage* in, const mrcImage* ref,
                                                  lmrcImageSSDAInfo* info,
                                                  mrcImageParaTypeInteger mode);
/* Loops x, y over ref (y inner); refuses a ref beyond the counters, Error
 * and n untouched then. */
void __lmrcImageResidualDifferenceAdditionForSSDA(const mrcImage* in, const mrcImage* ref,
                                                  lmrcImageSSDAInfo* info,
                                                  mrcImageParaTypeInteger mode);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGE_H */
