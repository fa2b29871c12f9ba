#include <string>

#include "win32/cng_internal.h"
#include "win32/syserror.h"

namespace pellowin::win32 {
namespace {

// GetProcAddress's FARPROC has no parameters: through void*, as GCC asks.
template <typename Function>
bool resolve(HMODULE module, const char* name, Function& into) {
    into = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return into != nullptr;
}

Expected<const Cng*> load() {
    static Cng functions;
    // Never from the executable's folder or the current one, whatever the
    // process's default search order.
    HMODULE module = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return Error("bcrypt.dll: " + lastErrorMessage());
    // Kept loaded for the life of the process.
    if (!resolve(module, "BCryptGenRandom", functions.genRandom) ||
        !resolve(module, "BCryptOpenAlgorithmProvider", functions.openAlgorithmProvider) ||
        !resolve(module, "BCryptCloseAlgorithmProvider", functions.closeAlgorithmProvider) ||
        !resolve(module, "BCryptCreateHash", functions.createHash) ||
        !resolve(module, "BCryptHashData", functions.hashData) ||
        !resolve(module, "BCryptFinishHash", functions.finishHash) ||
        !resolve(module, "BCryptDestroyHash", functions.destroyHash))
        return Error("bcrypt.dll: " + lastErrorMessage());
    return static_cast<const Cng*>(&functions);
}

}  // namespace

Expected<const Cng*> cng() {
    // Initialised once, safely when threads call at the same time.
    static const Expected<const Cng*> kLoaded = load();
    return kLoaded;
}

}  // namespace pellowin::win32
