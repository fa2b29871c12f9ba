// Windows' CNG (bcrypt.dll), loaded from the system folder only; for the
// layer's own sources. bcrypt is not one of Windows' known DLLs: imported by
// name, it would be looked for first in the executable's folder, which is
// also the default backup folder, and a bcrypt.dll planted there would run
// inside the tool before main.
#pragma once

#include <windows.h>
// After windows.h, which it needs for its types.
#include <bcrypt.h>

#include "core/error.h"

namespace pellowin::win32 {

// The functions the layer uses, from the system's own bcrypt.dll.
struct Cng {
    decltype(&BCryptGenRandom) genRandom = nullptr;
    decltype(&BCryptOpenAlgorithmProvider) openAlgorithmProvider = nullptr;
    decltype(&BCryptCloseAlgorithmProvider) closeAlgorithmProvider = nullptr;
    decltype(&BCryptCreateHash) createHash = nullptr;
    decltype(&BCryptHashData) hashData = nullptr;
    decltype(&BCryptFinishHash) finishHash = nullptr;
    decltype(&BCryptDestroyHash) destroyHash = nullptr;
};

// Loads bcrypt.dll from System32 (LOAD_LIBRARY_SEARCH_SYSTEM32) on the first
// call and keeps it; every call gives the same functions, or the same error
// ("bcrypt.dll: <system message>").
Expected<const Cng*> cng();

}  // namespace pellowin::win32
