#include "win32/random.h"

#include <windows.h>
// After windows.h, which it needs for its types.
#include <winternl.h>

#include <vector>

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
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        text.push_back(kHex[byte >> 4]);
        text.push_back(kHex[byte & 0xf]);
    }
    text.resize(digits);
    return text;
}

}  // namespace pellowin::win32
