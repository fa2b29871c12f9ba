// The globals job: the server's roles and tablespaces beside each archive.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/globals_plan.h"
#include "core/options.h"
#include "tool_folder.h"
#include "win32/held_file.h"
#include "win32/process.h"

namespace pellowin {

class RunRecord;

// The globals file of the archive `archivePath` (globalsFileName:
// "quenlor_2025_03_07.globals.sql"): `pg_dumpall --globals-only` of
// `clients`, the installed client set whose pg_dump made the archive, started
// in the set's folder (clientProgramOptions) and connected as pg_dump was
// (pgDumpallArguments from `settings`, the same environment), into a private
// partial file
// that this run creates and holds (named like a partial of the archive,
// partialFileName). When the role may not read the role passwords, pg_dumpall
// runs again with --no-role-passwords.
//
// pg_dumpall runs on a thread of its own from construction, so that it
// overlaps the reading back of the archive (which needs no server); finish
// publishes the result after the archive. Destroyed unfinished, it waits for
// pg_dumpall and deletes the partial.
class GlobalsDump {
public:
    GlobalsDump(const ClientSet& clients, const Settings& settings, const std::string& archivePath);
    GlobalsDump(const GlobalsDump&) = delete;
    GlobalsDump& operator=(const GlobalsDump&) = delete;
    ~GlobalsDump();

    // Once the archive is published: waits for pg_dumpall, and renames the
    // partial over the globals file only once it ends with pg_dumpall's
    // completion comment, so a failure leaves the last globals file of that
    // name as it was. The log gets the file's path, size, time and SHA-256,
    // and says when the role passwords were left out. A failure is one line
    // (standard output and the log) and event 1006; the archive stays
    // published and the result is not changed. Returns true when the globals
    // file was written.
    bool finish(RunRecord& record);

private:
    void dump();

    std::string program_;
    win32::ProcessOptions options_;
    std::string database_, hostname_, archivePath_, target_;
    std::chrono::steady_clock::time_point started_;
    // What the thread leaves for finish.
    std::string partial_;
    std::optional<win32::HeldFile> held_;
    std::optional<Error> failure_;
    win32::ProcessResult outcome_;
    RolePasswords passwords_ = RolePasswords::included;
    std::int64_t dumpMilliseconds_ = 0;
    std::thread thread_;
};

}  // namespace pellowin
