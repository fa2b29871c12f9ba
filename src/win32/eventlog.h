// The Application Event Log: the event source "Pellowin Backup", whose texts
// are the message table in the executable (src/resources/messages.mc).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"

namespace pellowin::win32 {

inline constexpr const char* kEventSourceName = "Pellowin Backup";
// Under HKEY_LOCAL_MACHINE.
inline constexpr const char* kEventSourceKey =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Pellowin Backup";

// The events and their inserts; the numbers are the message table's. All but
// 1004 name their task first: the database, the host, the backup folder and
// the run log's path; then their own inserts.
enum class EventId : std::uint32_t {
    backupSucceeded = 1000,          // archive path, size, pg_dump's time, SHA-256
    backupFailed = 1001,             // the failure line as printed
    retentionCouldNotDelete = 1002,  // path, system message
    runLogNotWritable = 1003,        // why
    commandLineRefused = 1004,       // the error line (no task)
    runDidNotFinish = 1005,          // its process id, start time, last line, settings line
    globalsNotWritten = 1006,        // the failure line as printed
};

enum class EventType { information, warning, error };

// Makes `messageFile` (the executable's path) the source's message file,
// with TypesSupported 7, unless the registry says so already. Fails with
// "register the event source: <system message>" for an account that may not
// write there; events can still be reported, without their texts.
Error registerEventSource(const std::string& messageFile);

// Reports one event of the source with `inserts` as its insert strings.
// Fails with "report event <id>: <system message>".
Error reportEvent(EventType type, EventId id, const std::vector<std::string>& inserts);

}  // namespace pellowin::win32
