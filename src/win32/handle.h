// Owners of what the system hands out: a kernel handle (closed when it goes)
// and memory from LocalAlloc (freed when it goes).
#pragma once

#include <memory>
#include <utility>

namespace pellowin::win32 {

class UniqueHandle {
public:
    UniqueHandle() = default;
    // Takes ownership; null and INVALID_HANDLE_VALUE both mean "no handle".
    explicit UniqueHandle(void* handle) : handle_(handle) {}
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    ~UniqueHandle() { reset(); }

    void* get() const { return handle_; }
    bool valid() const;
    // Closes the current handle, if any, and holds `handle` instead.
    void reset(void* handle = nullptr);
    // Closes now and reports whether the close succeeded (true when there was nothing to close).
    bool close();

private:
    void* handle_ = nullptr;
};

// Frees with LocalFree, as the system asks for what its security and
// string conversions (ConvertSidToStringSidW, GetSecurityInfo, ...) allocate.
struct LocalFreeDeleter {
    void operator()(void* memory) const;
};

// Owner of memory the system allocated with LocalAlloc: LocalPtr<wchar_t> for
// a string, LocalPtr<void> for a security descriptor or a SID.
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreeDeleter>;

}  // namespace pellowin::win32
