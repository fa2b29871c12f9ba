#include "core/asset_batch.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/winpath.h"

namespace pellowin::assets {
namespace {

void collectFiles(const std::string& name, std::vector<std::string>& files) {
    Expected<std::vector<std::string>> children = AssetDir(name);
    if (!children.ok()) {
        files.push_back(name);
        return;
    }
    for (const std::string& child : children.value()) collectFiles(joinPath({name, child}), files);
}

Expected<asset> loadCaught(const std::string& name) {
    try {
        return LoadAsset(name);
    } catch (const std::bad_alloc&) {
        return Error("Asset " + name + " can't read by error: out of memory");
    }
}

}  // namespace

std::vector<std::string> AssetFiles(std::string_view name) {
    std::vector<std::string> files;
    collectFiles(std::string(name), files);
    return files;
}

Error forEachAsset(const std::vector<std::string>& names, unsigned workers, std::size_t budgetBytes,
                   const AssetVisitor& visit, const std::function<Error()>& beforeFirst) {
    std::vector<std::size_t> sizes(names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i) {
        auto found = _bindataSize.find(cannonicalName(names[i]));
        if (found != _bindataSize.end()) sizes[i] = static_cast<std::size_t>(found->second);
    }

    // Loads start in the order of `names`: once one fails, every asset before
    // it has started and will end, so the first failure in that order is
    // known without starting anything after it.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Error> failures(names.size());
    std::size_t firstFailed = names.size();
    std::size_t nextToStart = 0;
    std::size_t bytesHeld = 0;  // inflating or inflated, not yet handed back
    std::size_t inFlight = 0;
    Error readiness;
    bool readied = !beforeFirst;
    bool stopping = false;

    auto mayStart = [&] { return inFlight == 0 || bytesHeld + sizes[nextToStart] <= budgetBytes; };
    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock,
                         [&] { return stopping || nextToStart == names.size() || mayStart(); });
            if (stopping || nextToStart == names.size()) return;
            const std::size_t index = nextToStart++;
            bytesHeld += sizes[index];
            ++inFlight;
            lock.unlock();
            Error failure;
            {
                // The bytes go at the end of this block.
                Expected<asset> result = loadCaught(names[index]);
                if (!result.ok()) failure = result.error();
                lock.lock();
                changed.wait(lock, [&] { return readied; });
                // What comes before a failure is handed over still, as a
                // one-by-one walk would; its own failure may come first.
                const bool handOver = result.ok() && index < firstFailed && readiness.ok();
                lock.unlock();
                if (handOver) failure = visit(names[index], result.value());
            }
            lock.lock();
            bytesHeld -= sizes[index];
            --inFlight;
            if (failure.failed()) {
                failures[index] = std::move(failure);
                firstFailed = std::min(firstFailed, index);
                stopping = true;
            }
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers && i < names.size(); ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the calling thread does what no worker takes
        }
    }
    if (beforeFirst) readiness = beforeFirst();
    {
        std::lock_guard<std::mutex> lock(mutex);
        readied = true;
        if (readiness.failed()) stopping = true;
    }
    changed.notify_all();
    // This thread works too once it has readied the target.
    if (readiness.ok()) work();
    for (std::thread& thread : threads) thread.join();

    if (readiness.failed()) return readiness;
    for (Error& failure : failures) {
        if (failure.failed()) return failure;
    }
    return Error();
}

}  // namespace pellowin::assets
