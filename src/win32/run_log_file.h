// The run log file in the backup folder: opened for appending only, written in
// whole lines that no other run's lines can split.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/filetime.h"
#include "win32/handle.h"

namespace pellowin::win32 {

class RunLogFile {
public:
    // Opens (or creates) `folder`'s run log for appending, sharing reading,
    // writing and deleting with other runs and readers. The folder is opened
    // by its full path (any length); the log is opened, created and set aside
    // only through the folder's handle, never through a link: a link, a
    // folder or a file with other names at the log's name is refused and
    // left as it is. A log larger than `rolloverBytes` is first renamed,
    // through its own handle, to the older log's name (replacing an older
    // one), and a new log is started; one that cannot be renamed is written
    // on. Fails with the reason alone; runLogPath names the file.
    static Expected<RunLogFile> open(const std::string& folder, std::uint64_t rolloverBytes);

    // Appends `lines` (whole lines, CR LF ended) with one write at the end of
    // the file; a last line left without its line end (a run stopped in the
    // middle of a write) gets one first. Fails with the system's message.
    Error append(std::string_view lines);

    // In one turn that no other run's lines can enter: reads the log's last
    // mebibyte (and the one this run set aside, if it did), starting at a
    // line, and appends what `linesFor` makes of that text (nothing if it
    // makes ""). Fails with the system's message.
    Error appendAfterReading(const std::function<std::string(std::string_view)>& linesFor);

    const std::string& path() const { return path_; }

private:
    RunLogFile(UniqueHandle handle, UniqueHandle setAside, std::string path)
        : handle_(std::move(handle)), setAside_(std::move(setAside)), path_(std::move(path)) {}
    Error appendLocked(std::string_view lines);
    UniqueHandle handle_;
    // The log this run set aside as the older log, still open for reading.
    UniqueHandle setAside_;
    std::string path_;
};

// The run log's path in `folder`, and the older log's.
std::string runLogPath(const std::string& folder);
std::string olderRunLogPath(const std::string& folder);

// Whether the process `processId` still runs the run that started at
// `started`: a process of that id made before then and not yet ended. A
// process this account may not look at counts as running.
bool isRunStillRunning(std::uint32_t processId, FileTime started);

// The bytes free to this account on the volume of `folder`.
Expected<std::uint64_t> freeBytesOfVolume(const std::string& folder);

}  // namespace pellowin::win32
