// Reading the archive back while pg_dump writes it, instead of after it.
//
// pg_dump writes a custom-format archive's header and table of contents first,
// then each data block once, in order, and at its end writes the table of
// contents again in place, with the data offsets filled in. So pg_restore can
// read the archive from a pipe that a feeder fills from the partial file as it
// grows, and most of the reading back is done when pg_dump ends. What that
// read cannot see, the rest of the check covers once pg_dump has ended and
// the partial is sealed: the final table of contents (read again through the
// held handle) must be the streamed one outside its offset fields, each data
// offset must point at the block of its entry where the feeder saw it start,
// the bytes after the table of contents must have the digests of those that
// were streamed (segment by segment, so that they are read again on several
// threads), and the file must be as long as what was streamed. Any doubt (an
// archive version the reader does not know, a framing it cannot follow, a
// rewrite behind the streamed point, pg_restore failing) leads to the
// sequential read of the sealed file (verifyArchive), whose verdict stands.
//
// The archive's SHA-256 is taken ahead as well, once every data block has
// begun: of the table of contents as pg_dump will write it at its end, then
// of the bytes after it, read from the file as it grows. It stands only when
// the final table of contents is the predicted one and the bytes it read
// have the segment digests of those pg_restore read and of the sealed file;
// otherwise the digest is taken of the sealed file, as the sequential read
// does.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/custom_archive.h"
#include "core/error.h"
#include "verify.h"
#include "win32/handle.h"
#include "win32/process.h"
#include "win32/sha256.h"

namespace pellowin {

class StreamedReadBack {
public:
    // Starts the installed pg_restore `pgRestoreProgram` (with `options`, as
    // verifyArchive does) reading standard input, and the feeder that tails
    // `heldArchive` (the held partial `archivePath`) into it. Start it before
    // pg_dump.
    StreamedReadBack(std::string pgRestoreProgram, std::string archivePath, void* heldArchive,
                     win32::ProcessOptions options);
    // Without finish (pg_dump failed): stops feeding and waits for pg_restore,
    // which then ends for want of input.
    ~StreamedReadBack();
    StreamedReadBack(const StreamedReadBack&) = delete;
    StreamedReadBack& operator=(const StreamedReadBack&) = delete;

    // Once pg_dump has ended with status 0 and the partial is sealed: feeds
    // the rest, checks, and returns what verifyArchive returns of the partial.
    // Call once.
    Expected<ArchiveVerification> finish();
    // After finish, for the run log: how the archive was read, and why it
    // was read again whole when it was.
    const std::string& howRead() const { return howRead_; }

private:
    void feed();
    // Takes the next streamed bytes: the table of contents, then the blocks.
    void follow(std::string_view bytes);
    // Tells the recorder how far the feeder has read, and the predicted final
    // table of contents once it can be predicted.
    void publishProgress();
    // Adds streamed bytes past the table of contents to the segment digests.
    void addToSegments(std::string_view bytes);
    // The digest taken ahead (see above), on a thread of its own.
    void recordAhead();
    void doubt(const std::string& reason);
    // The sealed file's length, and the digests of its segments past the
    // table of contents (or why they could not be taken).
    struct SealedSegments {
        Expected<std::uint64_t> size = Error("the partial file was not read");
        std::vector<std::string> segments;
        std::string failure;
    };
    // Why the streamed read cannot stand for the sealed file, or "" with
    // the file's `digest`.
    std::string finalMismatch(const SealedSegments& sealed, win32::FileDigest& digest);
    void stop();

    std::string program_;
    std::string archivePath_;
    // A handle of our own on the held partial: the run may delete the
    // partial (closing its handle) before this object has stopped reading.
    win32::UniqueHandle heldCopy_;
    void* held_ = nullptr;
    // The caller's, for the sequential read in finish, while it still holds it.
    void* lent_;
    win32::ProcessOptions options_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool dumpEnded_ = false;
    bool abandoned_ = false;

    win32::UniqueHandle pipe_;
    std::thread restorer_;
    std::thread feeder_;
    std::optional<Expected<win32::ProcessResult>> restored_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point ended_;

    // The feeder's, read by finish after it has ended.
    std::uint64_t fed_ = 0;
    std::string streamedStart_;
    std::size_t lastTocTry_ = 0;
    std::optional<ArchiveToc> toc_;
    std::size_t dataEntries_ = 0;
    std::optional<DataBlockScanner> scanner_;
    std::vector<std::string> streamedSegments_;
    std::optional<win32::Sha256Stream> segment_;
    std::uint64_t segmentFill_ = 0;
    std::string doubt_;
    std::string howRead_;

    // Shared with the recorder, under mutex_: how far the feeder has read,
    // whether it has ended, and the predicted final table of contents.
    std::uint64_t fedSoFar_ = 0;
    bool feederEnded_ = false;
    std::optional<std::string> predictedToc_;
    // The recorder's, read by finish after it has ended.
    std::thread recorder_;
    std::optional<Expected<std::string>> recorded_;
    std::vector<std::string> recordedSegments_;
};

}  // namespace pellowin
