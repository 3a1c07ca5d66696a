/* mrcFailure.h from a C99 caller: a handler of its own, installed, used
 * and removed again. */
#include "mrcFailure.h"

#include <string.h>

static char seen[64];

static void keep(const char* routine, const char* message) {
    (void)routine;
    strncpy(seen, message, sizeof seen - 1);
}

int failureFromC(void) {
    mrcFailureHandler* previous = mrcFailureHandlerSet(keep);
    const unsigned long before = mrcFailureCount();
    mrcFailureReport("failureFromC", "from C: %d", 99);
    mrcFailureHandlerSet(previous);
    return mrcFailureCount() == before + 1 && strcmp(seen, "from C: 99") == 0 &&
           strcmp(mrcFailureMessage(), "from C: 99") == 0;
}
