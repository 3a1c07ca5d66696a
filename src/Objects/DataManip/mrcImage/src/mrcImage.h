/*
 * mrcImage.h: the in-memory image record (a 1024-byte MRC/CCP4 header plus
 * pixel storage kept by the image core), the parameter records of the image
 * operations, the image core services and the operations themselves.
 *
 * The header is the exact byte layout that MRC files carry; operations read
 * and write only the header and reach pixels through mrcPixelDataGet and
 * mrcPixelDataSet.  Units: Length holds the size of ONE pixel in Angstrom
 * (files store the cell, Length x M; mrcImageFile.h converts), positions and
 * offsets are in pixels from 0 at the first pixel, spatial frequencies in
 * 1/Angstrom.  The caller owns every record passed in; storage belongs to the
 * image core (mrcInit, mrcFileRead) and is released with mrcImageFree.
 * Compiles as C99 and as C++.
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

/* The request of lmrcImageSamplingUnitChange. */
typedef struct lmrcImageSamplingUnitChangeInfo {
    mrcImageParaTypeRealCoord    L;  /* new pixel size per axis, in the unit of Length
                                        (Angstrom); 0 keeps the input's */
    mrcImageParaTypeIntegerCoord N;  /* not read */
    mrcImageParaTypeInteger      SamplingMethodMode;  /* mrcPixelDataGet's method for every
                                                         read: 0 nearest, 1 linear */
} lmrcImageSamplingUnitChangeInfo;

/* The state of an SSDA search (lmrcImageSSDAAutomaticThresholdAndFineSearch),
 * owned by the caller.  Offsets and positions are in pixels. */
typedef struct lmrcImageSSDAInfo {
    double                    Threshold;  /* in: only a complete sum strictly below it counts;
                                             out: the best sum found (as given if none) */
    double                    Error;      /* sum at the offset evaluated last (partial when
                                             abandoned) */
    mrcImageParaTypeRealCoord p;          /* offset being evaluated; z is never changed */
    mrcImageParaTypeRealCoord optimump;   /* best offset found (as given if none) */
    mrcImageParaTypeRealCoord smin;       /* window's lower corner, x and y */
    mrcImageParaTypeRealCoord smax;       /* window's upper corner, inclusive, x and y */
    mrcImageParaTypeRealCoord predict;    /* neither read nor written */
    mrcImageParaTypeInteger   n;          /* pixel pairs added into Error */
} lmrcImageSSDAInfo;

/* ------------------------------------------------------------------ */
/* Image core services (library imagecore).                             */

/* Allocates zeroed storage for N.x * N.y * N.z pixels of Mode (complex modes:
 * N.x / 2 + 1 columns of complex values); 0 on success.  Whatever the core
 * fields held before is ignored, neither read nor released.  On failure
 * (unknown mode, negative size, more than 2^62 bytes, which no memory holds,
 * or more than can be allocated) writes a message to standard error, naming
 * `name` (or mrcInit when NULL), returns -1 and leaves the record without
 * storage.  An axis of 0 gives an image without pixels. */
int    mrcInit(mrcImage* mrc, const char* name);
/* Reads the value at (x, y, z) into *data and returns it.  part 0: real value
 * or real part, 1: imaginary part (0 for a real image).  how 0: nearest
 * pixel, floor(p + 0.5) per axis; 1: linear between floor(p) and floor(p) + 1;
 * others: nearest.  Real images: a neighbour beyond the stored pixels is the
 * edge pixel (so a read half a pixel past the end gives the last pixel), a
 * NaN position reads 0.  Complex images are addressed by frequency index,
 * X 0 .. N.x / 2, Y and Z from -N to N - 1 (negatives wrap), always at the
 * nearest index; outside reads 0.  No position touches memory outside the
 * storage; a record without storage reads 0. */
double mrcPixelDataGet(const mrcImage* mrc,
                       mrcImageParaTypeReal x, mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                       double* data, int part, int how);
/* Writes data to the nearest pixel (complex: the nearest frequency index),
 * converted to the storage type: integer modes round to nearest (ties away
 * from zero) and saturate, NaN stores 0; float modes round as IEEE.  A write
 * outside the storage, of an unknown part, or to a record without storage is
 * dropped. */
void   mrcPixelDataSet(mrcImage* mrc,
                       mrcImageParaTypeReal x, mrcImageParaTypeReal y, mrcImageParaTypeReal z,
                       double data, int part);
/* Recomputes AMin, AMax and AMean from the stored values (complex: their
 * amplitudes), NaN left out, the mean summed in double; all three 0 without
 * a value.  No other header byte changes.  mode is not read. */
void   mrcStatDataSet(mrcImage* mrc, int mode);
/* Releases what mrcInit or a file read took, extended header included, and
 * leaves the record without storage; harmless on such a record. */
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
 * unless its own comment below says otherwise.
 *
 * Every operation reaches pixels only through mrcPixelDataGet and
 * mrcPixelDataSet, so it works on every mode of the core (mrcImageModes.h),
 * values passing between images as doubles.  None keeps state between calls;
 * calls on disjoint records may run in different threads. */
#define MRC_FLOAT_COUNT_MAX 16777216

/* Pastes src into dst: the src pixel at (x, y, z) goes to dst at
 * (x + to.x, y + to.y, z + to.z), so src's first pixel lands at `to`.
 *
 *   dst  an image with storage (mrcInit or a read); only its pixel values
 *        change: its header, statistics included, stays as it was (call
 *        mrcStatDataSet afterwards for statistics that describe the pixels).
 *   src  read only; its N alone decides what is copied.  May be dst, reads
 *        and writes then interleave in the loop order.
 *   to   offset in pixels, negative or fractional; a destination position
 *        goes to the nearest pixel and is dropped outside dst.
 *
 * Only value part 0 is copied (the real parts of complex images); each value
 * is converted to dst's mode by the core.  Loops z, y, x (x innermost).
 * Fails (reported, dst untouched) for a src beyond the float counters. */
void lmrcImageCopy(mrcImage* dst, const mrcImage* src, mrcImageParaTypeRealCoord to);

/* Resamples in to new pixel sizes into out.
 *
 *   out   receives in's whole header with, per axis a, Length.a = info.L.a
 *         (in's where info.L.a is 0), N.a = trunc(in.N.a * k.a) and
 *         StartN.a = trunc(in.StartN.a * in.Length.a / out.Length.a), where
 *         k.a = in.Length.a / out.Length.a (single precision throughout);
 *         then storage of in's Mode from mrcInit.  What out held before is
 *         overwritten, not released.  M, the statistics and the rest of the
 *         header stay in's: a caller that writes out sets M and calls
 *         mrcStatDataSet.
 *   in    read only; must not be out.  Pixel sizes must be positive for the
 *         result to mean anything (sizes of 0 on both sides keep the axis;
 *         a size product that is negative or NaN gives N 0, never a
 *         negative N).
 *   mode  not read.
 *   info  the new pixel sizes, and the sampling method of every read.
 *
 * out(x, y, z) = in read at (x / k.x, y / k.y, z / k.z): point sampling, no
 * averaging, so coarser pixels take every k-th input pixel.  Loops x, y, z
 * (z innermost).  Fails (reported) for an output beyond the counters (out
 * untouched) and when mrcInit gives out no storage (out put back as it was
 * before the call). */
void lmrcImageSamplingUnitChange(mrcImage* out, const mrcImage* in, long mode,
                                 lmrcImageSamplingUnitChangeInfo info);

/* Maps the connected regions of in to their areas.
 *
 *   area   receives in's header and storage of in's Mode: every pixel of a
 *          region holds the number of pixels of its region (a count, the
 *          pixel size is not applied; clipped by the mode's range), every
 *          other pixel 0; statistics recomputed.
 *   label  receives lmrcImageLabeling's label image: 0 outside the regions,
 *          1, 2, ... for the regions of non-zero pixels, face-connected in
 *          3-D; statistics recomputed.
 *   in     the image measured; its pixels are read by the labelling only.
 *   mode   not read.
 *
 * Writes "lmrcImageCalcArea Start" and a newline to standard error on every
 * call, first.  Loops x, y, z (z innermost).  Fails (reported) for an in
 * beyond the counters, before the labelling, and for a label AMax that gives
 * no 32-bit count table; a refusal, or a failure that a service it calls
 * reports (lmrcImageLabeling's working memory, memoryAllocate's table),
 * leaves area untouched; label is then as the labelling left it. */
void lmrcImageCalcArea(mrcImage* area, mrcImage* label, mrcImage* in,
                       mrcImageParaTypeInteger mode);

/* Corrects, in place, a Fourier transform for the microscope's contrast
 * transfer function: each stored coefficient of section 0 is multiplied by
 * the weight at its frequency (X dX, Y dY), dX = 1 / (N.x Length.x) and
 * dY = 1 / (N.y Length.y) in 1/Angstrom.
 *
 *   dstfft  a complex transform (the half plane of mrcImageFourier.h's
 *           layout): N and Length are the real image's size and pixel size
 *           (Angstrom), which must be positive.  Its header is not changed.
 *   ctf     the microscope (ctfWeight.h): the weight is
 *           ctfWeightForCorrection(ctf, R, mode) at the radius R, or, when
 *           flagAstigmatism is non-zero, ctfWeightForCorrection2D(ctf, X dX,
 *           Y dY, mode).  With flagWin non-zero the weight is tapered by
 *           (cos(pi t) + 1) / 2, t = (R - CutLow) / (CutHigh - CutLow),
 *           strictly between CutLow and CutHigh, and is 0 from CutHigh on.
 *           ctf->mode is set to 1.
 *   mode    the weight's mode, 0 .. 9 (ctfWeight.h: 0 phase flip, 1 multiply
 *           by the CTF, 2 Wiener, 3 clipped division, 4 cut division, 5 cut
 *           phase flip, 6 none, 7 .. 9 as 0).
 *
 * Writes "Astigmatism N" (flagAstigmatism) and a newline to standard error
 * on every call, first.  Visits the rows -(N.y/2) .. N.y - N.y/2 - 1 (integer
 * division) and, in each, the columns 0 .. N.x/2; other sections are left
 * as they are.  Fails (reported) for a mode outside 0 .. 9 and a transform
 * whose frequency counters would pass 2^24: N.y above 2 x
 * MRC_FLOAT_COUNT_MAX, or N.x of 2 x MRC_FLOAT_COUNT_MAX or more with rows
 * to visit.  Neither the image nor ctf->mode is changed then. */
void lmrcImageCTFCompensation(mrcImage* dstfft, ctfInfo* ctf, long mode);

/* Locates ref in in by the sequential similarity detection algorithm: for
 * every offset p of the window smin .. smax, inclusive, stepping by 1 (x
 * outer, y inner), the sum of |ref(x, y) - in(p + (x, y))| over ref's pixels,
 * in taken as periodic (a position wraps into 0 .. N - 1), is abandoned as
 * soon as it exceeds info->Threshold; a complete sum strictly below it
 * becomes the new Threshold and p the new optimump, so of equal sums the
 * first visited wins.
 *
 *   in, ref  read only; section 0 of each, any real mode.  The wrap is
 *            exact for offsets from -N of in upwards, and the positions are
 *            whole numbers while N + p + x stays at most 2^24 on each axis.
 *   info     in: smin, smax, Threshold (infinity searches every offset;
 *            lmrcImageSearch, mrcImageSearch.h, finds the same answer far
 *            sooner), optimump (kept when no offset beats Threshold) and
 *            p.z.  Out: optimump and Threshold, the best offset and its sum;
 *            Error and n of the last offset evaluated; p where the loops
 *            ended.
 *   mode     not read.
 *
 * Fails (reported, info untouched) for a window whose offsets a float cannot
 * step through (an axis that is searched, smin <= smax, x and then y, must
 * have smin >= -MRC_FLOAT_COUNT_MAX and smax < MRC_FLOAT_COUNT_MAX), and a
 * ref beyond the counters of the residual. */
void lmrcImageSSDAAutomaticThresholdAndFineSearch(const mrcImage* in, const mrcImage* ref,
                                                  lmrcImageSSDAInfo* info,
                                                  mrcImageParaTypeInteger mode);
/* The SSDA sum at the one offset info->p into info->Error (double precision,
 * x outer, y inner over ref's pixels) and the number of pixel pairs added into
 * info->n, stopping right after the pair that takes Error above
 * info->Threshold (a Threshold of infinity gives the complete sum).  Reads p
 * and Threshold, writes only Error and n; mode is not read.  Fails
 * (reported, Error and n untouched) for a ref beyond the counters. */
void __lmrcImageResidualDifferenceAdditionForSSDA(const mrcImage* in, const mrcImage* ref,
                                                  lmrcImageSSDAInfo* info,
                                                  mrcImageParaTypeInteger mode);

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGE_H */
