#include "core/error.h"

#include <gtest/gtest.h>

namespace pellowin {

TEST(Error, OkAndFailed) {
    Error ok;
    EXPECT_TRUE(ok.ok());
    Error bad("open x: denied");
    EXPECT_TRUE(bad.failed());
    EXPECT_EQ(bad.message(), "open x: denied");
    Expected<int> value(3);
    EXPECT_TRUE(value.ok());
    Expected<int> failure(Error("nope"));
    EXPECT_EQ(failure.error().message(), "nope");
}

}  // namespace pellowin
