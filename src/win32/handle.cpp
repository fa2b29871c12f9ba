/*
 * Closes kernel handles and frees LocalAlloc memory; valid() keeps both "no handle" values away
 * from CloseHandle.
 */
#include "win32/handle.h"

#include <windows.h>

namespace pellowin::win32 {

bool UniqueHandle::valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

void UniqueHandle::reset(void* handle) {
    if (valid()) CloseHandle(handle_);
    handle_ = handle;
}

bool UniqueHandle::close() {
    bool closed = !valid() || CloseHandle(handle_) != 0;
    // Cleared even when CloseHandle fails, so the destructor does not close it again.
    handle_ = nullptr;
    return closed;
}

void LocalFreeDeleter::operator()(void* memory) const { LocalFree(memory); }

}  // namespace pellowin::win32
