// Which of the carried PostgreSQL client sets a run uses, from the version the
// server reports: pure functions, so that the rule is tested on its own.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/error.h"

namespace pellowin {

// One client set the program carries: its major, its release ("16.15") and
// its folder inside the tool folder ("16"; "" for the tool folder itself).
struct CarriedRelease {
    int major = 0;
    const char* release = "";
    const char* folder = "";
};

// The sets of this build, oldest first, and the one a run uses when the
// server's version cannot be asked.
std::span<const CarriedRelease> carriedReleases();
const CarriedRelease& defaultRelease();
// The newest set: its pg_restore reads the archives of every set.
const CarriedRelease& newestRelease();

// A server's version as libpq's PQserverVersion gives it: 180006 for 18.6,
// 90624 for 9.6.24; 0 when it is not known.
// "18.6", "9.6.24"; "unknown" for 0 or less.
std::string serverVersionText(int serverVersion);

// What a run does for a server: the set whose pg_dump it starts, or why no
// pg_dump is started.
struct ReleaseChoice {
    const CarriedRelease* release = nullptr;
    Error refused;
};

// The set of the server's own major when it is carried; for an older server
// the oldest set newer than it (14 and 15 get 16, whose pg_dump dumps them
// and whose pg_restore reads the archive); the default set when the version
// is not known (0). A server newer than the newest set is refused: a pg_dump
// older than its server stops with a version mismatch.
ReleaseChoice chooseRelease(int serverVersion, std::span<const CarriedRelease> carried);
ReleaseChoice chooseRelease(int serverVersion);

// The run log's note of the choice: "server 17.2: pg_dump 17.11".
std::string releaseChoiceNote(int serverVersion, const CarriedRelease& release);

}  // namespace pellowin
