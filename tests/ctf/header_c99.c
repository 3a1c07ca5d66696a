/* The weight library's header compiles as C99 and its functions link from C. */
#include "ctfWeight.h"

#include <string.h>

int main(void) {
    ctfInfo ctf;
    memset(&ctf, 0, sizeof ctf);
    ctf.kV = 200.0f;
    ctf.defocus = 10000.0f;
    /* No correction (mode 6) leaves every coefficient as it is. */
    if (ctfWeightForCorrection(&ctf, 0.1f, 6) != 1.0f) return 1;
    if (ctfWeightForCorrection2D(&ctf, 0.1f, 0.0f, 6) != 1.0f) return 1;
    return 0;
}
