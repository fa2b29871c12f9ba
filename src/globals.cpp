#include "globals.h"

#include <exception>
#include <system_error>
#include <utility>
#include <vector>

#include "core/backup_plan.h"
#include "core/run_log.h"
#include "run_record.h"
#include "win32/file_tail.h"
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

// What stops the held partial from becoming the globals file, or its digest.
Expected<win32::FileDigest> checkComplete(const win32::HeldFile& held) {
    Expected<std::string> tail = win32::readFileTail(held.handle(), kGlobalsTailBytes, held.path());
    if (!tail.ok()) return tail.error();
    if (!isCompleteGlobalsDump(tail.value()))
        return Error("pg_dumpall's output does not end with its completion line");
    return win32::sha256OfFile(held.handle(), held.path());
}

}  // namespace

GlobalsDump::GlobalsDump(const ClientSet& clients, const Settings& settings,
                         const std::string& archivePath)
    : program_(clients.program(kPgDumpallProgram)),
      options_(clientProgramOptions(clients.folder())),
      database_(settings.database),
      hostname_(settings.hostname),
      archivePath_(archivePath),
      target_(globalsFileName(archivePath)),
      started_(Clock::now()) {
    // Without a thread of its own the dump runs here, before the reading back.
    try {
        thread_ = std::thread([this] { dump(); });
    } catch (const std::system_error&) {
        dump();
    }
}

GlobalsDump::~GlobalsDump() {
    if (thread_.joinable()) thread_.join();
    if (held_ && held_->held()) (void)win32::deleteHeldFile(*held_);
}

void GlobalsDump::dump() {
    // Nothing may escape a thread; a failure here is the globals file's alone.
    try {
        Expected<win32::HeldFile> created = createPartial(archivePath_, partial_);
        if (!created.ok()) {
            failure_ = created.error();
            return;
        }
        held_.emplace(std::move(created).value());
        const auto dumpStarted = Clock::now();
        // One run of pg_dumpall into the partial.
        const auto runPgDumpall = [this] {
            return win32::runProcess(
                program_, pgDumpallArguments(hostname_, database_, partial_, passwords_), options_);
        };
        Expected<win32::ProcessResult> run = runPgDumpall();
        if (run.ok() && run.value().exitCode != 0 &&
            failedReadingRolePasswords(run.value().standardError)) {
            // A role that is not a superuser may read the roles but not their
            // password hashes.
            passwords_ = RolePasswords::leftOut;
            run = runPgDumpall();
        }
        dumpMilliseconds_ = millisecondsSince(dumpStarted);
        if (!run.ok()) {
            failure_ = run.error();
            return;
        }
        outcome_ = std::move(run).value();
        if (outcome_.exitCode != 0) {
            failure_ = Error(exitStatusText(outcome_.exitCode) + ": " +
                             trimmedMessages(outcome_.standardError));
        }
    } catch (const std::exception& e) {
        failure_ = Error(e.what());
    }
}

bool GlobalsDump::finish(RunRecord& record) {
    if (thread_.joinable()) thread_.join();
    const auto fail = [this, &record](const std::string& reason) {
        if (held_ && held_->held()) (void)win32::deleteHeldFile(*held_);
        record.globalsFailed("cannot write the globals file " + target_ + ": " + reason + "\n");
        return false;
    };
    if (failure_) return fail(failure_->message());
    Expected<win32::FileDigest> digest = checkComplete(*held_);
    if (!digest.ok()) return fail(digest.error().message());
    // Only after the archive: a run that ends between the two leaves the new
    // archive beside an earlier run's globals file, never a new globals file
    // beside an earlier archive. A failed rename keeps the partial, held
    // until here, under its own name.
    if (Error published = win32::publishHeldFile(*held_, target_); published.failed()) {
        held_->release();
        return fail("the completed dump is kept at " + partial_ + ": " + published.message());
    }

    if (passwords_ == RolePasswords::leftOut) {
        record.note("globals without role passwords: the role may not read them (pg_authid), so " +
                    target_ +
                    " was written with --no-role-passwords; restored roles need new passwords\n");
    }
    if (!outcome_.standardError.empty()) record.note(outcome_.standardError);
    record.note("globals " + target_ + ": " + std::to_string(digest.value().size) + " bytes in " +
                durationText(millisecondsSince(started_)) + " (pg_dumpall " +
                durationText(dumpMilliseconds_) + "), SHA-256 " + digest.value().sha256 + "\n");
    return true;
}

}  // namespace pellowin
