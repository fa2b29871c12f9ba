/*
 * Computes SHA-256 digests with the CNG functions that cng() provides. Hasher wraps one
 * computation, which must go through open, then add any number of times, then finish once.
 * sha256OfFile drives it with blocks read from a handle, while Sha256Stream drives it with pieces
 * its caller supplies and remembers a failure until the caller next asks. NTSTATUS results count
 * as failures when negative and are turned into system messages.
 */
#include "win32/sha256.h"

#include <windows.h>
// After windows.h, which it needs for its types.
#include <winternl.h>

#include <algorithm>
#include <vector>

#include "core/text.h"
#include "win32/cng_internal.h"
#include "win32/syserror.h"

namespace pellowin::win32 {
namespace {

// CNG reports NTSTATUS values, while systemMessage expects Windows error codes, hence the
// translation first.
std::string statusMessage(NTSTATUS status) { return systemMessage(RtlNtStatusToDosError(status)); }

// One SHA-256 computation; the algorithm provider and the hash object are
// closed when it goes.
class Hasher {
public:
    // Keeps a reference only, so the function table must outlive the Hasher.
    explicit Hasher(const Cng& cng) : cng_(cng) {}
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;
    ~Hasher() {
        // The hash goes before the provider it was created from. The null checks cover an open()
        // that failed part way.
        if (hash_ != nullptr) cng_.destroyHash(hash_);
        if (algorithm_ != nullptr) cng_.closeAlgorithmProvider(algorithm_, 0);
    }

    NTSTATUS open() {
        NTSTATUS status =
            cng_.openAlgorithmProvider(&algorithm_, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
        if (status < 0) return status;
        // A null object buffer lets CNG allocate the hash object itself.
        return cng_.createHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
    }
    // The size is cut to a 32-bit ULONG, so one call must stay below 4 GiB: the file path passes
    // at most 1 MiB, the stream at most 1 GiB.
    NTSTATUS add(const void* data, std::size_t size) {
        return cng_.hashData(hash_, static_cast<PUCHAR>(const_cast<void*>(data)),
                             static_cast<ULONG>(size), 0);
    }
    NTSTATUS finish(std::string& hex) {
        unsigned char digest[32];
        const NTSTATUS status = cng_.finishHash(hash_, digest, sizeof digest, 0);
        if (status < 0) return status;
        hex = toHex(digest);
        return status;
    }

private:
    const Cng& cng_;
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
};

}  // namespace

// A failure is dropped here; the hashing functions call cng() themselves and report it.
void loadHashProvider() { (void)cng(); }

Expected<FileDigest> sha256OfFile(void* file, const std::string& path) {
    Expected<const Cng*> system = cng();
    if (!system.ok()) return Error("sha256 " + path + ": " + system.error().message());
    Hasher hasher(*system.value());
    if (const NTSTATUS status = hasher.open(); status < 0)
        return Error("sha256 " + path + ": " + statusMessage(status));
    std::vector<char> buffer(1 << 20);
    FileDigest digest;
    for (;;) {
        // Reads at explicit offsets: where the handle's file pointer stood
        // does not matter.
        OVERLAPPED at{};
        // digest.size doubles as the next offset, split into two 32-bit halves: at 4 GiB + 2 MiB
        // (0x100200000), Offset is 0x00200000 and OffsetHigh is 1.
        at.Offset = static_cast<DWORD>(digest.size);
        at.OffsetHigh = static_cast<DWORD>(digest.size >> 32);
        DWORD got = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, &at)) {
            // A read at an explicit offset at the end of the file can fail with this code instead
            // of giving 0 bytes, so both end the loop. An empty file leaves on the first pass with
            // size 0 and the digest of no bytes.
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return Error("sha256 " + path + ": " + lastErrorMessage());
        }
        if (got == 0) break;
        if (const NTSTATUS status = hasher.add(buffer.data(), got); status < 0)
            return Error("sha256 " + path + ": " + statusMessage(status));
        digest.size += got;
    }
    if (const NTSTATUS status = hasher.finish(digest.sha256); status < 0)
        return Error("sha256 " + path + ": " + statusMessage(status));
    return digest;
}

struct Sha256Stream::State {
    explicit State(const Cng& cng) : hasher(cng) {}
    Hasher hasher;
    Error failed;
};

// A constructor cannot return an error, so a failure is kept for add and finish: no state_ means
// cng() failed, a set state_->failed means the hash could not be opened.
Sha256Stream::Sha256Stream() {
    Expected<const Cng*> system = cng();
    if (!system.ok()) return;
    state_ = std::make_unique<State>(*system.value());
    if (const NTSTATUS status = state_->hasher.open(); status < 0)
        state_->failed = Error("sha256: " + statusMessage(status));
}

// Defined here because unique_ptr needs the complete State to delete it.
Sha256Stream::~Sha256Stream() = default;

Error Sha256Stream::add(std::string_view bytes) {
    if (!state_) return Error("sha256: " + cng().error().message());
    if (state_->failed.failed()) return state_->failed;
    // Keeps each piece within Hasher::add's 32-bit size: 2.5 GiB go in as 1, 1 and 0.5 GiB. Empty
    // input skips the loop and succeeds.
    constexpr std::size_t kChunk = std::size_t{1} << 30;
    for (std::size_t at = 0; at < bytes.size(); at += kChunk) {
        const NTSTATUS status =
            state_->hasher.add(bytes.data() + at, std::min(kChunk, bytes.size() - at));
        if (status < 0) {
            state_->failed = Error("sha256: " + statusMessage(status));
            return state_->failed;
        }
    }
    return Error();
}

Expected<std::string> Sha256Stream::finish() {
    if (!state_) return Error("sha256: " + cng().error().message());
    if (state_->failed.failed()) return state_->failed;
    std::string hex;
    if (const NTSTATUS status = state_->hasher.finish(hex); status < 0)
        return Error("sha256: " + statusMessage(status));
    return hex;
}

}  // namespace pellowin::win32
