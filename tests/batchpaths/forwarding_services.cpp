// A forwarding stand-in of the image core and of the CTF weights: each
// single call goes on to the real services, built a second time under other
// names (realcore_..., realctf_...), and no batch table is offered, so the
// operations linked with it make the single calls alone.
#include "mrcImage.h"

extern "C" {
int realcore_mrcInit(mrcImage* mrc, const char* name);
double realcore_mrcPixelDataGet(const mrcImage* mrc, float x, float y, float z, double* data, int part, int how);
void realcore_mrcPixelDataSet(mrcImage* mrc, float x, float y, float z, double data, int part);
void realcore_mrcStatDataSet(mrcImage* mrc, int mode);
void realcore_mrcImageFree(mrcImage* mrc);
float realctf_ctfWeightForCorrection(ctfInfo* ctf, float R, long mode);
float realctf_ctfWeightForCorrection2D(ctfInfo* ctf, float X, float Y, long mode);

int mrcInit(mrcImage* mrc, const char* name) { return realcore_mrcInit(mrc, name); }
double mrcPixelDataGet(const mrcImage* mrc, float x, float y, float z, double* data, int part, int how) {
    return realcore_mrcPixelDataGet(mrc, x, y, z, data, part, how);
}
void mrcPixelDataSet(mrcImage* mrc, float x, float y, float z, double data, int part) {
    realcore_mrcPixelDataSet(mrc, x, y, z, data, part);
}
void mrcStatDataSet(mrcImage* mrc, int mode) { realcore_mrcStatDataSet(mrc, mode); }
void mrcImageFree(mrcImage* mrc) { realcore_mrcImageFree(mrc); }
float ctfWeightForCorrection(ctfInfo* ctf, float R, long mode) { return realctf_ctfWeightForCorrection(ctf, R, mode); }
float ctfWeightForCorrection2D(ctfInfo* ctf, float X, float Y, long mode) {
    return realctf_ctfWeightForCorrection2D(ctf, X, Y, mode);
}
}
