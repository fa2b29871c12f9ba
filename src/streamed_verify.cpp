#include "streamed_verify.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/backup_plan.h"
#include "core/run_log.h"
#include "win32/held_read.h"
#include "win32/pipe.h"

namespace pellowin {
namespace {

// How long the feeder waits for pg_dump to write more before it looks again.
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;

}  // namespace

StreamedReadBack::StreamedReadBack(std::string pgRestoreProgram, std::string archivePath,
                                   void* heldArchive, win32::ProcessOptions options)
    : program_(std::move(pgRestoreProgram)),
      archivePath_(std::move(archivePath)),
      held_(heldArchive),
      options_(std::move(options)) {
    // Before the threads: see loadHashProvider.
    win32::loadHashProvider();
    Expected<win32::InputPipe> pipe = win32::makeInputPipe();
    if (!pipe.ok()) {
        doubt_ = "cannot make a pipe for pg_restore: " + pipe.error().message();
        return;
    }
    pipe_ = std::move(pipe.value().writeEnd);
    started_ = std::chrono::steady_clock::now();
    restorer_ = std::thread([this, input = std::move(pipe.value().readEnd)]() mutable {
        restored_.emplace(
            win32::runProcess(program_, pgRestoreStreamArguments(), options_, std::move(input)));
        ended_ = std::chrono::steady_clock::now();
    });
    feeder_ = std::thread([this] { feed(); });
}

StreamedReadBack::~StreamedReadBack() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
    }
    wake_.notify_all();
    stop();
}

void StreamedReadBack::stop() {
    if (feeder_.joinable()) feeder_.join();
    if (restorer_.joinable()) restorer_.join();
}

void StreamedReadBack::doubt(const std::string& reason) {
    if (doubt_.empty()) doubt_ = reason;
}

void StreamedReadBack::feed() {
    std::vector<char> buffer(kPieceBytes);
    for (;;) {
        bool last = false;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (abandoned_) break;
            // Read before the size: once pg_dump has ended, the size is final.
            last = dumpEnded_;
        }
        Expected<std::uint64_t> size = win32::heldFileSize(held_, archivePath_);
        if (!size.ok()) {
            doubt(size.error().message());
            break;
        }
        if (size.value() < fed_) {
            doubt("the partial file became shorter while it was read");
            break;
        }
        bool progressed = false;
        while (fed_ < size.value() && doubt_.empty()) {
            const auto wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), size.value() - fed_));
            Expected<std::size_t> got =
                win32::readHeldFileAt(held_, fed_, buffer.data(), wanted, archivePath_);
            if (!got.ok()) {
                doubt(got.error().message());
                break;
            }
            if (got.value() == 0) break;
            const std::string_view piece(buffer.data(), got.value());
            if (Error wrote = win32::writeToPipe(pipe_.get(), piece); wrote.failed()) {
                doubt("pg_restore stopped reading: " + wrote.message());
                break;
            }
            follow(piece);
            fed_ += got.value();
            progressed = true;
        }
        if (!doubt_.empty()) break;
        if (last) {
            // A table of contents that never grew enough for another try.
            if (!toc_) {
                lastTocTry_ = 0;
                follow({});
                if (!toc_) doubt("the archive ends inside its table of contents");
            }
            break;
        }
        if (!progressed) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait_for(lock, kPollInterval, [this] { return dumpEnded_ || abandoned_; });
        }
    }
    // pg_restore reads to the end of what it was given.
    pipe_.reset();
}

void StreamedReadBack::follow(std::string_view bytes) {
    if (!toc_) {
        streamedStart_.append(bytes);
        // Read again only once the bytes have doubled, so that a long table
        // of contents arriving in small pieces is not read over and over.
        if (streamedStart_.size() < 2 * lastTocTry_) return;
        lastTocTry_ = streamedStart_.size();
        Expected<std::optional<ArchiveToc>> read = readArchiveToc(streamedStart_);
        if (!read.ok()) {
            doubt(read.error().message());
            return;
        }
        if (!read.value()) return;
        toc_ = std::move(*read.value());
        const auto end = static_cast<std::size_t>(toc_->end);
        const std::string rest = streamedStart_.substr(end);
        streamedStart_.resize(end);
        scanner_.emplace(toc_->intSize, toc_->end);
        bytes = rest;
        if (Error followed = scanner_->feed(bytes); followed.failed()) doubt(followed.message());
        if (Error added = streamedTail_.add(bytes); added.failed()) doubt(added.message());
        return;
    }
    if (Error followed = scanner_->feed(bytes); followed.failed()) doubt(followed.message());
    if (Error added = streamedTail_.add(bytes); added.failed()) doubt(added.message());
}

std::string StreamedReadBack::finalMismatch(win32::FileDigest& digest) {
    if (!restored_) return doubt_.empty() ? "pg_restore did not run" : doubt_;
    if (!restored_->ok()) return restored_->error().message();
    if (restored_->value().exitCode != 0)
        return "pg_restore ended with " + exitStatusText(restored_->value().exitCode);
    if (!doubt_.empty()) return doubt_;
    if (!toc_ || !scanner_) return "no table of contents was read";
    if (!scanner_->atBlockBoundary()) return "the archive ends inside a data block";

    // The sealed file, read once more from the cache: its digest, its table
    // of contents and the digest of the bytes after it, side by side.
    const std::uint64_t tocEnd = toc_->end;
    std::optional<Expected<win32::FileDigest>> whole;
    std::thread hasher([&] { whole.emplace(win32::sha256OfFile(held_, archivePath_)); });
    std::string finalStart(static_cast<std::size_t>(tocEnd), '\0');
    std::string tailFailure;
    win32::Sha256Stream finalTail;
    std::vector<char> buffer(kPieceBytes);
    for (std::uint64_t at = 0;;) {
        char* into = at < tocEnd ? finalStart.data() + at : buffer.data();
        const std::size_t room =
            at < tocEnd ? static_cast<std::size_t>(tocEnd - at) : buffer.size();
        Expected<std::size_t> got = win32::readHeldFileAt(held_, at, into, room, archivePath_);
        if (!got.ok()) {
            tailFailure = got.error().message();
            break;
        }
        if (got.value() == 0) break;
        if (at >= tocEnd) {
            if (Error added = finalTail.add(std::string_view(buffer.data(), got.value()));
                added.failed()) {
                tailFailure = added.message();
                break;
            }
        }
        at += got.value();
    }
    hasher.join();
    if (!tailFailure.empty()) return tailFailure;
    if (!whole->ok()) return whole->error().message();
    digest = whole->value();
    if (digest.size != fed_)
        return "the partial file has " + std::to_string(digest.size) + " bytes, " +
               std::to_string(fed_) + " were read while pg_dump wrote them";
    if (Error agrees = checkFinalToc(streamedStart_, finalStart, scanner_->blocks());
        agrees.failed())
        return agrees.message();
    Expected<std::string> streamed = streamedTail_.finish();
    Expected<std::string> finished = finalTail.finish();
    if (!streamed.ok()) return streamed.error().message();
    if (!finished.ok()) return finished.error().message();
    if (streamed.value() != finished.value())
        return "the data blocks were written again after pg_restore had read them";
    return "";
}

Expected<ArchiveVerification> StreamedReadBack::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dumpEnded_ = true;
    }
    wake_.notify_all();
    stop();

    win32::FileDigest digest;
    const std::string mismatch = finalMismatch(digest);
    if (mismatch.empty()) {
        ArchiveVerification verified;
        verified.sha256 = digest.sha256;
        verified.size = digest.size;
        verified.commandLine = commandLineEcho(program_, pgRestoreStreamArguments());
        verified.duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(ended_ - started_);
        howRead_ = "read " + archivePath_ +
                   " back while pg_dump wrote it; its final table of contents and data agree "
                   "with what pg_restore read";
        return verified;
    }
    // The sequential read of the sealed file decides.
    howRead_ = "read " + archivePath_ + " back again after pg_dump: " + mismatch;
    return verifyArchive(program_, archivePath_, held_, options_);
}

}  // namespace pellowin
