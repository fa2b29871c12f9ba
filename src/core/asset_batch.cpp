#include "core/asset_batch.h"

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

    // Loads start in the order of `names`, so the one handed over next has
    // always started or may start whatever the budget: no one waits for a
    // load that cannot begin.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Expected<asset>>> loaded(names.size());
    std::size_t nextToStart = 0;
    std::size_t nextToVisit = 0;
    std::size_t bytesAhead = 0;  // started or loaded, not yet handed over
    bool stopping = false;

    auto mayStart = [&] {
        return nextToStart < names.size() &&
               (nextToStart == nextToVisit || bytesAhead + sizes[nextToStart] <= budgetBytes);
    };
    auto work = [&] {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock,
                         [&] { return stopping || nextToStart == names.size() || mayStart(); });
            if (stopping || nextToStart == names.size()) return;
            const std::size_t index = nextToStart++;
            bytesAhead += sizes[index];
            lock.unlock();
            Expected<asset> result = loadCaught(names[index]);
            lock.lock();
            loaded[index].emplace(std::move(result));
            changed.notify_all();
        }
    };

    std::vector<std::thread> threads;
    threads.reserve(workers);
    for (unsigned i = 0; i < workers && i < names.size(); ++i) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // the calling thread loads what no worker takes
        }
    }
    auto finish = [&](Error outcome) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        for (std::thread& thread : threads) thread.join();
        return outcome;
    };
    if (beforeFirst) {
        if (Error readied = beforeFirst(); readied.failed()) return finish(readied);
    }

    for (std::size_t index = 0; index < names.size(); ++index) {
        std::unique_lock<std::mutex> lock(mutex);
        if (nextToStart == index && threads.empty()) {
            // No worker: this thread loads in turn.
            ++nextToStart;
            bytesAhead += sizes[index];
            lock.unlock();
            loaded[index].emplace(loadCaught(names[index]));
            lock.lock();
        }
        changed.wait(lock, [&] { return loaded[index].has_value(); });
        Error visited;
        {
            // The bytes go at the end of this block, before the next asset is awaited.
            Expected<asset> result = std::move(*loaded[index]);
            loaded[index].reset();
            lock.unlock();
            if (!result.ok()) return finish(result.error());
            visited = visit(names[index], result.value());
        }

        lock.lock();
        bytesAhead -= sizes[index];
        nextToVisit = index + 1;
        lock.unlock();
        changed.notify_all();
        if (visited.failed()) return finish(visited);
    }
    return finish(Error());
}

}  // namespace pellowin::assets
