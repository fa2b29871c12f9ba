// bcrypt.dll as someone would plant it beside a program: Windows looks for a
// DLL that is not one of its known DLLs in the program's folder first. When
// loaded, it appends the loading program's path and a line end to
// "<its own path>.loaded"; its functions are the ones the tool used of CNG,
// with a generator that gives only zeros and hashing that fails.
#include <windows.h>

#include <string>

namespace {

constexpr LONG kNotSupported = static_cast<LONG>(0xC00000BBL);

void recordLoad(HMODULE self) {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(self, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    const std::wstring marker = std::wstring(path, length) + L".loaded";
    HANDLE file = CreateFileW(marker.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    char program[MAX_PATH * 3];
    wchar_t wide[MAX_PATH];
    const DWORD wideLength = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(wideLength), program,
                                    sizeof program - 1, nullptr, nullptr);
    program[bytes++] = '\n';
    DWORD written = 0;
    WriteFile(file, program, static_cast<DWORD>(bytes), &written, nullptr);
    CloseHandle(file);
}

}  // namespace

// The names are the ones Windows programs import.
// NOLINTBEGIN(readability-identifier-naming)
extern "C" {

__declspec(dllexport) LONG WINAPI BCryptGenRandom(void*, unsigned char* buffer, ULONG size, ULONG) {
    ZeroMemory(buffer, size);
    return 0;
}
__declspec(dllexport) LONG WINAPI
    BCryptOpenAlgorithmProvider(void**, const wchar_t*, const wchar_t*, ULONG) {
    return kNotSupported;
}
__declspec(dllexport) LONG WINAPI BCryptCloseAlgorithmProvider(void*, ULONG) {
    return kNotSupported;
}
__declspec(dllexport) LONG WINAPI
    BCryptCreateHash(void*, void**, unsigned char*, ULONG, unsigned char*, ULONG, ULONG) {
    return kNotSupported;
}
__declspec(dllexport) LONG WINAPI BCryptHashData(void*, unsigned char*, ULONG, ULONG) {
    return kNotSupported;
}
__declspec(dllexport) LONG WINAPI BCryptFinishHash(void*, unsigned char*, ULONG, ULONG) {
    return kNotSupported;
}
__declspec(dllexport) LONG WINAPI BCryptDestroyHash(void*) { return kNotSupported; }

}  // extern "C"

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) recordLoad(self);
    return TRUE;
}
// NOLINTEND(readability-identifier-naming)
