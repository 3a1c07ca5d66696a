/*
 * Shares blocks through one atomic counter, so no block is handed out twice and a thread that
 * finishes early takes more; the caller works as worker 0, then joins its helpers.
 */
#include "parallelBlocks.h"

#include "mrcImageJob.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

namespace imagejobs {

int blockThreads(int threads, long blocks) {
    long n = threads < blocks ? threads : blocks;
    if (n > 1) n = std::min<long>(n, mrcImageJobUsableCpus());
    return n > 1 ? static_cast<int>(n) : 1;
}

void forEachBlock(int threads, long blocks, const std::function<void(int worker, long block)>& work) {
    std::atomic<long> next{0};
    auto worker = [&](int w) {
        for (long block = next.fetch_add(1); block < blocks; block = next.fetch_add(1)) work(w, block);
    };
    const int wanted = blockThreads(threads, blocks);
    std::vector<std::thread> helpers;
    for (int w = 1; w < wanted; ++w) {
        try {
            helpers.emplace_back(worker, w);
        } catch (const std::exception&) {
            // Leaving the loop, not the function, keeps the helpers already started on the path to
            // their join.
            break;  // fewer threads do the same work
        }
    }
    worker(0);
    for (std::thread& t : helpers) t.join();
}

}  // namespace imagejobs
