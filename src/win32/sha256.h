// SHA-256 through Windows' own CNG (BCrypt): no hash of our own.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace pellowin::win32 {

struct FileDigest {
    // 64 lower-case hexadecimal digits.
    std::string sha256;
    // How many bytes were read, from the start of the file to its end.
    std::uint64_t size = 0;
};

// Loads the system's hash provider (bcrypt.dll) now, on the calling thread,
// if no earlier call did. Call it before starting a thread that hashes while
// this one starts programs: under Wine, a DLL loaded on one thread while
// another creates a process can leave that creation waiting for ever.
void loadHashProvider();

// The SHA-256 of the whole content of the open file `file` (a HANDLE with read
// access), read from offset 0 to its end without moving its file pointer, so a
// handle another part of the run holds can be hashed as it is. Fails with
// "sha256 <path>: <system message>"; `path` names the file in messages only.
Expected<FileDigest> sha256OfFile(void* file, const std::string& path);

// One SHA-256 over bytes given in pieces, for a digest taken while the bytes
// stream past.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;
    // Fails with "sha256: <system message>", and every later call with it.
    Error add(std::string_view bytes);
    // The digest of everything added (64 lower-case hexadecimal digits);
    // nothing may be added after it.
    Expected<std::string> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace pellowin::win32
