// The run log file in the backup folder: opened for appending only, written in
// whole lines that no other run's lines can split.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

class RunLogFile {
public:
    // Opens (or creates) `folder`'s run log for appending, sharing reading,
    // writing and deleting with other runs and readers. A log larger than
    // `rolloverBytes` is first renamed, through a handle of its own, to the
    // older log's name (replacing an older one), and a new log is started;
    // one that cannot be renamed is written on. Fails with the system's
    // message alone; runLogPath names the file.
    static Expected<RunLogFile> open(const std::string& folder, std::uint64_t rolloverBytes);

    // Appends `lines` (whole lines, CR LF ended) with one write at the end of
    // the file. Fails with the system's message.
    Error append(std::string_view lines);

    const std::string& path() const { return path_; }

private:
    RunLogFile(UniqueHandle handle, std::string path)
        : handle_(std::move(handle)), path_(std::move(path)) {}
    UniqueHandle handle_;
    std::string path_;
};

// The run log's path in `folder`, and the older log's.
std::string runLogPath(const std::string& folder);
std::string olderRunLogPath(const std::string& folder);

}  // namespace pellowin::win32
