// Owner of a Windows kernel handle; closes it when it goes.
#pragma once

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

}  // namespace pellowin::win32
