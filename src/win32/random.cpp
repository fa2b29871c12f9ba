#include "win32/random.h"

#include <windows.h>
// After windows.h, which it needs for its types.
#include <winternl.h>

#include <vector>

#include "core/text.h"
#include "win32/cng_internal.h"
#include "win32/syserror.h"

namespace pellowin::win32 {

Expected<std::string> randomHex(std::size_t digits) {
    Expected<const Cng*> system = cng();
    if (!system.ok()) return Error("random: " + system.error().message());
    std::vector<unsigned char> bytes((digits + 1) / 2);
    const NTSTATUS status = system.value()->genRandom(
        nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) return Error("random: " + systemMessage(RtlNtStatusToDosError(status)));
    std::string text = toHex(bytes);
    text.resize(digits);
    return text;
}

}  // namespace pellowin::win32
