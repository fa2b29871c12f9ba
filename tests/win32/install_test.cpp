#include "install.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/asset_batch.h"
#include "core/assets.h"
#include "test_payload.h"
#include "testhelp.h"
#include "win32/clock.h"
#include "win32/filetime.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/security.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

std::vector<std::string> installedNames() {
    std::vector<std::string> names;
    for (const testpayload::File& file : testpayload::installedFiles())
        names.emplace_back(file.fileName);
    std::sort(names.begin(), names.end());
    return names;
}

class Install : public ::testing::Test {
protected:
    void SetUp() override { root_ = testhelp::scratchFolderBeyondAscii(); }
    // Everything the test installed can be removed once it has let go.
    void TearDown() override {
        if (!HasFailure()) {
            EXPECT_TRUE(win32::removeTree(root_).ok());
        }
    }

    // Exactly the payload's files, with their contents and the catalogue's times.
    void expectToolFolder(const std::string& folder, FileTime runStart) {
        EXPECT_EQ(testhelp::listFolder(folder), installedNames());
        const bool creationTimeKept = testhelp::keepsCreationTime(root_);
        for (const testpayload::File& file : testpayload::installedFiles()) {
            const std::string path = folder + "\\" + std::string(file.fileName);
            // Times first: reading the file may move its access time.
            const testhelp::FileTimes times = testhelp::fileTimes(path);
            const FileTime catalogued = FileTime::fromSysTime(sys_seconds(seconds(file.modTime)));
            EXPECT_EQ(times.modification, catalogued) << path;
            EXPECT_EQ(times.access, catalogued) << path;
            // The creation time is the system's, from the run.
            if (creationTimeKept) {
                EXPECT_GE(times.creation, runStart - seconds(10)) << path;
            }
            EXPECT_EQ(testhelp::readTextFile(path), testpayload::contentOf(file.fileName)) << path;
        }
    }

    std::string root_;
};

TEST_F(Install, RestoreAssetsWritesTheFolder) {
    const FileTime start = win32::now();
    Error restored = assets::RestoreAssets(root_, "backup_x86");
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_EQ(testhelp::listFolder(root_), std::vector<std::string>{"backup_x86"});
    expectToolFolder(root_ + "\\backup_x86", start);
}

TEST_F(Install, InstallFilesReplacesWhateverWasThere) {
    const std::string tool = root_ + "\\backup_x86";
    ASSERT_TRUE(win32::makeDirs(tool + "\\sub\\deeper").ok());
    testhelp::writeTextFile(tool + "\\stray.txt", "stray");
    testhelp::writeTextFile(tool + "\\read-only.txt", "stray", true);
    testhelp::writeTextFile(tool + "\\hello.txt", "an older hello, read-only", true);
    testhelp::writeTextFile(tool + "\\sub\\deeper\\file.dll", "deep", true);
    ASSERT_TRUE(SetFileAttributesW(win32::widen(tool + "\\sub").c_str(), FILE_ATTRIBUTE_READONLY));
    testhelp::writeTextFile(root_ + "\\beside.txt", "not ours");

    const FileTime start = win32::now();
    InstalledTools tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ready()) << tools.failure().message();
    expectToolFolder(tool, start);
    EXPECT_EQ(testhelp::readTextFile(root_ + "\\beside.txt"), "not ours");
}

TEST_F(Install, InstallFilesOverAPlainFile) {
    testhelp::writeTextFile(root_ + "\\backup_x86", "a file where the folder goes", true);
    InstalledTools tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ready()) << tools.failure().message();
    EXPECT_EQ(testhelp::listFolder(root_ + "\\backup_x86"), installedNames());
}

TEST_F(Install, InstallFilesMakesAMissingTempFolderWithParents) {
    InstalledTools tools = installFiles(root_ + "\\not\\there\\yet\\");
    ASSERT_TRUE(tools.ready()) << tools.failure().message();
    EXPECT_EQ(testhelp::listFolder(root_ + "\\not\\there\\yet"),
              std::vector<std::string>{"backup_x86"});
    EXPECT_EQ(testhelp::listFolder(root_ + "\\not\\there\\yet\\backup_x86"), installedNames());
}

// Who may change an entry: the trustees of allowed entries with any right to
// write, add, delete or change security.
std::set<std::string> writers(const testhelp::SecurityReadBack& security) {
    constexpr std::uint32_t kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                        FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                        WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    std::set<std::string> sids;
    for (const testhelp::AccessEntry& entry : security.entries) {
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE && (entry.mask & kChanging) != 0)
            sids.insert(entry.sid);
    }
    return sids;
}

// The folder is the run's own: owner this account, and an access list of
// three entries that nothing from the temp folder is mixed into.
TEST_F(Install, TheToolFolderGrantsAccessOnlyToThisAccountSystemAndAdministrators) {
    Expected<std::string> user = win32::currentUserSid();
    ASSERT_TRUE(user.ok()) << user.error().message();
    const std::uint8_t inheritedByContents = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    const std::vector<testhelp::AccessEntry> expected{
        {user.value(), FILE_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, inheritedByContents},
        {"S-1-5-18", FILE_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, inheritedByContents},
        {"S-1-5-32-544", FILE_ALL_ACCESS, ACCESS_ALLOWED_ACE_TYPE, inheritedByContents}};
    // What the folder is given.
    Expected<win32::PrivateSecurity> given = win32::PrivateSecurity::forFolder();
    ASSERT_TRUE(given.ok()) << given.error().message();
    const testhelp::SecurityReadBack descriptor =
        testhelp::descriptorSecurity(given.value().descriptor());
    EXPECT_EQ(descriptor.owner, user.value());
    EXPECT_TRUE(descriptor.daclProtected);
    EXPECT_EQ(descriptor.entries, expected);

    // What the system keeps.
    InstalledTools tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ready()) << tools.failure().message();
    const testhelp::SecurityReadBack folder = testhelp::fileSecurity(root_ + "\\backup_x86");
    EXPECT_EQ(folder.owner, user.value());
    const std::set<std::string> trusted{user.value(), "S-1-5-18", "S-1-5-32-544"};
    if (folder.daclProtected) {
        EXPECT_EQ(folder.entries, expected);
    } else {
        // Wine without extended attributes keeps only what Unix permission
        // bits can say: then at least no one else may change anything.
        const std::set<std::string> folderWriters = writers(folder);
        EXPECT_TRUE(std::includes(trusted.begin(), trusted.end(), folderWriters.begin(),
                                  folderWriters.end()));
    }
    for (const testpayload::File& file : testpayload::installedFiles()) {
        const std::string path = root_ + "\\backup_x86\\" + std::string(file.fileName);
        const std::set<std::string> fileWriters = writers(testhelp::fileSecurity(path));
        EXPECT_TRUE(
            std::includes(trusted.begin(), trusted.end(), fileWriters.begin(), fileWriters.end()))
            << path;
    }
}

// Until the tools are let go, no one can write, rename or delete an installed
// file or rename the folder; the loader can still map them.
TEST_F(Install, InstalledFilesStayAsCheckedWhileHeld) {
    const std::string tool = root_ + "\\backup_x86";
    const std::wstring file = win32::widen(tool + "\\lib_test-1.2.dll");
    {
        InstalledTools tools = installFiles(root_ + "\\");
        ASSERT_TRUE(tools.ready()) << tools.failure().message();
        win32::UniqueHandle writer(CreateFileW(
            file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
            nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_FALSE(writer.valid());
        EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
        EXPECT_FALSE(DeleteFileW(file.c_str()));
        EXPECT_FALSE(MoveFileExW(file.c_str(), win32::widen(root_ + "\\moved.dll").c_str(), 0));
        EXPECT_FALSE(
            MoveFileExW(win32::widen(tool).c_str(), win32::widen(root_ + "\\moved").c_str(), 0));
        // As the loader opens an image.
        win32::UniqueHandle loader(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_EXECUTE,
                                               FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(loader.valid()) << GetLastError();
    }
    EXPECT_TRUE(DeleteFileW(file.c_str()));
}

// A file held open in the old folder, whether one the tool writes or one it
// never writes (a DLL pg_dump would look for beside itself): the folder cannot
// be removed completely, so nothing is installed and the failure says why.
TEST_F(Install, AFileHeldInTheOldFolderFailsTheInstallation) {
    for (const char* name : {"hello.txt", "VCRUNTIME140.dll"}) {
        SCOPED_TRACE(name);
        const std::string held = root_ + "\\backup_x86\\" + name;
        ASSERT_TRUE(win32::makeDirs(root_ + "\\backup_x86").ok());
        testhelp::writeTextFile(held, "planted");
        testhelp::writeTextFile(root_ + "\\backup_x86\\other.txt", "planted");
        {
            win32::UniqueHandle holder(CreateFileW(win32::widen(held).c_str(), GENERIC_READ,
                                                   FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                   FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_TRUE(holder.valid());
            InstalledTools tools = installFiles(root_ + "\\");
            EXPECT_FALSE(tools.ready());
            EXPECT_EQ(tools.failure().message(),
                      "remove " + held + ": " + win32::systemMessage(ERROR_SHARING_VIOLATION));
            EXPECT_EQ(testhelp::readTextFile(held), "planted");
        }
        ASSERT_TRUE(win32::removeTree(root_ + "\\backup_x86").ok());
    }
}

// The folder is held open without delete sharing by someone else: it cannot
// be removed, and it is not written into either.
TEST_F(Install, AnOldFolderThatCannotBeRemovedIsNotUsed) {
    const std::string tool = root_ + "\\backup_x86";
    ASSERT_TRUE(win32::makeDirs(tool).ok());
    win32::UniqueHandle holder(CreateFileW(win32::widen(tool).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    ASSERT_TRUE(holder.valid());
    InstalledTools tools = installFiles(root_ + "\\");
    EXPECT_FALSE(tools.ready());
    EXPECT_EQ(tools.failure().message(),
              "remove " + tool + ": " + win32::systemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(testhelp::listFolder(tool), std::vector<std::string>{});
}

TEST_F(Install, RestoreAssetsOfOneFileWritesJustThatFile) {
    for (const char* name : {"backup_x86/hello.txt", "backup_x86\\lib_test-1.2.dll"}) {
        Error restored = assets::RestoreAssets(root_, name);
        ASSERT_TRUE(restored.ok()) << name << ": " << restored.message();
    }
    EXPECT_EQ(testhelp::listFolder(root_ + "\\backup_x86"),
              (std::vector<std::string>{"hello.txt", "lib_test-1.2.dll"}));
    EXPECT_EQ(testhelp::readTextFile(root_ + "\\backup_x86\\lib_test-1.2.dll"),
              testpayload::contentOf("lib_test-1.2.dll"));
    EXPECT_EQ(testhelp::fileTimes(root_ + "\\backup_x86\\hello.txt").modification.toSysTime(),
              sys_seconds(seconds(1786530292)));
}

TEST_F(Install, AssetErrorsComeBackAsTheyAre) {
    struct Case {
        const char* name;
        std::string message;
    };
    const Case cases[] = {
        {"damaged",
         "Asset damaged\\checksum.bin can't read by error: Read \"damaged/checksum.bin\": gzip: "
         "checksum mismatch"},
        {"backup_x86/nothing.dll", "Asset backup_x86/nothing.dll not found"},
        {"backup_x86/", "Asset backup_x86/ not found"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(assets::RestoreAssets(root_, c.name).message(), c.message) << c.name;
    }
    // Nothing is written for an asset that cannot be read.
    EXPECT_EQ(testhelp::listFolder(root_), std::vector<std::string>{});
}

TEST_F(Install, RestoreAssetsStopsWhereAOneByOneWalkWould) {
    // The files are inflated all at once, but what is written and which error
    // comes back follow the walk: everything before the damaged file is there,
    // nothing after it.
    const std::vector<std::string> walk = assets::AssetFiles("");
    const auto damaged = std::find(walk.begin(), walk.end(), "damaged\\checksum.bin");
    ASSERT_NE(damaged, walk.end());
    EXPECT_EQ(
        assets::RestoreAssets(root_, "").message(),
        "Asset damaged\\checksum.bin can't read by error: Read \"damaged/checksum.bin\": gzip: "
        "checksum mismatch");
    for (auto name = walk.begin(); name != walk.end(); ++name) {
        const std::string path = root_ + "\\" + *name;
        EXPECT_EQ(testhelp::exists(path), name < damaged) << *name;
    }

    // A file that cannot be written before the damaged one in the walk is the
    // error; one after it is never reached.
    const bool heldFirst = damaged != walk.begin();
    const std::string held = root_ + "\\" + (heldFirst ? walk.front() : walk.back());
    ASSERT_TRUE(win32::removeTree(root_).ok());
    ASSERT_TRUE(win32::makeDirs(held.substr(0, held.rfind('\\'))).ok());
    win32::UniqueHandle holder(CreateFileW(win32::widen(held).c_str(), GENERIC_READ | GENERIC_WRITE,
                                           0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                           nullptr));
    ASSERT_TRUE(holder.valid());
    const std::string message = assets::RestoreAssets(root_, "").message();
    if (heldFirst) {
        EXPECT_EQ(message, "open " + held + ": " + win32::systemMessage(ERROR_SHARING_VIOLATION));
    } else {
        EXPECT_EQ(message.substr(0, message.find(':')),
                  "Asset damaged\\checksum.bin can't read by error");
    }
}

TEST_F(Install, DiskFailuresNameOperationAndPath) {
    // A file where a parent folder should be: the parent is the path reported.
    testhelp::writeTextFile(root_ + "\\file", "in the way");
    EXPECT_EQ(assets::RestoreAsset(root_ + "\\file", "backup_x86/hello.txt").message(),
              "mkdir " + root_ + "\\file: " + win32::systemMessage(ERROR_ALREADY_EXISTS));

    // A folder in place of the asset cannot be opened as a file.
    ASSERT_TRUE(win32::makeDirs(root_ + "\\backup_x86\\hello.txt").ok());
    EXPECT_EQ(
        assets::RestoreAsset(root_, "backup_x86\\hello.txt").message(),
        "open " + root_ + "\\backup_x86\\hello.txt: " + win32::systemMessage(ERROR_ACCESS_DENIED));
}

}  // namespace
}  // namespace pellowin
