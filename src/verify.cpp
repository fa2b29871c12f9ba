#include "verify.h"

#include <optional>
#include <thread>
#include <vector>

#include "core/backup_plan.h"
#include "core/run_log.h"
#include "win32/process.h"
#include "win32/sha256.h"

namespace pellowin {

Expected<ArchiveVerification> verifyArchive(const std::string& pgRestoreProgram,
                                            const std::string& archivePath, void* heldArchive,
                                            const win32::ProcessOptions& options) {
    const std::vector<std::string> arguments = pgRestoreReadArguments(archivePath);

    // The digest is read beside pg_restore instead of after it: the held
    // handle lets no one write meanwhile, so both read the same bytes, and a
    // large archive is read from the cache once more instead of twice in turn.
    std::optional<Expected<win32::FileDigest>> digest;
    win32::loadHashProvider();
    std::thread hasher([&] { digest.emplace(win32::sha256OfFile(heldArchive, archivePath)); });
    const auto started = std::chrono::steady_clock::now();
    Expected<win32::ProcessResult> run = win32::runProcess(pgRestoreProgram, arguments, options);
    const auto ended = std::chrono::steady_clock::now();
    hasher.join();

    if (!run.ok()) return Error(run.error().message() + ": ");
    const win32::ProcessResult& outcome = run.value();
    if (outcome.exitCode != 0) {
        return Error("verify " + archivePath + ": " + exitStatusText(outcome.exitCode) + ": " +
                     childOutputText(outcome.standardError));
    }
    if (!digest->ok()) return digest->error();

    ArchiveVerification verified;
    verified.sha256 = digest->value().sha256;
    verified.size = digest->value().size;
    verified.commandLine = commandLineEcho(pgRestoreProgram, arguments);
    verified.duration = std::chrono::duration_cast<std::chrono::milliseconds>(ended - started);
    return verified;
}

}  // namespace pellowin
