// The memory gate of many-file runs on its own: files go in in the order of
// the inputs, as long as their bytes fit beside those in flight, and one
// always goes in when none is in flight.
#include "memoryGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

using mrcops::MemoryGate;

TEST(MemoryGate, FilesGoInInTheirTurnWhileTheirBytesFit) {
    MemoryGate gate(100.0);
    EXPECT_FALSE(gate.tryEnter(1, 10.0)) << "not before file 0";
    EXPECT_TRUE(gate.tryEnter(0, 60.0));
    EXPECT_FALSE(gate.tryEnter(1, 60.0)) << "120 bytes of 100";
    EXPECT_TRUE(gate.tryEnter(1, 40.0)) << "exactly the budget";
    EXPECT_FALSE(gate.tryEnter(2, 1.0));
    gate.leave(60.0);
    EXPECT_FALSE(gate.tryEnter(3, 1.0)) << "file 2 first";
    EXPECT_TRUE(gate.tryEnter(2, 60.0));
    gate.leave(40.0);
    gate.leave(60.0);
    // A file larger than the budget goes in alone, and holds the gate.
    EXPECT_TRUE(gate.tryEnter(3, 500.0));
    EXPECT_FALSE(gate.tryEnter(4, 0.5));
    gate.leave(500.0);
    EXPECT_TRUE(gate.tryEnter(4, 0.5));
    // A file that takes nothing (skipped) passes whatever is in flight.
    EXPECT_TRUE(gate.tryEnter(5, 0.0));
}

TEST(MemoryGate, AWaitingFileGoesInOnceRoomIsMade) {
    MemoryGate gate(100.0);
    ASSERT_TRUE(gate.tryEnter(0, 60.0));
    std::thread second([&] { gate.enter(1, 80.0); });
    gate.leave(60.0);
    second.join();
    // In, with its 80 bytes held.
    EXPECT_FALSE(gate.tryEnter(2, 30.0));
    EXPECT_TRUE(gate.tryEnter(2, 20.0));
}

// (The order is the first test's: what a thread sees after enter returns
// may come after a later file's.)
TEST(MemoryGate, ManyThreadsNeverHoldMoreThanTheBudget) {
    constexpr std::size_t files = 400;
    constexpr double budget = 100.0;
    std::mt19937 random(7);
    std::uniform_real_distribution<double> size(0.0, 70.0);
    std::vector<double> need(files);
    for (double& n : need) n = size(random);
    need[37] = 250.0;  // larger than the budget
    MemoryGate gate(budget);
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    double held = 0.0;
    std::size_t inFlight = 0, overruns = 0, entered = 0;
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; ++t)
        pool.emplace_back([&] {
            for (;;) {
                const std::size_t i = next++;
                if (i >= files) return;
                gate.enter(i, need[i]);
                {
                    std::lock_guard<std::mutex> hold(lock);
                    ++entered;
                    held += need[i];
                    ++inFlight;
                    if (inFlight > 1 && held > budget + 1e-9) ++overruns;
                }
                std::this_thread::yield();
                {
                    std::lock_guard<std::mutex> hold(lock);
                    held -= need[i];
                    --inFlight;
                }
                gate.leave(need[i]);
            }
        });
    for (std::thread& t : pool) t.join();
    EXPECT_EQ(overruns, 0u);
    EXPECT_EQ(entered, files);
}

}  // namespace
