/* Preloaded into the mrcops tool by the signal tests: the process stops
 * itself (SIGSTOP) at its first fsync, which is an output's temporary,
 * written and not yet in place.  The test sees it stopped (waitpid with
 * WUNTRACED) and sends its signal there, at a known point rather than
 * whenever a poll happens to catch the temporary. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>

int fsync(int fd)
{
    static int stopped = 0;
    if (!stopped) {
        stopped = 1;
        raise(SIGSTOP);
    }
    int (*next)(int) = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    return next(fd);
}
