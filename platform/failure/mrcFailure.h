/*
 * mrcFailure.h: how the package's routines report a request they cannot
 * serve, and the lines they write on the way.
 *
 * A routine that fails calls mrcFailureReport with its own name and one line
 * saying why.  The line goes to the failure handler in place:
 *
 * - the default handler writes the line and a newline to standard error,
 *   flushes it and ends the process with exit status 1;
 * - a host (a Tk application, a long-running program, a test) installs its
 *   own with mrcFailureHandlerSet.  When that handler returns, the routine
 *   that reported returns too, without having changed its outputs half-way:
 *   each routine's description says what it leaves.
 *
 * mrcFailureHandlerSet returns the handler it replaces, NULL for the
 * default; NULL restores the default.  The handler is one for the process;
 * it may be called from any thread that runs a routine.
 *
 * Each thread counts the failures reported on it (mrcFailureCount) and keeps
 * the last line (mrcFailureMessage, "" before any), so a caller, or a routine
 * that called another, learns that a failure was reported during a call by
 * comparing the count before and after it.
 *
 * Messages.  Besides failures, some routines write lines of their own: an
 * announcement ("lmrcImageCalcArea Start", "Astigmatism 0") or why a
 * service came back without what it was asked for (mrcInit's "mrcInit: out
 * of memory for ... bytes of pixels").  Each routine calls mrcMessageReport
 * with its name and the line, which goes to the message handler in place:
 *
 * - the default handler writes the line and a newline to standard error, in
 *   one write, and flushes it: a plain C caller sees each routine's lines as
 *   its description gives them;
 * - a host installs its own with mrcMessageHandlerSet (the tool shows them
 *   only when asked, the Python module logs them, a Tk application drops
 *   them).  The routine goes on as it would after writing the line.
 *
 * mrcMessageHandlerSet returns the handler it replaces, NULL for the
 * default; NULL restores the default.  The handler is one for the process,
 * not one per thread, since the jobs run sections on threads of their own
 * that a thread's handler would not reach: it may be called from any thread,
 * from several at once, and must be safe so.  A routine that runs while the
 * handler is replaced may still call the one replaced, so a host replaces it
 * while none runs, or keeps what the old one uses alive.
 *
 * Compiles as C99 and as C++.
 */
#ifndef MRCFAILURE_H
#define MRCFAILURE_H

#ifdef __cplusplus
extern "C" {
#endif

/* routine: the name of the routine that failed; message: one line, without
 * a newline, valid until the next failure reported on the same thread. */
typedef void mrcFailureHandler(const char* routine, const char* message);

mrcFailureHandler* mrcFailureHandlerSet(mrcFailureHandler* handler);

/* Formats the line (printf-style; longer than 1023 bytes is cut there),
 * counts it, keeps it and hands it to the handler. */
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void mrcFailureReport(const char* routine, const char* format, ...);

unsigned long mrcFailureCount(void);
const char* mrcFailureMessage(void);

/* routine: the name of the routine writing; line: one line, without a
 * newline, valid for the call only. */
typedef void mrcMessageHandler(const char* routine, const char* line);

mrcMessageHandler* mrcMessageHandlerSet(mrcMessageHandler* handler);

/* Formats the line (printf-style; longer than 1023 bytes is cut there) and
 * hands it to the message handler.  Keeps nothing. */
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void mrcMessageReport(const char* routine, const char* format, ...);

#ifdef __cplusplus
}
#endif

#endif /* MRCFAILURE_H */
