// The globals job: the server's roles and tablespaces beside each archive.
#pragma once

#include <string>

namespace pellowin {

class RunRecord;

// Writes the globals file of the published archive `archivePath`
// (globalsFileName: "quenlor_2025_03_07.globals.sql") with `pg_dumpall
// --globals-only` from `clientFolder`, the installed client set whose pg_dump
// made the archive, started there like pg_dump (clientProgramOptions) and
// connected as pg_dump was (pgDumpallArguments, the same environment). It
// writes into a private partial file that this run creates and holds (named
// like a partial of the archive, partialFileName), which
// replaces the globals file only once it ends with pg_dumpall's completion
// comment, so a failure leaves the last globals file of that name as it was.
// When the role may not read the role passwords, pg_dumpall runs again with
// --no-role-passwords and the log says so. The log gets the file's path,
// size, time and SHA-256. A failure is one line (standard output and the log)
// and event 1006; the archive stays published and the result is not changed.
// Returns true when the globals file was written.
bool makeGlobalsFile(const std::string& clientFolder, const std::string& databaseName,
                     const std::string& hostname, const std::string& archivePath,
                     RunRecord& record);

}  // namespace pellowin
