#include "core/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace pellowin {
namespace {

using namespace std::chrono;

TEST(RunLog, LocalTimeCarriesItsOffset) {
    // 2025-03-07 01:00:01 UTC.
    const FileTime instant =
        FileTime::fromSysTime(sys_days(2025y / March / 7) + hours(1) + seconds(1));
    struct Case {
        int offsetMinutes;
        const char* text;
    };
    const Case cases[] = {
        {0, "2025-03-07T01:00:01+00:00"},    {60, "2025-03-07T02:00:01+01:00"},
        {-570, "2025-03-06T15:30:01-09:30"},  // the date moves back
        {825, "2025-03-07T14:45:01+13:45"},  {-60, "2025-03-07T00:00:01-01:00"},
        {-61, "2025-03-06T23:59:01-01:01"},
    };
    for (const Case& c : cases) EXPECT_EQ(isoLocalTime(instant, c.offsetMinutes), c.text);
    // Sub-second ticks are cut, not rounded up into the next second; leap day and year end.
    EXPECT_EQ(isoLocalTime(
                  FileTime::fromSysTime(sys_days(2024y / February / 29)) + FileTicks(9'999'999), 0),
              "2024-02-29T00:00:00+00:00");
    EXPECT_EQ(isoLocalTime(FileTime::fromSysTime(sys_days(2025y / December / 31) + hours(23)), 120),
              "2026-01-01T01:00:00+02:00");
}

TEST(RunLog, EveryLineGetsTheTimeAndProcessId) {
    const std::string time = "2025-03-07T02:00:01+01:00";
    EXPECT_EQ(logLines(time, 304, "1\n"), time + " [304] 1\r\n");
    EXPECT_EQ(logLines(time, 304, "no break"), time + " [304] no break\r\n");
    EXPECT_EQ(logLines(time, 7, ""), time + " [7] \r\n");
    EXPECT_EQ(logLines(time, 7, "\n"), time + " [7] \r\n");
    // pg_dump's output: several lines, CR LF or LF, an empty one inside.
    EXPECT_EQ(logLines(time, 7, "exit status 1: a\r\n\tb\n\nc\r\n"),
              time + " [7] exit status 1: a\r\n" + time + " [7] \tb\r\n" + time + " [7] \r\n" +
                  time + " [7] c\r\n");
}

TEST(RunLog, RedactionRemovesEveryOccurrence) {
    EXPECT_EQ(redact("password s3cr3t and s3cr3ts3cr3t", "s3cr3t"),
              "password <PGPASSWORD> and <PGPASSWORD><PGPASSWORD>");
    EXPECT_EQ(redact("nothing here", "s3cr3t"), "nothing here");
    EXPECT_EQ(redact("empty secret", ""), "empty secret");
    EXPECT_EQ(redact("s3cr3t", "s3cr3t"), "<PGPASSWORD>");
}

TEST(RunLog, BlockLines) {
    EXPECT_EQ(
        runStartedText({"2025-03-07T02:00:01+01:00", 304, "VM\\backup", "16.15.0.0", "16.15"}),
        "run started 2025-03-07T02:00:01+01:00, process 304, account VM\\backup, "
        "pellowin-backup 16.15.0.0 with PostgreSQL 16.15");
    EXPECT_EQ(settingsText({"localhost", "quenlor", "D:\\Backups", "quenlor", 1, 30}),
              "settings: host localhost, database quenlor, backup folder D:\\Backups, backup name "
              "quenlor, schemas excluded pictures, links, days kept 30");
    EXPECT_EQ(settingsText({"h", "d", "f", "n", 0, 0}),
              "settings: host h, database d, backup folder f, backup name n, schemas excluded "
              "none, days kept all (no pruning)");
    EXPECT_EQ(archiveText({"D:\\b\\q.backup", 2680406, 1299, "4e96"}),
              "archive D:\\b\\q.backup: 2680406 bytes, pg_dump took 1.299 s, SHA-256 4e96");
    EXPECT_EQ(durationText(0), "0.000 s");
    EXPECT_EQ(durationText(61005), "61.005 s");
    EXPECT_EQ(runEndedText("T", 0, 1), "run ended T, result 0, exit status 1");
}

TEST(RunLog, LongInsertsKeepHeadAndTail) {
    EXPECT_EQ(cappedInsert("short", 10), "short");
    const std::string long_text = std::string(100, 'a') + std::string(100, 'b');
    const std::string capped = cappedInsert(long_text, 40);
    EXPECT_EQ(capped.substr(0, 20), std::string(20, 'a'));
    EXPECT_EQ(capped.substr(capped.size() - 20), std::string(20, 'b'));
    EXPECT_NE(capped.find("160 bytes left out"), std::string::npos) << capped;
    // Never a cut inside a UTF-8 sequence: "ä" is two bytes.
    std::string umlauts;
    for (int i = 0; i < 50; ++i) umlauts += "\xC3\xA4";
    const std::string cut = cappedInsert(umlauts, 21);
    EXPECT_EQ(cut.substr(0, 10), umlauts.substr(0, 10));
    EXPECT_EQ(cut.substr(cut.size() - 10), umlauts.substr(0, 10));
}

}  // namespace
}  // namespace pellowin
