/*
 * Checks which bundled PostgreSQL client set is used for a server, given the server's numeric
 * version. A choice holds either a release or a refusal with a message, and callers must look
 * before they use the pointer. The same function also accepts a list of sets, which lets the rules
 * be tried on combinations this build does not carry.
 */
#include "core/release_choice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellowin {
namespace {

// Adding or dropping a carried set changes this test, the rows below and the message that names
// 18.6. The list is expected in ascending order of major.
TEST(ReleaseChoice, TheBuildCarriesSixteenToEighteenWithSixteenAsDefault) {
    std::vector<int> majors;
    for (const CarriedRelease& release : carriedReleases()) majors.push_back(release.major);
    EXPECT_EQ((std::vector<int>{16, 17, 18}), majors);
    EXPECT_EQ(16, defaultRelease().major);
    EXPECT_EQ(18, newestRelease().major);
    // The newest set lies in the tool folder itself, the older ones below it.
    EXPECT_STREQ("", newestRelease().folder);
    EXPECT_STREQ("16", defaultRelease().folder);
}

TEST(ReleaseChoice, ServersGetTheirOwnReleaseOrTheOldestNewerOne) {
    struct Row {
        int serverVersion;
        int major;
    };
    // The major is the version divided by 10000, so 170011 gives 17 and 189999 still gives 18.
    // Servers older than 16 take set 16, since a newer pg_dump can read an older server but not
    // the reverse.
    const std::vector<Row> rows = {
        {140013, 16},
        {150018, 16},
        {160000, 16},
        {160015, 16},
        {170000, 17},
        {170011, 17},
        {180006, 18},
        {189999, 18},
        // Before 10: older than every set, dumped by the oldest.
        {90624, 16},
        // Not asked (server down, password refused): the default set.
        {0, 16},
        {-1, 16},
    };
    for (const Row& row : rows) {
        ReleaseChoice choice = chooseRelease(row.serverVersion);
        // ASSERT ends the test here on null, before the release is dereferenced below.
        ASSERT_NE(nullptr, choice.release) << row.serverVersion;
        EXPECT_TRUE(choice.refused.ok()) << row.serverVersion;
        EXPECT_EQ(row.major, choice.release->major) << row.serverVersion;
    }
}

// Even 190000, the first number of the next major, is refused: falling back to set 18 would only
// fail later in pg_dump.
TEST(ReleaseChoice, ANewerServerIsRefusedNamingItsVersionAndTheNewestSet) {
    for (const int serverVersion : {190000, 190002, 200001}) {
        ReleaseChoice choice = chooseRelease(serverVersion);
        EXPECT_EQ(nullptr, choice.release) << serverVersion;
        ASSERT_TRUE(choice.refused.failed()) << serverVersion;
        EXPECT_EQ("the server runs PostgreSQL " + serverVersionText(serverVersion) +
                      ", newer than PostgreSQL 18.6, the newest release this program carries; "
                      "pg_dump 18.6 cannot back it up",
                  choice.refused.message());
    }
}

TEST(ReleaseChoice, OtherCarriedSets) {
    const CarriedRelease carried[] = {{17, "17.1", "17"}, {19, "19.2", ""}};
    // The default major is not among them: the oldest stands in.
    EXPECT_EQ(17, chooseRelease(0, carried).release->major);
    // Major 18 has no set of its own here, so the oldest newer one, 19, is taken and not the
    // closer-looking 17.
    EXPECT_EQ(19, chooseRelease(180003, carried).release->major);
    EXPECT_NE(std::string::npos,
              chooseRelease(200000, carried).refused.message().find("newer than PostgreSQL 19.2"));
    // With no sets at all the result is a refusal, not a null release without a reason.
    EXPECT_TRUE(chooseRelease(170000, {}).refused.failed());
}

// From 10 on a version has two parts, 180006 being 18 and 6; before that it has three, 90624 being
// 9, 6 and 24. Zero means the version was not learned.
TEST(ReleaseChoice, VersionTextsAndTheLogNote) {
    EXPECT_EQ("18.6", serverVersionText(180006));
    EXPECT_EQ("14.0", serverVersionText(140000));
    EXPECT_EQ("9.6.24", serverVersionText(90624));
    EXPECT_EQ("unknown", serverVersionText(0));
    EXPECT_EQ("server 17.2: pg_dump 17.11",
              releaseChoiceNote(170002, *chooseRelease(170002).release));
    EXPECT_EQ("server unknown: pg_dump 16.15", releaseChoiceNote(0, *chooseRelease(0).release));
}

}  // namespace
}  // namespace pellowin
