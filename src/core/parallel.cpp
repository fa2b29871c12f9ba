#include "core/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

namespace pellowin {

unsigned workersFor(std::size_t jobs) {
    // hardware_concurrency() may answer 0 when it cannot tell.
    const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<unsigned>(std::max<std::size_t>(1, std::min(cores, jobs)));
}

void runCostliestFirst(std::span<const std::int64_t> costs, unsigned workers,
                       const std::function<void(std::size_t)>& job) {
    std::vector<std::size_t> order(costs.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return costs[a] > costs[b]; });

    // Each worker claims the next index of `order`; the counter hands every
    // index out exactly once.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(costs.size());
    auto work = [&] {
        for (std::size_t claimed; (claimed = next.fetch_add(1)) < order.size();) {
            const std::size_t index = order[claimed];
            try {
                job(index);
            } catch (...) {
                failures[index] = std::current_exception();
            }
        }
    };

    std::vector<std::thread> threads;
    const std::size_t total = std::min<std::size_t>(workers, order.size());
    threads.reserve(total);
    for (std::size_t i = 1; i < total; ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the threads there are, and this one, share the work
        }
    }
    work();
    for (std::thread& thread : threads) thread.join();

    for (const std::exception_ptr& failure : failures) {
        if (failure) std::rethrow_exception(failure);
    }
}

}  // namespace pellowin
