// Running a fixed set of independent jobs on a few threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace pellowin {

// One worker per core, and no more workers than jobs (at least one).
unsigned workersFor(std::size_t jobs);

// Runs job(i) exactly once for every i below costs.size(), on up to `workers`
// threads, the calling thread being one of them; jobs start in order of falling
// cost (equal costs by index), each on the next free worker. Returns when all
// have run. If jobs throw, every job still runs once, and the exception of the
// lowest index is rethrown here. Runs on fewer threads when no more can be
// started.
void runCostliestFirst(std::span<const std::int64_t> costs, unsigned workers,
                       const std::function<void(std::size_t)>& job);

}  // namespace pellowin
