// SHA-256 through Windows' own CNG (BCrypt): no hash of our own.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace pellowin::win32
