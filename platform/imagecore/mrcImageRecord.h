/*
 * mrcImageRecord.h: the in-memory image record, a 1024-byte MRC/CCP4 header
 * plus the fields through which the image core keeps the pixel storage.
 *
 * The header is the exact byte layout that MRC files carry.  Units: Length
 * holds the size of ONE pixel in Angstrom (files store the cell, Length x M;
 * mrcImageFile.h converts).  The services that make, read, change and
 * release the storage are the image core's, mrcImageCore.h.  Compiles as C99
 * and as C++.
 */
#ifndef MRCIMAGERECORD_H
#define MRCIMAGERECORD_H

#include <stddef.h>
#include <stdint.h>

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

/* Fields after Header belong to the image core; operations never touch them
 * (the core keeps no tailers: for pixels a caller lends, mrcImageBorrow,
 * status and Tailer say where it keeps their description).
 * The storage is sized in 64 bits, so an image may hold more than 2 GiB where
 * memory allows; BytePerImage and PixelPerImage are 32-bit and hold the
 * storage's bytes and pixels (complex: pixels of the stored transform) only
 * up to INT32_MAX: a larger count holds INT32_MAX.  The true counts follow
 * from N and Mode (mrcImageModes.h).  ImageOffset, where a read file's
 * pixels start (1024 + NSYMBT), likewise holds at most INT32_MAX; the true
 * offset is mrcFileFacts' dataOffset (mrcImageFile.h). */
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

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGERECORD_H */
