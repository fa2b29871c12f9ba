// Random hexadecimal digits from the system's generator (random), for the
// names of partial files and of a tool folder beside the kept one.
#include "win32/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace pellowin::win32 {
namespace {

TEST(RandomHex, DigitsOfTheLengthAskedAndNoRepeats) {
    std::set<std::string> seen;
    for (std::size_t digits : {1u, 8u, 15u, 16u, 32u}) {
        Expected<std::string> text = randomHex(digits);
        ASSERT_TRUE(text.ok()) << text.error().message();
        EXPECT_EQ(text.value().size(), digits);
        EXPECT_EQ(text.value().find_first_not_of("0123456789abcdef"), std::string::npos);
        if (digits >= 16) {
            EXPECT_TRUE(seen.insert(text.value()).second) << text.value();
        }
    }
}

}  // namespace
}  // namespace pellowin::win32
