#include "verify.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <vector>

#include "backup.h"
#include "core/backup_plan.h"
#include "core/text.h"
#include "core/winpath.h"
#include "run_record.h"
#include "testhelp.h"
#include "win32/fs.h"
#include "win32/held_file.h"
#include "win32/process.h"
#include "win32/sha256.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using testhelp::ScopedVariable;
using testhelp::StdoutToFile;

// Bytes that look like nothing in particular, with every byte value.
std::string archiveBytes() {
    std::string bytes = "PGDMP";
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
    return bytes;
}

void copyHelper(const std::string& helper, const std::string& to) {
    ASSERT_TRUE(CopyFileW(win32::widen(joinPath({testhelp::helpersFolder(), helper})).c_str(),
                          win32::widen(to).c_str(), TRUE));
}

TEST(VerifyArchive, AcceptedArchiveGivesItsDigestCommandLineAndTime) {
    // child.exe as pg_restore: started with options, it does what PELLOWIN_STAND_IN says.
    const std::string scratch = testhelp::scratchFolder("VerifyAccepted");
    const std::string program = joinPath({scratch, "pg_restore.exe"});
    copyHelper("child.exe", program);
    const std::string archive = joinPath({scratch, "night.b~42"});
    const std::string content = archiveBytes();
    const win32::HeldFile held = testhelp::heldPartialWith(archive, content);

    ScopedVariable standIn("PELLOWIN_STAND_IN", "exit 0");
    Expected<ArchiveVerification> verified = verifyArchive(program, archive, held.handle(), {});

    ASSERT_TRUE(verified.ok()) << verified.error().message();
    EXPECT_EQ(verified.value().sha256, testhelp::sha256Hex(content).value());
    EXPECT_EQ(verified.value().size, content.size());
    EXPECT_EQ(verified.value().commandLine, "[" + program + " -f NUL -- " + archive + "]");
    EXPECT_GE(verified.value().duration.count(), 0);
}

TEST(VerifyArchive, RefusalsAndProgramsThatCannotStart) {
    const std::string scratch = testhelp::scratchFolder("VerifyRefused");
    const std::string archive = joinPath({scratch, "night.b~42"});
    const win32::HeldFile held = testhelp::heldPartialWith(archive, archiveBytes());
    const std::string refusing = joinPath({scratch, "pg_restore.exe"});
    copyHelper("child.exe", refusing);
    const std::string notAProgram = joinPath({scratch, "text", "pg_restore.exe"});
    testhelp::makeFolder(joinPath({scratch, "text"}));
    testhelp::writeTextFile(notAProgram, "not a program");
    const std::string missing = joinPath({scratch, "missing", "pg_restore.exe"});

    // child.exe's "stderr" mode writes its text and exits with 3.
    ScopedVariable standIn("PELLOWIN_STAND_IN", "stderr pg_restore:-error:-end-of-file");
    Expected<ArchiveVerification> refused = verifyArchive(refusing, archive, held.handle(), {});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "verify " + archive + ": exit status 3: pg_restore:-error:-end-of-file");

    Expected<ArchiveVerification> absent = verifyArchive(missing, archive, held.handle(), {});
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message(),
              "cannot start " + quote(missing) + ": file does not exist: ");

    Expected<ArchiveVerification> unstartable =
        verifyArchive(notAProgram, archive, held.handle(), {});
    ASSERT_FALSE(unstartable.ok());
    const std::string prefix = "cannot start " + notAProgram + ": ";
    const std::string message = unstartable.error().message();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size() + 2) << "the system's message";
    EXPECT_EQ(message.substr(message.size() - 2), ": ");
}

// The backup job with child.exe as pg_dump, writing `archive` where pg_dump
// would; pg_restore is what the test puts beside it.
class MakeBackupVerification : public ::testing::Test {
protected:
    void prepare(const std::string& name) {
        scratch_ = testhelp::scratchFolder(name);
        temp_ = joinPath({scratch_, "temp"});
        tools_ = joinPath({temp_, "backup_x86"});
        ASSERT_TRUE(win32::makeDirs(tools_).ok());
        copyHelper("child.exe", joinPath({tools_, kPgDumpProgram}));
        out_ = joinPath({scratch_, "out"});
        testhelp::makeFolder(out_);
        handed_ = joinPath({scratch_, "handed.backup"});
        testhelp::writeTextFile(handed_, archiveBytes());
        target_ = joinPath({out_, "night.backup"});
        testhelp::writeTextFile(target_, "the earlier archive");
    }

    std::optional<ArchiveVerification> run(std::string& printed) {
        ScopedVariable tempVariable("TEMP", temp_);
        ScopedVariable standIn("PELLOWIN_STAND_IN", "archive " + handed_);
        StdoutToFile captured(joinPath({scratch_, "stdout.txt"}));
        // A record that was never started keeps no log: only standard output.
        RunRecord record;
        Settings settings;
        settings.backupFolder = out_;
        settings.backupName = "night.backup";
        std::optional<ArchiveVerification> result = makeBackup(ClientSet(tools_), settings, record);
        printed = captured.text();
        // The echoed pg_dump command line first; what follows is the test's.
        const std::string echo = "[" + ClientSet(tools_).program(kPgDumpProgram) + " ";
        EXPECT_EQ(printed.substr(0, echo.size()), echo);
        printed.erase(0, printed.find('\n') + 1);
        return result;
    }

    std::string scratch_, temp_, tools_, out_, handed_, target_;
};

TEST_F(MakeBackupVerification, AcceptedDumpIsPublishedWithTheDigestOfWhatWasRead) {
    prepare("MakeBackupVerified");
    // child.exe as pg_restore too: the same "archive" mode copies into -f NUL and exits with 0.
    copyHelper("child.exe", joinPath({tools_, kPgRestoreProgram}));
    std::string printed;
    const std::optional<ArchiveVerification> result = run(printed);
    EXPECT_TRUE(result.has_value());
    // No pg_dumpall in this tool folder: the globals file fails alone, and the
    // archive is published all the same.
    EXPECT_EQ(printed, "cannot write the globals file " + joinPath({out_, "night.globals.sql"}) +
                           ": " +
                           win32::cannotStart(quote(ClientSet(tools_).program("pg_dumpall.exe"))) +
                           "file does not exist\n");
    EXPECT_EQ(testhelp::readTextFile(target_), archiveBytes());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->sha256, testhelp::sha256Hex(archiveBytes()).value());
    EXPECT_EQ(result->size, archiveBytes().size());
    // pg_restore read this run's partial file, by its full path.
    std::string shown = "[";  // appended, not "[" + ...: GCC 12 warns falsely of an overlap
    shown += ClientSet(tools_).pgRestore() + " -f NUL -- " + out_ + "\\";
    const std::string& commandLine = result->commandLine;
    ASSERT_EQ(commandLine.substr(0, shown.size()), shown);
    ASSERT_EQ(commandLine.back(), ']');
    EXPECT_TRUE(
        isPartialFileName(commandLine.substr(shown.size(), commandLine.size() - shown.size() - 1)))
        << commandLine;
    EXPECT_EQ(testhelp::listFolder(out_), std::vector<std::string>{"night.backup"});
}

TEST_F(MakeBackupVerification, PgRestoreThatCannotStartFailsTheBackup) {
    prepare("MakeBackupNoPgRestore");
    std::string printed;
    const std::optional<ArchiveVerification> result = run(printed);
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(printed,
              "cannot start " + quote(ClientSet(tools_).pgRestore()) + ": file does not exist: \n");
    // The earlier archive stays; the unverified dump is gone.
    EXPECT_EQ(testhelp::readTextFile(target_), "the earlier archive");
    EXPECT_EQ(testhelp::listFolder(out_), std::vector<std::string>{"night.backup"});
}

}  // namespace
}  // namespace pellowin
