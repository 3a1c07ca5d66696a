/* mrcFailure.h from a C99 caller: a failure handler and a message handler
 * of its own, each installed, used and removed again. */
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

static char heard[64];

static void hear(const char* routine, const char* line) {
    strncpy(heard, routine, sizeof heard / 2 - 1);
    strncat(heard, line, sizeof heard / 2 - 1);
}

int messageFromC(void) {
    mrcMessageHandler* previous = mrcMessageHandlerSet(hear);
    mrcMessageReport("c:", "%s %d", "line", 7);
    return mrcMessageHandlerSet(previous) == hear && strcmp(heard, "c:line 7") == 0;
}
