/*
 * mrcImageCTF.h: a real-space micrograph, or every section of a stack,
 * compensated for the microscope's contrast transfer function, with its own
 * defocus and astigmatism per section; and the defocus files that give them
 * (one line per section, CTFFIND's output accepted).
 *
 * Each section goes through lmrcImageFourierForward, lmrcImageCTFCompensation
 * (with the weights of ctfWeight.h: T = sin chi + A cos chi, chi = pi lambda
 * R^2 (df - Cs lambda^2 R^2 / 2)) and lmrcImageFourierInverse.  The sections
 * are always images of their own: a CTF belongs to one exposure, so ISPG is
 * not consulted.  lmrcImageCTFCompensation announces "Astigmatism 0" or
 * "Astigmatism 1" through the message hook (mrcFailure.h), once per section.
 * Compiles as C99 and as C++.
 */
#ifndef MRCIMAGECTF_H
#define MRCIMAGECTF_H

#include "mrcImage.h"
#include "mrcImageJob.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The defocus of one section, as CTFFIND gives it. */
typedef struct lmrcImageCTFDefocus {
    float defocus1;  /* Angstrom, positive for underfocus, along the direction `angle` */
    float defocus2;  /* Angstrom, across it; equal to defocus1: no astigmatism */
    float angle;     /* degrees, counter-clockwise from the +x axis towards +y (rows) */
} lmrcImageCTFDefocus;

/* How lmrcImageCTFInfo.amplitudeContrast is meant. */
typedef enum lmrcImageCTFAmplitudeKind {
    lmrcImageCTFAmplitudeAsRatio    = 0,  /* A, amplitude contrast relative to phase contrast
                                           (ctfInfo.ratioOfAmpToPhase) */
    lmrcImageCTFAmplitudeAsFraction = 1   /* w, the fraction the field's CTF tools take (0.07
                                           for ice): A = w / sqrt(1 - w^2), 0 <= w < 1 */
} lmrcImageCTFAmplitudeKind;

/* The microscope and the correction.  Fill it with lmrcImageCTFInfoInit,
 * then set what you need (the defocus at least): fields may be added at the
 * end in later versions, and the initialiser gives each its default. */
typedef struct lmrcImageCTFInfo {
    float kV;                 /* accelerating voltage, kV; 60 to 1000 (200) */
    float Cs;                 /* spherical aberration, mm; 0 to 10 (2.0) */
    float amplitudeContrast;  /* as amplitudeKind says (0.1) */
    int   amplitudeKind;      /* an lmrcImageCTFAmplitudeKind (lmrcImageCTFAmplitudeAsRatio) */
    long  mode;               /* 0 phase flip, 1 multiply by the CTF, 2 Wiener, 3 clipped
                                 division, 4 cut division, 5 cut phase flip, 6 none,
                                 7-9 as 0 (ctfWeight.h); 0 .. 9 (0) */
    float noiseToSignal;      /* noise-to-signal ratio of mode 2, >= 0 (0.1) */
    int   flagWindow;         /* non-zero: raised-cosine window, weight 1 up to windowLow
                                 falling to 0 at windowHigh (0) */
    float windowLow;          /* 1/Angstrom, >= 0 */
    float windowHigh;         /* 1/Angstrom, > windowLow */
    const lmrcImageCTFDefocus* defocus;  /* one entry per section, or one for every
                                            section; required (NULL) */
    long  defocusCount;       /* entries at defocus (0) */
} lmrcImageCTFInfo;

void lmrcImageCTFInfoInit(lmrcImageCTFInfo* info);

/* The ratio A = w / sqrt(1 - w^2) of amplitude to phase contrast that makes
 * sin chi + A cos chi proportional to the field's sqrt(1 - w^2) sin chi +
 * w cos chi for an amplitude-contrast fraction w (0.07 gives 0.0701721):
 * the same zeros and signs, the transfer larger by the factor
 * 1 / sqrt(1 - w^2) (1.00246 for 0.07), which only the magnitudes of modes
 * 1 to 5 see.  Computed in double; NaN when w is not in [0, 1). */
float lmrcImageCTFAmplitudeRatio(float fraction);

/* Every section z of the real image `in` (read by nearest pixel) compensated
 * with the defocus info->defocus[z] (or info->defocus[0] for all when
 * defocusCount is 1), into `out`: a new mrcFloatImage (release it with
 * mrcImageFree) with `in`'s header, Mode mrcFloatImage and statistics
 * recomputed.  A section whose defocus1 equals defocus2 takes the radial
 * weight at that defocus (ctf.flagAstigmatism 0), any other the direction-
 * dependent one (ctf.defocus2D = {defocus1, defocus2}, ctf.defocus0axis =
 * angle in radian).  Frequencies follow from Length.x and Length.y
 * (Angstrom).  `out` must be a record without storage and not `in`; on any
 * status other than mrcImageJobDone it is unchanged.
 *
 * Refused (mrcImageJobBadInput): a null argument; a Fourier transform
 * (complex mode); an image without pixels or an axis beyond
 * MRCIMAGEJOB_AXIS_LIMIT; Length.x or Length.y outside the range of a pixel
 * size in Angstrom; kV, Cs or the amplitude contrast (as its kind says)
 * outside its range (mrcImageJobCheckQuantity: 60 to 1000 kV, 0 to 10 mm, a
 * fraction from 0 to 0.5); mode outside 0 .. 9; noiseToSignal negative or
 * not finite; a window without 0 <= windowLow < windowHigh (finite); no
 * defocus, or a defocusCount other than 1 and N.z; a defocus outside its
 * range or an angle not finite (the message names the section).
 * mrcImageJobNoMemory: no memory for a transform or the result.
 * Progress: one step per section; sections may run on job->threads threads,
 * and threads beyond one per section share the sections' transforms. */
int lmrcImageCTFCompensate(mrcImage* out, const mrcImage* in, const lmrcImageCTFInfo* info,
                           const mrcImageJob* job, char* message, size_t size);

/* Defocus values read from a text file, one entry per section in order, and
 * the microscope the file names, when it does.  Fields may be added at the
 * end in later versions: zero the whole record ({0} or memset) before the
 * parser fills it. */
typedef struct lmrcImageCTFDefocusList {
    long                 count;
    lmrcImageCTFDefocus* defocus;  /* count entries; release with lmrcImageCTFDefocusListFree */
    int   hasMicroscope;       /* non-zero: CTFFIND's header line gave the next three */
    float kV;                  /* its acceleration voltage, kV */
    float Cs;                  /* its spherical aberration, mm */
    float amplitudeContrast;   /* its amplitude contrast, as a fraction (lmrcImageCTFAmplitudeAsFraction) */
} lmrcImageCTFDefocusList;

/* Parses defocus text: one line per section, in section order.  A '#' starts
 * a comment to the end of its line; blank lines are skipped.  Each line holds
 * numbers separated by blanks or tabs, the same count on every line (7 or
 * more on each, for CTFFIND's):
 *   1  defocus                      (no astigmatism: defocus1 = defocus2, angle 0)
 *   3  defocus 1, defocus 2, angle  (Angstrom, Angstrom, degrees)
 *   7  CTFFIND's diagnostic output: micrograph number, defocus 1, defocus 2,
 *      azimuth of astigmatism (degrees), additional phase shift (radian),
 *      cross correlation, spacing up to which CTF rings were fit; newer
 *      versions add columns (tilt axis, tilt angle, sample thickness).  The
 *      numbers must run 1, 2, 3, ... (CTFFIND numbers the sections of a stack
 *      so), and may start again at 1, where the output of another micrograph
 *      follows (files of one micrograph each, concatenated: every line 1);
 *      the phase shift must be 0, since the CTF model here has none; the
 *      other columns are read as numbers and not used.
 * Numbers are decimal, with a point whatever the process's locale (a sign,
 * an exponent, inf and nan are read, then refused where a finite value is
 * needed).  Every defocus must be one in Angstrom (mrcImageJobCheckQuantity:
 * a file in micrometres is refused, not read as a thousandth of the defocus).
 * CTFFIND's header comment, "# Pixel size: 1.0 Angstroms ; acceleration
 * voltage: 300.0 keV ; spherical aberration: 2.70 mm ; amplitude contrast:
 * 0.07", gives the microscope: list->hasMicroscope becomes 1 and kV, Cs and
 * amplitudeContrast hold its values (0 and none of them when the text has no
 * such line).  A comment that names one of the three must give all three,
 * as numbers in their ranges (mrcImageJobCheckQuantity), and two such lines
 * must agree: concatenated files, each with its header, must come from one
 * microscope, since one list gives one microscope for all its sections.
 * `name` (NULL: "defocus") heads every message, which says
 * "NAME:LINE: what was wrong".  On success *list holds the entries; on
 * mrcImageJobBadInput (no line with numbers, a word that is not a number, a
 * different count of numbers, a defocus or angle not finite, a defocus
 * outside its range, a micrograph number out of order, a phase shift, a
 * header line without all three values or disagreeing with another) or
 * mrcImageJobNoMemory *list is unchanged. */
int lmrcImageCTFDefocusParse(lmrcImageCTFDefocusList* list, const char* text, const char* name,
                             char* message, size_t size);

/* lmrcImageCTFDefocusParse on the contents of file `filename` (named in the
 * messages): a regular file or a pipe of at most 64 MiB, read as
 * textInputRead reads it (textInput.h); also mrcImageJobBadInput when the
 * file cannot be read, is anything else (a device, a directory), is longer
 * or holds a NUL byte, and mrcImageJobNoMemory when its text does not fit
 * in memory. */
int lmrcImageCTFDefocusRead(lmrcImageCTFDefocusList* list, const char* filename, char* message, size_t size);

/* Releases the entries and empties the list (no entries, no microscope); a
 * zeroed or emptied list is left as it is. */
void lmrcImageCTFDefocusListFree(lmrcImageCTFDefocusList* list);

/* The microscope a defocus list's file names (list->hasMicroscope) taken
 * into info, for a caller that lets the file give what it was not told: of
 * info's kV, Cs and amplitudeContrast, one that is NaN takes the file's
 * value (the amplitude contrast as a fraction, amplitudeKind then
 * lmrcImageCTFAmplitudeAsFraction), and one that is a number must be the
 * file's (an amplitude contrast given as a ratio is compared with the
 * file's fraction as lmrcImageCTFAmplitudeRatio makes it one): otherwise
 * mrcImageJobBadInput, the message naming both values, "SOURCE gives an
 * acceleration voltage of 300 kV, not the 200 kV given".  `source` (NULL:
 * "the defocus file") names the file.  A list without a microscope leaves
 * info as it was, NaN included, for the caller to require or fill. */
int lmrcImageCTFInfoTakeMicroscope(lmrcImageCTFInfo* info, const lmrcImageCTFDefocusList* list, const char* source,
                                   char* message, size_t size);

/* The correction (lmrcImageCTFInfo.mode) a name gives: "flip" 0, "multiply"
 * 1, "wiener" 2, "clipped-division" 3, "cut-division" 4, "cut-flip" 5,
 * "none" 6, or a digit "0" to "9" its number; -1 for anything else.
 * LMRCIMAGECTF_CORRECTION_NAMES lists them for a message. */
long lmrcImageCTFCorrectionOfName(const char* name);
#define LMRCIMAGECTF_CORRECTION_NAMES "flip, multiply, wiener, clipped-division, cut-division, cut-flip, none or 0-9"

#ifdef __cplusplus
}
#endif

#endif /* MRCIMAGECTF_H */
