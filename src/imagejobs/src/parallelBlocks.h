// Numbered blocks of work shared by threads: the caller's and up to
// threads - 1 more, each taking the next block until none is left.
#pragma once

#include <functional>

namespace imagejobs {

// The threads worth running for `blocks` blocks: 1 at least, at most one per
// block and one per CPU this process may use.
int blockThreads(int threads, long blocks);

// Runs work(worker, block) once for every block 0 .. blocks - 1, where worker
// (0 .. blockThreads(threads, blocks) - 1) names the thread, so that each may
// keep buffers of its own.  Fewer threads run when the system gives no more;
// work must not throw.
void forEachBlock(int threads, long blocks, const std::function<void(int worker, long block)>& work);

}  // namespace imagejobs
