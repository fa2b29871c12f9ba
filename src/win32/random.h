// Unguessable names: random bytes from the system's generator.
#pragma once

#include <cstddef>
#include <string>

#include "core/error.h"

namespace pellowin::win32 {

// `digits` lower-case hexadecimal digits from BCryptGenRandom (the system's
// preferred generator), for names another account must not be able to guess.
// Fails with "random: <system message>".
Expected<std::string> randomHex(std::size_t digits);

}  // namespace pellowin::win32
