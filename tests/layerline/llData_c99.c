/* llData.h as a C99 program sees it: rescales a two-point layer line through
 * the real core and checks the result.  Exit status 0 on success. */
#include "llData.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    llData in;
    llData out;
    lllDataRescalingInfo info = {0.25f, 1.0f};
    int failures = 0;
    int32_t k;

    /* Clearing the whole record gives defined values to the members not set below;
       lllDataRescaling copies them along with the rest. */
    memset(&in, 0, sizeof in);
    strcpy(in.Title, "C99");
    in.numLayerLine = 1;
    llDataHeaderInit(&in);
    /* The count has to be set between the two init calls: llDataHeaderInit hands out zeroed layer
       lines, and llDataDataInit sizes Point from numPoint. */
    in.LayerLine[0].numPoint = 2;
    llDataDataInit(&in);
    in.LayerLine[0].Point[0].R = 0.0f;
    in.LayerLine[0].Point[0].Value1 = 1.0f;
    in.LayerLine[0].Point[1].R = 1.0f;
    in.LayerLine[0].Point[1].Value1 = 3.0f;
    /* Point 0 keeps the zero Value2 it got from llDataDataInit, so the line is Value1 = 1 + 2 R
       and Value2 = 4 R. */
    in.LayerLine[0].Point[1].Value2 = 4.0f;

    lllDataRescaling(&out, &in, info);

    /* R from 0 to 1 at step 0.25 covers indices 0 to 4, hence five points. */
    if (out.numLayerLine != 1 || out.LayerLine[0].numPoint != 5 || strcmp(out.Title, "C99") != 0) {
        fprintf(stderr, "llData_c99: expected 1 layer line of 5 points titled C99\n");
        failures++;
    } else {
        for (k = 0; k < 5; k++) {
            const llDataPoint* p = &out.LayerLine[0].Point[k];
            const float R = 0.25f * (float)k;
            /* These values are all exact in float, so they can be compared without a tolerance. */
            if (p->R != R || p->Value1 != 1.0f + 2.0f * R || p->Value2 != 4.0f * R) {
                fprintf(stderr, "llData_c99: point %d is (%g, %g, %g), expected R %g on the line\n", (int)k,
                        (double)p->R, (double)p->Value1, (double)p->Value2, (double)R);
                failures++;
            }
        }
        /* The last point holds (3, 4), whose amplitude is 5. */
        if (out.LayerLine[0].Point[4].F != 5.0f) {
            fprintf(stderr, "llData_c99: F of the last point is %g, expected 5\n",
                    (double)out.LayerLine[0].Point[4].F);
            failures++;
        }
    }
    llDataFree(&out);
    llDataFree(&in);
    printf("%d passed, %d failed\n", failures == 0 ? 1 : 0, failures == 0 ? 0 : 1);
    return failures == 0 ? 0 : 1;
}
