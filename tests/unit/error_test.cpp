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

// A caller tells failures apart by their kind, which travels with the failure
// and never with a success.
TEST(Error, KindTravelsWithTheFailure) {
    EXPECT_EQ(Error("x").kind(), ErrorKind::other);
    const Error timedOut("lock x: another run has held it for 6 h", ErrorKind::timedOut);
    const Expected<int> carried(timedOut);
    EXPECT_EQ(carried.error().kind(), ErrorKind::timedOut);
    const Error marked = timedOut.as(ErrorKind::folder);
    EXPECT_EQ(marked.kind(), ErrorKind::folder);
    EXPECT_EQ(marked.message(), timedOut.message());
    EXPECT_TRUE(Error().as(ErrorKind::folder).ok());
}

}  // namespace pellowin
