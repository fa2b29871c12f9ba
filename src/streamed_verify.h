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
// the bytes after the table of contents must have the digest of those that
// were streamed, and the file must be as long as what was streamed. Any doubt
// (an archive version the reader does not know, a framing it cannot follow, a
// rewrite behind the streamed point, pg_restore failing) leads to the
// sequential read of the sealed file (verifyArchive), whose verdict stands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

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
    void doubt(const std::string& reason);
    // Why the streamed read cannot stand for the sealed file, or "" with
    // the file's `digest`.
    std::string finalMismatch(win32::FileDigest& digest);
    void stop();

    std::string program_;
    std::string archivePath_;
    void* held_;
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
    std::optional<DataBlockScanner> scanner_;
    win32::Sha256Stream streamedTail_;
    std::string doubt_;
    std::string howRead_;
};

}  // namespace pellowin
