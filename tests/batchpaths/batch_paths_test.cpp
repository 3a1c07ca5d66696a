// Every operation over the edge-case corpus (corpus.cpp) through both paths:
// here with the real core and CTF library linked, so through their batch
// services, and in paths_single through single calls forwarded to the same
// services; every case must come out byte for byte the same.
#include "corpus.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <unistd.h>

namespace {

std::string singlePathResults() {
    char path[] = "/tmp/batch_paths_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    const std::string command = std::string("'") + PATHS_SINGLE + "' '" + path + "' 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return path;
}

TEST(BatchPaths, TheOperationsSeeTheBatchTables) {
    EXPECT_TRUE(corpus::pixelBatchOffered());
    EXPECT_TRUE(corpus::weightBatchOffered());
}

TEST(BatchPaths, EveryCaseComesOutAsTheSingleCallsGiveIt) {
    const std::string path = singlePathResults();
    ASSERT_FALSE(path.empty());
    const std::vector<corpus::Result> single = corpus::read(path);
    std::remove(path.c_str());
    const std::vector<corpus::Result> batch = corpus::run();
    ASSERT_EQ(batch.size(), single.size());
    size_t differing = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        ASSERT_EQ(batch[i].name, single[i].name);
        if (batch[i].bytes == single[i].bytes) continue;
        ++differing;
        const std::string& a = batch[i].bytes;
        const std::string& b = single[i].bytes;
        size_t at = 0;
        while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
        ADD_FAILURE() << batch[i].name << ": first difference at byte " << at << " of " << a.size() << " / "
                      << b.size();
    }
    EXPECT_EQ(differing, 0u) << "of " << batch.size() << " cases";
}

}  // namespace
