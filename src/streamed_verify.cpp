#include "streamed_verify.h"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

#include "core/backup_plan.h"
#include "core/parallel.h"
#include "core/run_log.h"
#include "win32/held_read.h"
#include "win32/pipe.h"

namespace pellowin {
namespace {

// How long the feeder waits for pg_dump to write more before it looks again.
constexpr std::chrono::milliseconds kPollInterval{10};
constexpr std::size_t kPieceBytes = std::size_t{1} << 20;
// The bytes past the table of contents are compared in segments of this size,
// so that the sealed file is hashed again on several threads.
constexpr std::uint64_t kSegmentBytes = std::uint64_t{4} << 20;
// At most this many threads hash the sealed file.
constexpr unsigned kMostHashers = 8;

// The digests of the segments of the file `file` from `start` to `end`, on
// a few threads; a failure's message in `failure`.
std::vector<std::string> segmentDigests(void* file, const std::string& path, std::uint64_t start,
                                        std::uint64_t end, std::string& failure) {
    const std::size_t count =
        static_cast<std::size_t>((end - start + kSegmentBytes - 1) / kSegmentBytes);
    std::vector<std::string> digests(count);
    std::vector<std::string> failures(count);
    const std::vector<std::int64_t> costs(count, 1);
    runCostliestFirst(costs, std::min(workersFor(count), kMostHashers), [&](std::size_t index) {
        const std::uint64_t from = start + index * kSegmentBytes;
        const std::uint64_t to = std::min(end, from + kSegmentBytes);
        win32::Sha256Stream segment;
        std::vector<char> buffer(kPieceBytes);
        for (std::uint64_t at = from; at < to;) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), to - at));
            Expected<std::size_t> got =
                win32::readHeldFileAt(file, at, buffer.data(), wanted, path);
            if (!got.ok() || got.value() == 0) {
                failures[index] = got.ok() ? "the partial file ended early" : got.error().message();
                return;
            }
            if (Error added = segment.add(std::string_view(buffer.data(), got.value()));
                added.failed()) {
                failures[index] = added.message();
                return;
            }
            at += got.value();
        }
        Expected<std::string> digest = segment.finish();
        if (digest.ok())
            digests[index] = digest.value();
        else
            failures[index] = digest.error().message();
    });
    for (const std::string& one : failures)
        if (!one.empty() && failure.empty()) failure = one;
    return digests;
}

}  // namespace

StreamedReadBack::StreamedReadBack(std::string pgRestoreProgram, std::string archivePath,
                                   void* heldArchive, win32::ProcessOptions options)
    : program_(std::move(pgRestoreProgram)),
      archivePath_(std::move(archivePath)),
      lent_(heldArchive),
      options_(std::move(options)) {
    // Before the threads: see loadHashProvider.
    win32::loadHashProvider();
    Expected<win32::UniqueHandle> copy = win32::copyHeldFileHandle(heldArchive, archivePath_);
    if (!copy.ok()) {
        doubt_ = copy.error().message();
        return;
    }
    heldCopy_ = std::move(copy.value());
    held_ = heldCopy_.get();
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
    recorder_ = std::thread([this] { recordAhead(); });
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
    if (recorder_.joinable()) recorder_.join();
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
            publishProgress();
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
    if (segment_ && segmentFill_ > 0) {
        Expected<std::string> last = segment_->finish();
        if (last.ok())
            streamedSegments_.push_back(last.value());
        else
            doubt(last.error().message());
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        fedSoFar_ = fed_;
        feederEnded_ = true;
    }
    wake_.notify_all();
}

void StreamedReadBack::publishProgress() {
    std::optional<std::string> predicted;
    // Only once there are as many blocks as data entries: before, a data
    // entry's block is still to come.
    if (toc_ && scanner_ && !predictedToc_ && scanner_->blocks().size() == dataEntries_)
        predicted = predictFinalToc(streamedStart_, *toc_, scanner_->blocks());
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        fedSoFar_ = fed_;
        if (predicted) predictedToc_ = std::move(predicted);
    }
    wake_.notify_all();
}

void StreamedReadBack::addToSegments(std::string_view bytes) {
    while (!bytes.empty()) {
        if (!segment_) {
            segment_.emplace();
            segmentFill_ = 0;
        }
        const auto taken = static_cast<std::size_t>(
            std::min<std::uint64_t>(bytes.size(), kSegmentBytes - segmentFill_));
        if (Error added = segment_->add(bytes.substr(0, taken)); added.failed()) {
            doubt(added.message());
            return;
        }
        segmentFill_ += taken;
        bytes.remove_prefix(taken);
        if (segmentFill_ == kSegmentBytes) {
            Expected<std::string> digest = segment_->finish();
            if (!digest.ok()) {
                doubt(digest.error().message());
                return;
            }
            streamedSegments_.push_back(digest.value());
            segment_.reset();
        }
    }
}

void StreamedReadBack::recordAhead() {
    std::string predicted;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return predictedToc_ || feederEnded_ || abandoned_; });
        if (!predictedToc_ || abandoned_) return;
        predicted = *predictedToc_;
    }
    win32::Sha256Stream record;
    if (Error added = record.add(predicted); added.failed()) {
        recorded_.emplace(added);
        return;
    }
    // The bytes past the table of contents, read again from the file as it
    // grows, and digested in the feeder's segments too, to show that they are
    // the bytes it read. Read up to a segment at a time, since a large piece
    // starts a thread (below).
    std::vector<char> buffer(static_cast<std::size_t>(kSegmentBytes));
    std::optional<win32::Sha256Stream> segment;
    std::uint64_t segmentFill = 0;
    for (std::uint64_t at = predicted.size();;) {
        std::uint64_t until = 0;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return fedSoFar_ > at || feederEnded_ || abandoned_; });
            if (abandoned_) return;
            if (fedSoFar_ <= at) break;  // the feeder has ended, and all is read
            until = fedSoFar_;
        }
        while (at < until) {
            const auto wanted = static_cast<std::size_t>(
                std::min<std::uint64_t>({buffer.size(), until - at, kSegmentBytes - segmentFill}));
            Expected<std::size_t> got =
                win32::readHeldFileAt(held_, at, buffer.data(), wanted, archivePath_);
            if (!got.ok() || got.value() == 0) {
                recorded_.emplace(
                    Error(got.ok() ? "the partial file ended early" : got.error().message()));
                return;
            }
            const std::string_view piece(buffer.data(), got.value());
            if (!segment) segment.emplace();
            // A large piece is behind pg_dump (when every data block begins
            // only at the end of the dump, the whole archive is digested here
            // after pg_dump has ended): its two digests are taken at once.
            Error addedToRecord, addedToSegment;
            const std::int64_t costs[] = {1, 1};
            runCostliestFirst(costs, piece.size() >= kPieceBytes ? 2 : 1, [&](std::size_t job) {
                if (job == 0)
                    addedToRecord = record.add(piece);
                else
                    addedToSegment = segment->add(piece);
            });
            if (addedToRecord.failed() || addedToSegment.failed()) {
                recorded_.emplace(addedToRecord.failed() ? addedToRecord : addedToSegment);
                return;
            }
            segmentFill += got.value();
            at += got.value();
            if (segmentFill == kSegmentBytes) {
                Expected<std::string> digest = segment->finish();
                if (!digest.ok()) {
                    recorded_.emplace(digest.error());
                    return;
                }
                recordedSegments_.push_back(digest.value());
                segment.reset();
                segmentFill = 0;
            }
        }
    }
    if (segment && segmentFill > 0) {
        Expected<std::string> digest = segment->finish();
        if (!digest.ok()) {
            recorded_.emplace(digest.error());
            return;
        }
        recordedSegments_.push_back(digest.value());
    }
    recorded_.emplace(record.finish());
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
        dataEntries_ = static_cast<std::size_t>(std::count_if(
            toc_->entries.begin(), toc_->entries.end(),
            [](const ArchiveTocEntry& e) { return e.state != DataOffsetState::noData; }));
        const auto end = static_cast<std::size_t>(toc_->end);
        const std::string rest = streamedStart_.substr(end);
        streamedStart_.resize(end);
        scanner_.emplace(toc_->intSize, toc_->end);
        bytes = rest;
        if (Error followed = scanner_->feed(bytes); followed.failed()) doubt(followed.message());
        addToSegments(bytes);
        return;
    }
    if (Error followed = scanner_->feed(bytes); followed.failed()) doubt(followed.message());
    addToSegments(bytes);
}

std::string StreamedReadBack::finalMismatch(const SealedSegments& sealed,
                                            win32::FileDigest& digest) {
    if (!restored_) return doubt_.empty() ? "pg_restore did not run" : doubt_;
    if (!restored_->ok()) return restored_->error().message();
    if (restored_->value().exitCode != 0)
        return "pg_restore ended with " + exitStatusText(restored_->value().exitCode);
    if (!doubt_.empty()) return doubt_;
    if (!toc_ || !scanner_) return "no table of contents was read";
    if (!scanner_->atBlockBoundary()) return "the archive ends inside a data block";

    // The sealed file, read once more from the cache: its table of contents,
    // then the segment digests of the bytes after it (taken in finish), and its
    // digest when the one taken ahead cannot stand.
    const std::uint64_t tocEnd = toc_->end;
    if (!sealed.size.ok()) return sealed.size.error().message();
    const std::uint64_t size = sealed.size.value();
    if (size != fed_)
        return "the partial file has " + std::to_string(size) + " bytes, " + std::to_string(fed_) +
               " were read while pg_dump wrote them";
    std::string finalStart(static_cast<std::size_t>(tocEnd), '\0');
    for (std::uint64_t at = 0; at < tocEnd;) {
        Expected<std::size_t> got = win32::readHeldFileAt(
            held_, at, finalStart.data() + at, static_cast<std::size_t>(tocEnd - at), archivePath_);
        if (!got.ok()) return got.error().message();
        if (got.value() == 0) return "the partial file ends inside its table of contents";
        at += got.value();
    }
    if (Error agrees = checkFinalToc(streamedStart_, finalStart, scanner_->blocks());
        agrees.failed())
        return agrees.message();

    const bool recordStands = predictedToc_ && *predictedToc_ == finalStart && recorded_ &&
                              recorded_->ok() && recordedSegments_ == streamedSegments_;
    if (!sealed.failure.empty()) return sealed.failure;
    if (sealed.segments != streamedSegments_)
        return "the data blocks were written again after pg_restore had read them";
    if (recordStands) {
        digest.sha256 = recorded_->value();
        digest.size = size;
        return "";
    }
    const Expected<win32::FileDigest> whole = win32::sha256OfFile(held_, archivePath_);
    if (!whole.ok()) return whole.error().message();
    digest = whole.value();
    if (digest.size != fed_) return "the partial file changed its length after the seal";
    return "";
}

Expected<ArchiveVerification> StreamedReadBack::finish() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        dumpEnded_ = true;
    }
    wake_.notify_all();
    // Once the feeder has read the sealed file to its end, the bytes after
    // its table of contents are digested again, while pg_restore and the
    // digest taken ahead finish.
    if (feeder_.joinable()) feeder_.join();
    SealedSegments sealed;
    std::thread sealedHasher;
    if (held_ != nullptr && toc_ && doubt_.empty()) {
        sealed.size = win32::heldFileSize(held_, archivePath_);
        if (sealed.size.ok() && sealed.size.value() == fed_) {
            const auto hashSealed = [this, &sealed] {
                sealed.segments = segmentDigests(held_, archivePath_, toc_->end,
                                                 sealed.size.value(), sealed.failure);
            };
            try {
                sealedHasher = std::thread(hashSealed);
            } catch (const std::system_error&) {
                hashSealed();
            }
        }
    }
    stop();
    if (sealedHasher.joinable()) sealedHasher.join();

    win32::FileDigest digest;
    const std::string mismatch = finalMismatch(sealed, digest);
    // Every reader through the copy has ended.
    heldCopy_.reset();
    held_ = nullptr;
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
    return verifyArchive(program_, archivePath_, lent_, options_);
}

}  // namespace pellowin
