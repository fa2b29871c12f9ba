#include "globals.h"

#include <chrono>
#include <optional>
#include <vector>

#include "core/backup_plan.h"
#include "core/globals_plan.h"
#include "core/run_log.h"
#include "install.h"
#include "run_record.h"
#include "win32/file_tail.h"
#include "win32/held_file.h"
#include "win32/process.h"
#include "win32/random.h"
#include "win32/sha256.h"

namespace pellowin {
namespace {

// As for the archive's partial: a random name is taken only by someone who
// made it first.
constexpr int kPartialNameTries = 16;

using Clock = std::chrono::steady_clock;

std::int64_t millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// pg_dumpall's messages end in a line break; the failure line adds its own.
std::string trimmedMessages(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// Named like a partial of the archive, `archivePath`, not of the longer globals
// file: as long as the archive's own name, so that pg_dumpall (which opens
// paths of up to 259 characters, like pg_dump) can open it wherever pg_dump
// could write the archive, and the next run of the archive or retention removes
// it if it is left.
Expected<win32::HeldFile> createPartial(const std::string& archivePath, std::string& tried) {
    return win32::createPrivateFile(
        [&archivePath, &tried]() -> Expected<std::string> {
            Expected<std::string> token = win32::randomHex(kPartialTokenDigits);
            if (!token.ok()) return token.error();
            tried = partialFileName(archivePath, token.value());
            return tried;
        },
        kPartialNameTries);
}

// One run of pg_dumpall into `partial`, the failure as the line's reason.
Expected<win32::ProcessResult> runPgDumpall(const std::string& clientFolder,
                                            const std::string& databaseName,
                                            const std::string& hostname, const std::string& partial,
                                            RolePasswords passwords) {
    const std::string program = toolProgramPath(clientFolder, kPgDumpallProgram);
    Expected<win32::ProcessResult> run =
        win32::runProcess(program, pgDumpallArguments(hostname, databaseName, partial, passwords),
                          clientProgramOptions(clientFolder));
    if (!run.ok()) return run.error();
    return run;
}

// What stops the held partial from becoming the globals file, or its digest.
Expected<win32::FileDigest> checkComplete(const win32::HeldFile& held) {
    Expected<std::string> tail = win32::readFileTail(held.handle(), kGlobalsTailBytes, held.path());
    if (!tail.ok()) return tail.error();
    if (!isCompleteGlobalsDump(tail.value()))
        return Error("pg_dumpall's output does not end with its completion line");
    return win32::sha256OfFile(held.handle(), held.path());
}

}  // namespace

bool makeGlobalsFile(const std::string& clientFolder, const std::string& databaseName,
                     const std::string& hostname, const std::string& archivePath,
                     RunRecord& record) {
    const auto started = Clock::now();
    const std::string target = globalsFileName(archivePath);
    const auto fail = [&record, &target](const std::string& reason) {
        record.globalsFailed("cannot write the globals file " + target + ": " + reason + "\n");
        return false;
    };

    std::string partial;
    Expected<win32::HeldFile> created = createPartial(archivePath, partial);
    if (!created.ok()) return fail(created.error().message());
    win32::HeldFile& held = created.value();

    const auto dumpStarted = Clock::now();
    RolePasswords passwords = RolePasswords::included;
    Expected<win32::ProcessResult> run =
        runPgDumpall(clientFolder, databaseName, hostname, partial, passwords);
    if (run.ok() && run.value().exitCode != 0 &&
        failedReadingRolePasswords(run.value().standardError)) {
        // A role that is not a superuser may read the roles but not their
        // password hashes.
        passwords = RolePasswords::leftOut;
        run = runPgDumpall(clientFolder, databaseName, hostname, partial, passwords);
    }
    const std::int64_t dumpTook = millisecondsSince(dumpStarted);
    if (!run.ok()) {
        (void)win32::deleteHeldFile(held);
        return fail(run.error().message());
    }
    if (run.value().exitCode != 0) {
        (void)win32::deleteHeldFile(held);
        return fail(exitStatusText(run.value().exitCode) + ": " +
                    trimmedMessages(run.value().standardError));
    }
    Expected<win32::FileDigest> digest = checkComplete(held);
    if (!digest.ok()) {
        (void)win32::deleteHeldFile(held);
        return fail(digest.error().message());
    }
    // Only after the archive: a run that ends between the two leaves the new
    // archive beside an earlier run's globals file, never a new globals file
    // beside an earlier archive.
    if (Error published = win32::publishHeldFile(held, target); published.failed())
        return fail("the completed dump is kept at " + partial + ": " + published.message());

    if (passwords == RolePasswords::leftOut) {
        record.note("globals without role passwords: the role may not read them (pg_authid), so " +
                    target +
                    " was written with --no-role-passwords; restored roles need new "
                    "passwords\n");
    }
    if (!run.value().standardError.empty()) record.note(run.value().standardError);
    record.note("globals " + target + ": " + std::to_string(digest.value().size) + " bytes in " +
                durationText(millisecondsSince(started)) + " (pg_dumpall " +
                durationText(dumpTook) + "), SHA-256 " + digest.value().sha256 + "\n");
    return true;
}

}  // namespace pellowin
