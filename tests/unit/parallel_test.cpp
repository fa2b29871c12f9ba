/*
 * Tests runCostliestFirst, which runs one callback per job index on a limited number of threads,
 * and workersFor, which picks that number. Between them the cases fix the start order, the degree
 * of parallelism, and which exception reaches the caller. Results are read only after the call has
 * returned, when all jobs are done.
 */
#include "core/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pellowin {
namespace {

TEST(RunCostliestFirst, EveryJobExactlyOnce) {
    for (unsigned workers : {1u, 2u, 3u, 8u, 64u}) {
        for (std::size_t jobs : {0u, 1u, 5u, 40u}) {
            std::vector<std::int64_t> costs(jobs);
            // Costs repeat every seven jobs, so the larger sets contain ties.
            for (std::size_t i = 0; i < jobs; ++i) costs[i] = static_cast<std::int64_t>(i % 7);
            // The counters are atomic because jobs on different threads increment them.
            std::vector<std::atomic<int>> runs(jobs);
            runCostliestFirst(costs, workers, [&](std::size_t i) { ++runs[i]; });
            for (std::size_t i = 0; i < jobs; ++i)
                EXPECT_EQ(runs[i], 1)
                    << "job " << i << " of " << jobs << ", " << workers << " workers";
        }
    }
}

TEST(RunCostliestFirst, CostliestStartFirstEqualCostsByIndex) {
    // One worker makes the order predictable and lets the callback append without a lock. The two
    // 9s come first as 1 and 3, then the 5s as 0 and 5, then 1 and 0.
    const std::vector<std::int64_t> costs = {5, 9, 1, 9, 0, 5};
    std::vector<std::size_t> started;
    runCostliestFirst(costs, 1, [&](std::size_t i) { started.push_back(i); });
    EXPECT_EQ(started, (std::vector<std::size_t>{1, 3, 0, 5, 2, 4}));
}

TEST(RunCostliestFirst, AsManyAtOnceAsWorkersAndNoMore) {
    // Each job waits (a bounded time) until as many jobs run at once as the
    // workers allow: fewer threads would show as a lower peak, more as a higher.
    for (auto [workers, jobs] : {std::pair{3u, 9u}, {4u, 2u}, {1u, 3u}}) {
        // With four workers and two jobs the peak can only be 2.
        const unsigned expected = std::min(workers, jobs);
        std::mutex mutex;
        std::condition_variable changed;
        unsigned running = 0;
        unsigned peak = 0;
        runCostliestFirst(std::vector<std::int64_t>(jobs, 1), workers, [&](std::size_t) {
            std::unique_lock lock(mutex);
            peak = std::max(peak, ++running);
            changed.notify_all();
            // Waiting releases the mutex, so other jobs can enter and raise the peak. The
            // condition looks at `peak`, which never falls, so jobs that start later pass straight
            // through.
            changed.wait_for(lock, std::chrono::seconds(5), [&] { return peak >= expected; });
            --running;
        });
        EXPECT_EQ(peak, expected) << workers << " workers, " << jobs << " jobs";
    }
}

TEST(RunCostliestFirst, ExceptionOfTheLowestIndexAfterAllRan) {
    for (unsigned workers : {1u, 4u}) {
        std::vector<std::atomic<int>> runs(6);
        // Job 4 is the costliest, so with one worker it throws first.
        const std::vector<std::int64_t> costs = {1, 1, 1, 1, 9, 1};
        try {
            // Job 2 must win although job 4 throws first with one worker, so exceptions have to be
            // held back until all jobs have run.
            runCostliestFirst(costs, workers, [&](std::size_t i) {
                ++runs[i];
                if (i == 2 || i == 4) throw std::runtime_error("job " + std::to_string(i));
            });
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "job 2");
        }
        for (std::size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i], 1) << i;
    }
}

TEST(WorkersFor, OnePerCoreAtMostOnePerJob) {
    // hardware_concurrency may return 0 when the count is unknown; that is treated as one core.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // No jobs still gives one worker, never zero.
    EXPECT_EQ(workersFor(0), 1u);
    EXPECT_EQ(workersFor(1), 1u);
    EXPECT_EQ(workersFor(2), std::min(cores, 2u));
    // Assumes a machine with no more than 100000 cores, so the core count is the limit that
    // applies.
    EXPECT_EQ(workersFor(100000), cores);
}

}  // namespace
}  // namespace pellowin
