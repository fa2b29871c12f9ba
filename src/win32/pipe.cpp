#include "win32/pipe.h"

#include <windows.h>

#include <algorithm>

#include "win32/syserror.h"

namespace pellowin::win32 {

Expected<InputPipe> makeInputPipe() {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    // A large buffer lets the writer run ahead of the reader by more than a
    // few writes.
    if (!CreatePipe(&read, &write, nullptr, 1U << 20)) return Error(lastErrorMessage());
    InputPipe pipe;
    pipe.readEnd.reset(read);
    pipe.writeEnd.reset(write);
    return pipe;
}

Error writeToPipe(void* pipe, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD wrote = 0;
        const auto size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 20));
        if (!WriteFile(pipe, bytes.data(), size, &wrote, nullptr)) return Error(lastErrorMessage());
        bytes.remove_prefix(wrote);
    }
    return Error();
}

}  // namespace pellowin::win32
