/*
 * Checks the text of the run log in both directions: how lines are written and how an earlier run
 * that did not finish is read back from them. Each line carries a local time with its offset and a
 * process id, and a run is a block between a start line and an end line with the same id. Since
 * the reader relies on these line starts, text from child programs is escaped and marked before it
 * is written. The wording expected here is therefore also a format: a change to a start, end or
 * report line has to be made in the writer and the reader together.
 */
#include "core/run_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace pellowin {
namespace {

using namespace std::chrono;

// The offset is passed in, so the results do not depend on the time zone of the machine that runs
// the test.
TEST(RunLog, LocalTimeCarriesItsOffset) {
    // 2025-03-07 01:00:01 UTC.
    const FileTime instant =
        FileTime::fromSysTime(sys_days(2025y / March / 7) + hours(1) + seconds(1));
    struct Case {
        int offsetMinutes;
        const char* text;
    };
    // The offset is added to the UTC time and its hours and minutes are written from its absolute
    // value. For -61, 01:00:01 becomes 23:59:01 of the day before, with the suffix -01:01.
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
    // 23:00 plus 120 minutes is 01:00 on the next day, which here carries through month and year.
    EXPECT_EQ(isoLocalTime(FileTime::fromSysTime(sys_days(2025y / December / 31) + hours(23)), 120),
              "2026-01-01T01:00:00+02:00");
}

// A closing line break ends the line it follows and opens no further one, so "1\n" and "1" give
// the same result. Empty text still gives one line with its prefix, and output ends in CR LF
// whatever the input used.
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

// No text makes a line the log's readers would take for another: a CR that
// ends no line, other controls and Unicode's line breaks are escapes.
TEST(RunLog, ToolTextsKeepTheirLinesAndShowOtherControls) {
    const std::string time = "2025-03-07T02:00:01+01:00";
    // The tab is the one control character here that passes unchanged.
    EXPECT_EQ(logLines(time, 7, "a\rb\x1b[2Jc\x7f\td"), time + " [7] a\\rb\\x1b[2Jc\\x7f\td\r\n");
    // The literals are split because a hexadecimal escape takes in all hex digits that follow:
    // without the break, "b" would become part of \xa8. The last two bytes are "ä", which is no
    // control and stays as it is.
    EXPECT_EQ(logLines(time, 7,
                       "a\xe2\x80\xa8"
                       "b\xc2\x85"
                       "c\xc3\xa4"),
              time + " [7] a\\u2028b\\u0085c\xc3\xa4\r\n");
}

// A table named "x" CR LF "1" CR LF "run ended, result 1, exit status 0":
// pg_dump's message about it can make no line that starts like the tool's.
TEST(RunLog, ChildOutputCannotMakeAToolLine) {
    // The line breaks sit inside a quoted table name, so they reach the log as real line ends
    // within one message.
    const std::string forged =
        "pg_dump: error: query failed: table \"x\r\n1\r\nrun ended, result 1, exit status 0\"\r\n"
        "pg_dump: detail: \tsecond line\n";
    // The first line stays unmarked because the caller puts its own words before it, as "exit
    // status 1: " below. Each later line gets "| ", and CR LF becomes LF.
    const std::string text = childOutputText(forged);
    EXPECT_EQ(text,
              "pg_dump: error: query failed: table \"x\n| 1\n| run ended, result 1, exit status "
              "0\"\n| pg_dump: detail: \tsecond line\n");
    const std::string time = "2025-03-07T02:00:01+01:00";
    const std::string lines = logLines(time, 7, "exit status 1: " + text);
    // With the mark in place the prefix is followed by "| run ended", so a search for a line that
    // begins with "run ended" finds nothing.
    EXPECT_EQ(lines.find("] run ended"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("] 1\r\n"), std::string::npos) << lines;
    // childOutputLines marks the first line too, for output that stands on its own with no words
    // of the tool before it.
    EXPECT_EQ(childOutputLines("pg_dump: warning: a\nb\n"), "| pg_dump: warning: a\n| b\n");
    EXPECT_EQ(childOutputText("no line end"), "no line end");
    EXPECT_EQ(childOutputText(""), "");
    // A lone CR inside a line is no line end; nor is a Unicode separator.
    EXPECT_EQ(childOutputText("a\rrun ended\xe2\x80\xa9"
                              "b"),
              "a\\rrun ended\\u2029b");
}

// Instants are compared, not texts. With offset 60 the text says 02:00:01+01:00, and reading it
// back has to take the hour off again to reach 01:00:01 UTC.
TEST(RunLog, ReadsBackItsOwnTimes) {
    const FileTime instant =
        FileTime::fromSysTime(sys_days(2025y / March / 7) + hours(1) + seconds(1));
    for (int offset : {0, 60, -570, 825})
        EXPECT_EQ(parseIsoLocalTime(isoLocalTime(instant, offset)), instant) << offset;
    // Refused are an empty text, a missing offset, a day that February does not have, a space in
    // place of the "T" and the hour 24.
    for (const char* bad : {"", "2025-03-07T02:00:01", "2025-02-30T02:00:01+01:00",
                            "2025-03-07 02:00:01+01:00", "2025-03-07T24:00:01+01:00"})
        EXPECT_FALSE(parseIsoLocalTime(bad).has_value()) << bad;
}

// A run counts as unfinished when its start line has no end line from the same process id and no
// later line reports it. Process ids are reused by the system, so a run is identified by its id
// and start time together.
TEST(RunLog, UnfinishedRunsAreTheBlocksWithoutTheirEnd) {
    const std::string t1 = "2025-03-07T02:00:01+01:00";
    const std::string t2 = "2025-03-08T02:00:01+01:00";
    const std::string t3 = "2025-03-09T02:00:01+01:00";
    const auto line = [](const std::string& time, int pid, const std::string& text) {
        return time + " [" + std::to_string(pid) + "] " + text + "\r\n";
    };
    // A log line without its line end, as a block's last line is given.
    const auto bare = [](const std::string& logLine) {
        // Takes off the two bytes CR LF that the line helper appends.
        return logLine.substr(0, logLine.size() - 2);
    };
    // The start time and id appear twice, in the prefix and in the text. The forged case below has
    // a start text for process 8 behind the prefix of process 9 and must not open a block.
    const auto started = [&](const std::string& time, int pid) {
        return line(time, pid,
                    "run started " + time + ", process " + std::to_string(pid) + ", account A\\b");
    };
    struct Case {
        const char* name;
        std::string log;
        std::vector<std::pair<std::uint32_t, std::string>> unfinished;  // pid, last line
    };
    // In "its id came again" the second start with id 8 closes the first block, so the end line
    // that follows counts for the second run alone. In "another run's lines between" the last line
    // of process 8 is its own start, although process 12 wrote later. A last line cut off by a
    // crash is returned as far as it got.
    const Case cases[] = {
        {"finished", started(t1, 8) + line(t1, 8, "1") + line(t1, 8, "run ended x"), {}},
        {"killed at the end",
         started(t1, 8) + line(t1, 8, "settings: host h") + line(t1, 8, "[pg_dump]"),
         {{8, bare(line(t1, 8, "[pg_dump]"))}}},
        {"torn last line",
         started(t1, 8) + t1 + " [8] pg_dump: dump",
         {{8, t1 + " [8] pg_dump: dump"}}},
        {"its id came again",
         started(t1, 8) + started(t2, 8) + line(t2, 8, "run ended x"),
         {{8, bare(started(t1, 8))}}},
        {"another run's lines between",
         started(t1, 8) + started(t1, 12) + line(t1, 12, "run ended x"),
         {{8, bare(started(t1, 8))}}},
        {"reported already",
         started(t1, 8) + started(t3, 12) +
             line(t3, 12,
                  "the run of process 8 started at " + t1 +
                      " did not finish; its last line was: x") +
             line(t3, 12, "run ended x"),
         {}},
        // A report names its run by id and start: another run of that id is not covered.
        {"another run reported",
         started(t1, 8) + line(t3, 12,
                               "the run of process 8 started at " + t2 +
                                   " did not finish; its last line was: x"),
         {{8, bare(started(t1, 8))}}},
        // Child output cannot start a block or end one.
        {"forged lines",
         started(t1, 8) + line(t1, 8, "| run ended x") +
             line(t1, 9, "run started " + t1 + ", process 8, x"),
         {{8, bare(line(t1, 8, "| run ended x"))}}},
    };
    for (const Case& c : cases) {
        const std::vector<UnfinishedRun> found = unfinishedRuns(c.log);
        std::vector<std::pair<std::uint32_t, std::string>> got;
        for (const UnfinishedRun& run : found) got.emplace_back(run.processId, run.lastLine);
        // The settings line is left out of this comparison and checked separately below.
        EXPECT_EQ(got, c.unfinished) << c.name;
    }
    // The fields are the process id, the start time, the settings line and the last line. The
    // sentence built from them is the one the "reported already" case recognises; if its wording
    // changed on one side, the same run would be reported again after every start.
    const UnfinishedRun run{8, t1, "settings: host h", t1 + " [8] [pg_dump]"};
    EXPECT_EQ(unfinishedRunText(run), "the run of process 8 started at " + t1 +
                                          " did not finish; its last line was: " + t1 +
                                          " [8] [pg_dump]");
    // The settings line comes back without its time and id, while the last line keeps them.
    EXPECT_EQ(unfinishedRuns(started(t1, 8) + line(t1, 8, "settings: host h"))[0].settingsLine,
              "settings: host h");
}

// A later dbname parameter overrides the database in the path of a URI. When a connection string
// names no database, the whole text stands in, so an event still has something to show.
TEST(RunLog, EventsNameTheDatabase) {
    EXPECT_EQ(taskDatabaseName("quenlor"), "quenlor");
    EXPECT_EQ(taskDatabaseName("host=db01 dbname=quenlor"), "quenlor");
    EXPECT_EQ(taskDatabaseName("postgresql://backupro@db01/quenlor?dbname=other"), "other");
    EXPECT_EQ(taskDatabaseName("host=db01"), "host=db01");
}

TEST(RunLog, BlockLines) {
    EXPECT_EQ(
        runStartedText({"2025-03-07T02:00:01+01:00", 304, "VM\\backup", "16.15.0.0", "16.15"}),
        "run started 2025-03-07T02:00:01+01:00, process 304, account VM\\backup, "
        "pellowin-backup 16.15.0.0 with PostgreSQL 16.15");
    // The backup folder is the full path the run uses, not -backup-path as given.
    const struct {
        // Designated initializers have to follow the order in which Settings declares its fields,
        // so reordering that struct stops these cases from compiling.
        Settings settings;
        const char* line;
    } settingsLines[] = {
        {{.hostname = "localhost",
          .database = "quenlor",
          .backupPath = "backups",
          .backupFolder = "D:\\Backups",
          .backupName = "quenlor",
          .daysToKeepFile = 30,
          .excludeSchemas = 1},
         "settings: host localhost, database quenlor, backup folder D:\\Backups, backup name "
         "quenlor, schemas excluded pictures, links, days kept 30"},
        {{.hostname = "h",
          .database = "d",
          .backupPath = "",
          .backupFolder = "f",
          .backupName = "n",
          .daysToKeepFile = 0,
          .excludeSchemas = 0},
         "settings: host h, database d, backup folder f, backup name n, schemas excluded "
         "none, days kept all (no pruning)"},
    };
    // Zero days to keep means that nothing is pruned, and the line says so in words, since "days
    // kept 0" could be read as the opposite.
    for (const auto& c : settingsLines) EXPECT_EQ(settingsText(c.settings), c.line);
    // The third field is in milliseconds: 1299 is printed as 1.299 s.
    EXPECT_EQ(archiveText({"D:\\b\\q.backup", 2680406, 1299, "4e96"}),
              "archive D:\\b\\q.backup: 2680406 bytes, pg_dump took 1.299 s, SHA-256 4e96");
    EXPECT_EQ(durationText(0), "0.000 s");
    // The remainder is padded to three digits: 61005 gives 61 and 5, written as 61.005. Without
    // the padding it would read as 61.5. Seconds are not turned into minutes.
    EXPECT_EQ(durationText(61005), "61.005 s");
    // Result and exit status are separate values, and their order in the call is easily swapped as
    // both are numbers.
    EXPECT_EQ(runEndedText("T", 0, 1), "run ended T, result 0, exit status 1");
}

// The limit counts the bytes kept from the text, half from each end, and the note about the gap
// comes on top. For 200 bytes and a limit of 40, 20 stay at each end and 160 are left out.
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
    // Half of 21 is 10 bytes, which is five whole letters. A head of 11 bytes would end in the
    // middle of the sixth.
    const std::string cut = cappedInsert(umlauts, 21);
    EXPECT_EQ(cut.substr(0, 10), umlauts.substr(0, 10));
    // The text repeats one letter, so its first ten bytes also serve as the expected tail.
    EXPECT_EQ(cut.substr(cut.size() - 10), umlauts.substr(0, 10));
}

}  // namespace
}  // namespace pellowin
