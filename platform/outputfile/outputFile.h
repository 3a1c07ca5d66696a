/*
 * outputFile.h: writing a file so that it is either complete or untouched.
 *
 * outputFileOpen starts an output to `path`:
 *
 * - A regular file, new or to be replaced, is written as a temporary file in
 *   the same directory (".<name>.tmp-XXXXXX", cut to fit the file system's
 *   name length), created with O_CREAT | O_EXCL and mode 0666, which the
 *   kernel narrows by the umask.  The commit fsyncs it, renames it onto the
 *   target and fsyncs the directory.  A replaced file's permissions are kept,
 *   and its owner and group where the process may set them (a failure other
 *   than not being allowed to refuses the output).  Other hard links to a
 *   replaced file keep the old contents: the name gets a new file, the old
 *   file is never written into.  Writers racing onto one target, in threads
 *   or processes, each put a complete file there in turn and leave no
 *   temporary: the target ends as one of theirs.
 * - A symbolic link is followed and the file it leads to is replaced; the
 *   link stays.  A link that leads nowhere is refused, not written through.
 *   Links are followed as the kernel's protected_symlinks does, whatever the
 *   system's setting: a link in a sticky world-writable directory (/tmp) is
 *   refused unless the caller or the directory's owner owns it.
 * - Anything else that exists and is not a directory (a device, a FIFO, a
 *   terminal) is written directly, without a temporary, so its bytes arrive
 *   as they are written.
 * - A name of a descriptor the process has open (/dev/stdout, /dev/fd/N,
 *   /proc/self/fd/N, or a link to one) is written through that descriptor,
 *   whatever it leads to: `prog /dev/stdout >> log` appends to log.
 * - Refused with a message: a directory; a target the process may not write
 *   by its permission bits (a process of root may write only a file with some
 *   write bit set, so a file of mode 0444 is refused for root too); a
 *   dangling symbolic link; a place where no file can be created.
 *
 * While a temporary exists, SIGINT, SIGTERM, SIGHUP and SIGXFSZ remove it
 * before they end the process, if the process leaves them at their default
 * action (a handler of the host's own is left in place).  This holds with
 * outputs in many threads: whichever thread takes the signal lets commits
 * under way finish (all their outputs in place, or none) and removes every
 * temporary of the process.
 *
 * outputFileWrite appends bytes; a failed write is kept and reported by the
 * commit.  outputFileCommit puts one output in place.  outputFileCommitAll
 * puts several in place together, all or none: when one cannot take its
 * place, those already in place get their old contents back, or are removed
 * when they are files this call created; direct outputs have their bytes
 * already.  A directory that cannot be flushed after the renames fails the
 * commit and takes the outputs back out (a file system that cannot flush
 * directories at all, EINVAL, is taken as it is).  outputFileDiscard
 * removes the temporary and leaves the target as it was.  Commit and discard
 * release the outputs given to them, whatever the result.
 *
 * A batch (many files in one run) flushes each directory once rather than
 * after every commit: outputFileCommitAllInBatch commits as
 * outputFileCommitAll does but leaves the directories to outputFileBatchEnd,
 * which flushes each directory its commits renamed files in and frees the
 * batch; until then a crash may lose a committed file's new name, never its
 * contents.  Commits from several threads may share one batch.
 *
 * Calls returning int give 0 on success and -1 on failure; a failure fills
 * message (if not NULL) with one line naming the path and the fault.
 *
 * Compiles as C99 and as C++.
 */
#ifndef OUTPUTFILE_H
#define OUTPUTFILE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct outputFile outputFile;

/* An output to path, or NULL with message filled. */
outputFile* outputFileOpen(const char* path, char* message, size_t messageSize);

/* The descriptor the bytes go to, for writers that need one (it stays the
 * output's: do not close it). */
int outputFileDescriptor(const outputFile* out);

int outputFileWrite(outputFile* out, const void* data, size_t bytes);

int outputFileCommit(outputFile* out, char* message, size_t messageSize);
int outputFileCommitAll(outputFile* const* outs, size_t count, char* message, size_t messageSize);

void outputFileDiscard(outputFile* out);

typedef struct outputFileBatch outputFileBatch;

/* A new batch, or NULL when out of memory. */
outputFileBatch* outputFileBatchNew(void);
int outputFileCommitAllInBatch(outputFileBatch* batch, outputFile* const* outs, size_t count, char* message,
                               size_t messageSize);
/* -1 when a directory cannot be flushed: its files are in place but may not
 * survive a crash. */
int outputFileBatchEnd(outputFileBatch* batch, char* message, size_t messageSize);

#ifdef __cplusplus
}
#endif

#endif /* OUTPUTFILE_H */
