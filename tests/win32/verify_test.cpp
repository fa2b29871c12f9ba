#include "verify.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "backup.h"
#include "core/backup_plan.h"
#include "core/text.h"
#include "core/winpath.h"
#include "testing.h"
#include "win32/fs.h"
#include "win32/sha256.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using testing::ScopedVariable;
using testing::StdoutToFile;

// Bytes that look like nothing in particular, with every byte value.
std::string archiveBytes() {
    std::string bytes = "PGDMP";
    for (int i = 0; i < 300000; ++i) bytes.push_back(static_cast<char>((i * 131 + i / 7) & 0xff));
    return bytes;
}

void copyHelper(const std::string& helper, const std::string& to) {
    ASSERT_TRUE(CopyFileW(win32::widen(joinPath({testing::helpersFolder(), helper})).c_str(),
                          win32::widen(to).c_str(), TRUE));
}

// A file `path` with `content`, held as the backup job holds a finished dump.
win32::UniqueHandle heldFile(const std::string& path, const std::string& content) {
    testing::writeTextFile(path, content);
    Expected<win32::UniqueHandle> held = win32::openFinishedFile(path);
    EXPECT_TRUE(held.ok()) << held.error().message();
    return held.ok() ? std::move(held).value() : win32::UniqueHandle();
}

TEST(VerifyArchive, AcceptedArchiveGivesItsDigestCommandLineAndTime) {
    // child.exe as pg_restore: started with options, it does what PELLOWIN_STAND_IN says.
    const std::string scratch = testing::scratchFolder("VerifyAccepted");
    const std::string program = joinPath({scratch, "pg_restore.exe"});
    copyHelper("child.exe", program);
    const std::string archive = joinPath({scratch, "night.b~42"});
    const std::string content = archiveBytes();
    const win32::UniqueHandle held = heldFile(archive, content);

    ScopedVariable standIn("PELLOWIN_STAND_IN", "exit 0");
    Expected<ArchiveVerification> verified = verifyArchive(program, archive, held.get());

    ASSERT_TRUE(verified.ok()) << verified.error().message();
    EXPECT_EQ(verified.value().sha256, win32::sha256Hex(content).value());
    EXPECT_EQ(verified.value().size, content.size());
    EXPECT_EQ(verified.value().commandLine, "[" + program + " -f NUL -- " + archive + "]");
    EXPECT_GE(verified.value().duration.count(), 0);
}

TEST(VerifyArchive, RefusalsAndProgramsThatCannotStart) {
    const std::string scratch = testing::scratchFolder("VerifyRefused");
    const std::string archive = joinPath({scratch, "night.b~42"});
    const win32::UniqueHandle held = heldFile(archive, archiveBytes());
    const std::string refusing = joinPath({scratch, "pg_restore.exe"});
    copyHelper("child.exe", refusing);
    const std::string notAProgram = joinPath({scratch, "text", "pg_restore.exe"});
    testing::makeFolder(joinPath({scratch, "text"}));
    testing::writeTextFile(notAProgram, "not a program");
    const std::string missing = joinPath({scratch, "missing", "pg_restore.exe"});

    // child.exe's "stderr" mode writes its text and exits with 3.
    ScopedVariable standIn("PELLOWIN_STAND_IN", "stderr pg_restore:-error:-end-of-file");
    Expected<ArchiveVerification> refused = verifyArchive(refusing, archive, held.get());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "verify " + archive + ": exit status 3: pg_restore:-error:-end-of-file");

    Expected<ArchiveVerification> absent = verifyArchive(missing, archive, held.get());
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().message(),
              "cannot start " + quote(missing) + ": file does not exist: ");

    Expected<ArchiveVerification> unstartable = verifyArchive(notAProgram, archive, held.get());
    ASSERT_FALSE(unstartable.ok());
    const std::string prefix = "cannot start " + notAProgram + ": ";
    const std::string message = unstartable.error().message();
    EXPECT_EQ(message.substr(0, prefix.size()), prefix);
    EXPECT_GT(message.size(), prefix.size() + 2) << "the system's message";
    EXPECT_EQ(message.substr(message.size() - 2), ": ");
}

TEST(FinishedFile, HeldAgainstWritersAndPublishedWhileHeld) {
    const std::string scratch = testing::scratchFolder("FinishedFile");
    const std::string partial = joinPath({scratch, "night.b~42"});
    const std::string target = joinPath({scratch, "night.backup"});
    testing::writeTextFile(target, "the earlier archive");
    const std::wstring widePartial = win32::widen(partial);

    {
        // A writer that still has the file open keeps it from being held.
        testing::writeTextFile(partial, "still being written");
        const win32::UniqueHandle writer(
            CreateFileW(widePartial.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(writer.valid());
        Expected<win32::UniqueHandle> refused = win32::openFinishedFile(partial);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().message().substr(0, 6 + partial.size()), "open " + partial + ":");
    }

    win32::UniqueHandle held = heldFile(partial, "the verified dump");
    // While held, others may read it (sharing writing, as pg_restore opens
    // its input) but not write it.
    const win32::UniqueHandle reader(CreateFileW(
        widePartial.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_TRUE(reader.valid());
    const win32::UniqueHandle writer(CreateFileW(
        widePartial.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    EXPECT_FALSE(writer.valid());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    Error published = win32::replaceHeldFile(held.get(), partial, target);
    ASSERT_TRUE(published.ok()) << published.message();
    held.reset();
    EXPECT_EQ(testing::readTextFile(target), "the verified dump");
    EXPECT_FALSE(testing::exists(partial));
}

// The backup job with child.exe as pg_dump, writing `archive` where pg_dump
// would; pg_restore is what the test puts beside it.
class MakeBackupVerification : public ::testing::Test {
protected:
    void prepare(const std::string& name) {
        scratch_ = testing::scratchFolder(name);
        temp_ = joinPath({scratch_, "temp"});
        tools_ = joinPath({temp_, "backup_x86"});
        ASSERT_TRUE(win32::makeDirs(tools_).ok());
        copyHelper("child.exe", joinPath({tools_, kPgDumpProgram}));
        out_ = joinPath({scratch_, "out"});
        testing::makeFolder(out_);
        handed_ = joinPath({scratch_, "handed.backup"});
        testing::writeTextFile(handed_, archiveBytes());
        target_ = joinPath({out_, "night.backup"});
        testing::writeTextFile(target_, "the earlier archive");
    }

    BackupResult run(std::string& printed) {
        ScopedVariable tempVariable("TEMP", temp_);
        ScopedVariable standIn("PELLOWIN_STAND_IN", "archive " + handed_);
        StdoutToFile captured(joinPath({scratch_, "stdout.txt"}));
        BackupResult result = makeBackup("quenlor", "localhost", out_, "night.backup", 0, 1);
        printed = captured.text();
        return result;
    }

    std::string scratch_, temp_, tools_, out_, handed_, target_;
};

TEST_F(MakeBackupVerification, AcceptedDumpIsPublishedWithTheDigestOfWhatWasRead) {
    prepare("MakeBackupVerified");
    // child.exe as pg_restore too: the same "archive" mode copies into -f NUL and exits with 0.
    copyHelper("child.exe", joinPath({tools_, kPgRestoreProgram}));
    std::string printed;
    const BackupResult result = run(printed);
    EXPECT_EQ(result.result, 1);
    EXPECT_EQ(printed, "");
    EXPECT_EQ(testing::readTextFile(target_), archiveBytes());
    ASSERT_TRUE(result.verification.has_value());
    EXPECT_EQ(result.verification->sha256, win32::sha256Hex(archiveBytes()).value());
    EXPECT_EQ(result.verification->size, archiveBytes().size());
    const std::string partial = partialFileName(target_, GetCurrentProcessId());
    std::string shown = "[";  // appended, not "[" + ...: GCC 12 warns falsely of an overlap
    shown += toolProgramPath(temp_, kPgRestoreProgram) + " -f NUL -- " + partial + "]";
    EXPECT_EQ(result.verification->commandLine, shown);
}

TEST_F(MakeBackupVerification, PgRestoreThatCannotStartFailsTheBackup) {
    prepare("MakeBackupNoPgRestore");
    std::string printed;
    const BackupResult result = run(printed);
    EXPECT_EQ(result.result, 0);
    EXPECT_FALSE(result.verification.has_value());
    EXPECT_EQ(printed, "cannot start " + quote(toolProgramPath(temp_, kPgRestoreProgram)) +
                           ": file does not exist: \n");
    // The earlier archive stays; the unverified dump is gone.
    EXPECT_EQ(testing::readTextFile(target_), "the earlier archive");
    EXPECT_FALSE(testing::exists(partialFileName(target_, GetCurrentProcessId())));
}

}  // namespace
}  // namespace pellowin
