// Reading an open file that another part of the run holds, at explicit
// offsets, while it may still grow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "win32/handle.h"

namespace pellowin::win32 {

// A handle of our own on the open file `file` (a HANDLE), with its access:
// it keeps the file open, and readable, after the lender has closed its own
// (or deleted the file through it). Fails with "read <path>: <system message>".
Expected<UniqueHandle> copyHeldFileHandle(void* file, const std::string& path);

// The size of the open file `file` (a HANDLE) now. Fails with
// "read <path>: <system message>"; `path` names the file in messages only.
Expected<std::uint64_t> heldFileSize(void* file, const std::string& path);

// Reads up to `size` bytes at `offset` of the open file `file` (a HANDLE with
// read access) into `into`, without moving its file pointer: how many it read,
// 0 at the end. Fails with "read <path>: <system message>".
Expected<std::size_t> readHeldFileAt(void* file, std::uint64_t offset, char* into, std::size_t size,
                                     const std::string& path);

}  // namespace pellowin::win32
