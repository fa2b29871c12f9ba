#include "install.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/assets.h"
#include "core/backup_plan.h"
#include "core/release_choice.h"
#include "support/files.h"
#include "test_payload.h"
#include "testhelp.h"
#include "win32/clock.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/held_fs.h"
#include "win32/lock.h"
#include "win32/security.h"
#include "win32/syserror.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

using std::chrono::seconds;
using std::chrono::sys_seconds;

// The payload's names, and the lock file's for the kept tool folder.
std::vector<std::string> installedNames(bool withLock = false) {
    std::vector<std::string> names;
    for (const testpayload::File& file : testpayload::installedFiles())
        names.emplace_back(file.fileName);
    if (withLock) names.emplace_back(win32::kLockFileName);
    std::sort(names.begin(), names.end());
    return names;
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

// Whether everyone the access list lets change the entry is this account,
// SYSTEM or Administrators (Wine keeps only what Unix permission bits say),
// and the owner is this account.
bool writersAreTrusted(const testhelp::SecurityReadBack& security) {
    Expected<std::string> user = win32::currentUserSid();
    if (!user.ok()) return false;
    for (const std::string& sid : writers(security)) {
        if (!win32::isTrustedOwner(sid, user.value())) return false;
    }
    return security.owner == user.value();
}

// Everything the test installed can be removed once it has let go.
class Install : public testhelp::ScratchFolderTest {
protected:
    // Exactly the payload's files, with their contents and the catalogue's
    // times, and the lock file.
    void expectToolFolder(const std::string& folder, FileTime runStart) {
        EXPECT_EQ(testhelp::listFolder(folder), installedNames(true));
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
};

// The kept folder, the account's own, is emptied through handles and written
// again: nothing the earlier run or anyone else left stays, and nothing
// beside it is touched.
TEST_F(Install, TheKeptFolderIsEmptiedAndWrittenAgain) {
    const std::string tool = root_ + "\\backup_x86";
    {
        Expected<InstalledTools> first = installFiles(root_ + "\\");
        ASSERT_TRUE(first.ok()) << first.error().message();
        EXPECT_EQ(first.value().folder(), tool);
        EXPECT_EQ(first.value().notice(), "");
    }
    ASSERT_TRUE(win32::makeDirs(tool + "\\sub\\deeper").ok());
    testhelp::writeTextFile(tool + "\\stray.txt", "stray");
    testhelp::writeTextFile(tool + "\\read-only.txt", "stray", true);
    ASSERT_TRUE(DeleteFileW(win32::widen(tool + "\\hello.txt").c_str()));
    testhelp::writeTextFile(tool + "\\hello.txt", "an older hello, read-only", true);
    testhelp::writeTextFile(tool + "\\sub\\deeper\\file.dll", "deep", true);
    ASSERT_TRUE(SetFileAttributesW(win32::widen(tool + "\\sub").c_str(), FILE_ATTRIBUTE_READONLY));
    testhelp::writeTextFile(root_ + "\\beside.txt", "not ours");

    const FileTime start = win32::now();
    Expected<InstalledTools> tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ok()) << tools.error().message();
    EXPECT_EQ(tools.value().folder(), tool);
    EXPECT_EQ(tools.value().notice(), "");
    expectToolFolder(tool, start);
    EXPECT_EQ(testhelp::readTextFile(root_ + "\\beside.txt"), "not ours");
    EXPECT_EQ(testhelp::listFolder(root_), (std::vector<std::string>{"backup_x86", "beside.txt"}));
}

TEST_F(Install, InstallFilesMakesAMissingTempFolderWithParents) {
    Expected<InstalledTools> tools = installFiles(root_ + "\\not\\there\\yet\\");
    ASSERT_TRUE(tools.ok()) << tools.error().message();
    EXPECT_EQ(testhelp::listFolder(root_ + "\\not\\there\\yet"),
              std::vector<std::string>{"backup_x86"});
    EXPECT_EQ(testhelp::listFolder(root_ + "\\not\\there\\yet\\backup_x86"), installedNames(true));
}

// Whatever keeps the kept folder from being used is left exactly as it is:
// the run installs into a private folder of its own beside it, says why, and
// removes that folder when the tools are let go.
TEST_F(Install, AnUnusableToolFolderIsLeftAloneAndTheRunInstallsBesideIt) {
    const std::string tool = root_ + "\\backup_x86";
    const std::string toolText = "the tool folder " + tool + " ";
    struct Case {
        const char* label;
        std::function<void()> plant;
        std::string noticeMiddle;  // the notice's start after toolText
        std::string left;          // a file that must stay as it was
    };
    const std::string held = tool + "\\VCRUNTIME140.dll";
    const std::string lockFile = tool + "\\" + win32::kLockFileName;
    win32::UniqueHandle holder;
    const Case cases[] = {
        // Open to others, and a lock file left there held by someone, who
        // could hold it locked for good: not waited for.
        {"a lock file held in an open folder",
         [&] {
             ASSERT_TRUE(win32::makeDirs(tool).ok());
             testhelp::writeTextFile(held, "planted");
             testhelp::writeTextFile(lockFile, "");
             holder.reset(CreateFileW(win32::widen(lockFile).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
             ASSERT_TRUE(holder.valid());
             OVERLAPPED first{};
             ASSERT_TRUE(LockFileEx(holder.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &first));
         },
         "cannot be emptied (remove " + lockFile + ": " +
             win32::systemMessage(ERROR_SHARING_VIOLATION) + "; owner ",
         held},
        {"a file", [&] { testhelp::writeTextFile(tool, "a file where the folder goes", true); },
         "cannot be used (open " + tool + ": it is not a folder); ", tool},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.plant();
        const std::string before = testhelp::readTextFile(c.left);
        std::string own;
        {
            Expected<InstalledTools> tools = installFiles(root_ + "\\");
            ASSERT_TRUE(tools.ok()) << tools.error().message();
            own = tools.value().folder();
            ASSERT_EQ(own.rfind(tool + ".", 0), 0u) << own;
            const std::string token = own.substr(tool.size() + 1);
            EXPECT_EQ(token.size(), 16u);
            EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
            EXPECT_EQ(tools.value().notice().rfind(toolText + c.noticeMiddle, 0), 0u)
                << tools.value().notice();
            EXPECT_TRUE(tools.value().notice().ends_with("; this run installs into " + own +
                                                         " and removes it at the end"))
                << tools.value().notice();
            expectToolFolder(own, win32::now() - seconds(60));
            EXPECT_EQ(testhelp::readTextFile(c.left), before);
            // As private as the kept folder: this account, SYSTEM and Administrators only.
            EXPECT_TRUE(writersAreTrusted(testhelp::fileSecurity(own))) << own;
            // Locked by this run: no later run's clean-up removes it meanwhile.
            Expected<win32::HeldFolder> again = win32::openHeldFolder(own);
            ASSERT_TRUE(again.ok()) << again.error().message();
            EXPECT_TRUE(win32::isLockTimeout(
                win32::lockFolder(again.value(), std::chrono::milliseconds(0)).error()));
        }
        EXPECT_FALSE(testhelp::exists(own));
        EXPECT_EQ(testhelp::readTextFile(c.left), before);
        holder.reset();
        ASSERT_TRUE(testhelp::removeTree(tool).ok());
    }
    // With nothing in the way the kept folder is used again.
    Expected<InstalledTools> tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ok()) << tools.error().message();
    EXPECT_EQ(tools.value().folder(), tool);
    EXPECT_EQ(tools.value().notice(), "");
}

// What the installation says, line by line.
struct Said {
    std::vector<std::string> informed;
    std::vector<std::string> noted;
    InstallMessages messages() {
        return {.inform = [this](const std::string& line) { informed.push_back(line); },
                .note = [this](const std::string& line) { noted.push_back(line); },
                .newestSetReady = {}};
    }
};

// The newest set's use starts once that set is complete in the folder the run
// installs into, kept or beside, once, and the installation waits for it: what
// it loaded is let go of before the folder is.
TEST_F(Install, TheNewestSetIsHandedOverWhenCompleteAndWaitedFor) {
    const std::string tool = root_ + "\\backup_x86";
    struct Case {
        const char* label;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"the kept folder", [] {}},
        {"beside a file at its name",
         [&] {
             ASSERT_TRUE(testhelp::removeTree(tool).ok());
             testhelp::writeTextFile(tool, "a file where the folder goes", true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.plant();
        std::vector<std::string> folders;
        std::vector<std::string> listed;
        bool finished = false;
        InstallMessages messages;
        messages.newestSetReady = [&](const std::string& folder) {
            folders.push_back(folder);
            listed = testhelp::listFolder(folder);
            Sleep(300);
            finished = true;
        };
        Expected<InstalledTools> tools = installFiles(root_ + "\\", messages);
        ASSERT_TRUE(tools.ok()) << tools.error().message();
        EXPECT_TRUE(finished);
        EXPECT_EQ(folders, std::vector<std::string>{tools.value().folder()});
        EXPECT_EQ(listed, installedNames(true));
    }
}

// The access list is set through a handle that may change it, never by name:
// a handle without WRITE_DAC cannot, the held folder's second handle can, and
// the held handle reads the result back.
TEST_F(Install, TheAccessListIsTakenBackThroughTheHeldHandle) {
    const std::string folder = root_ + "\\open";
    ASSERT_TRUE(win32::makeDirs(folder).ok());
    Expected<std::string> user = win32::currentUserSid();
    ASSERT_TRUE(user.ok()) << user.error().message();
    Expected<win32::HeldFolder> opened = win32::openOrCreatePrivateFolder(folder);
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    const win32::HeldFolder& held = opened.value();
    Expected<win32::Ownership> before = win32::readOwnership(held.handle(), user.value());
    ASSERT_TRUE(before.ok()) << before.error().message();
    ASSERT_TRUE(before.value().ownerTrusted);
    ASSERT_FALSE(before.value().strangers.empty());

    EXPECT_TRUE(win32::setPrivateFolderAccess(held.handle()).failed());
    Expected<win32::UniqueHandle> security = win32::openHeldFolderSecurity(held);
    ASSERT_TRUE(security.ok()) << security.error().message();
    EXPECT_EQ(win32::setPrivateFolderAccess(security.value().get()).message(), "");
    Expected<win32::Ownership> after = win32::readOwnership(held.handle(), user.value());
    ASSERT_TRUE(after.ok()) << after.error().message();
    EXPECT_TRUE(after.value().accountsOwn()) << after.value().strangers.front();
}

// A folder of the account's own that is merely open to others (as mkdir
// leaves it) is taken back, emptied and used, and the run says so once.
TEST_F(Install, AnOpenFolderOfTheAccountsOwnIsTakenBackAndUsed) {
    const std::string tool = root_ + "\\backup_x86";
    ASSERT_TRUE(win32::makeDirs(tool).ok());
    testhelp::writeTextFile(tool + "\\VCRUNTIME140.dll", "planted");
    testhelp::writeTextFile(tool + "\\" + win32::kLockFileName, "made by anyone");
    Said said;
    const FileTime start = win32::now();
    {
        Expected<InstalledTools> tools = installFiles(root_ + "\\", said.messages());
        ASSERT_TRUE(tools.ok()) << tools.error().message();
        EXPECT_EQ(tools.value().folder(), tool);
        EXPECT_EQ(tools.value().notice(), "");
        expectToolFolder(tool, start);
    }
    EXPECT_EQ(testhelp::readTextFile(tool + "\\" + win32::kLockFileName), "");
    ASSERT_EQ(said.informed.size(), 1u);
    EXPECT_EQ(said.informed[0].rfind("the tool folder " + tool + " was open to ", 0), 0u)
        << said.informed[0];
    EXPECT_TRUE(said.informed[0].ends_with(
        "; this run took back its access list (this account, SYSTEM and Administrators only) "
        "and uses it"))
        << said.informed[0];
    EXPECT_TRUE(writersAreTrusted(testhelp::fileSecurity(tool)));
    // Now the account's own: nothing to take back.
    Said again;
    Expected<InstalledTools> next = installFiles(root_ + "\\", again.messages());
    ASSERT_TRUE(next.ok()) << next.error().message();
    EXPECT_EQ(next.value().folder(), tool);
    EXPECT_EQ(again.informed, std::vector<std::string>{});
}

// Folders beside the kept one that killed runs left are removed once no run
// holds their lock; anything else of a similar name is left as it is.
TEST_F(Install, LeftoverFoldersBesideAreRemovedWhenNoRunHoldsThem) {
    const std::string tool = root_ + "\\backup_x86";
    const std::string left = tool + ".0123456789abcdef";
    const std::string inUse = tool + ".fedcba9876543210";
    {
        Expected<win32::HeldFolder> made = win32::createPrivateFolder(left);
        ASSERT_TRUE(made.ok()) << made.error().message();
        Expected<win32::FolderLock> lock =
            win32::lockFolder(made.value(), std::chrono::milliseconds(0));
        ASSERT_TRUE(lock.ok()) << lock.error().message();
    }
    ASSERT_TRUE(win32::makeDirs(left + "\\sub").ok());
    testhelp::writeTextFile(left + "\\pg_dump.exe", "left", true);
    Expected<win32::HeldFolder> running = win32::createPrivateFolder(inUse);
    ASSERT_TRUE(running.ok()) << running.error().message();
    Expected<win32::FolderLock> runningLock =
        win32::lockFolder(running.value(), std::chrono::milliseconds(0));
    ASSERT_TRUE(runningLock.ok()) << runningLock.error().message();
    // Names of other forms, a file of the right form, and a folder that is
    // not the account's own (open to others).
    const std::vector<std::string> others{
        "backup_x86.ABCDEF0123456789",  "backup_x86.0123456789abcde",
        "backup_x86.0123456789abcdef0", "backup_x86.old",
        "backup_x86.aaaaaaaaaaaaaaaa",  "backup_x86.bbbbbbbbbbbbbbbb"};
    for (std::size_t i = 0; i + 2 < others.size(); ++i) {
        Expected<win32::HeldFolder> made = win32::createPrivateFolder(root_ + "\\" + others[i]);
        ASSERT_TRUE(made.ok()) << made.error().message();
    }
    testhelp::writeTextFile(root_ + "\\" + others[4], "a file");
    ASSERT_TRUE(win32::makeDirs(root_ + "\\" + others[5]).ok());

    Said said;
    {
        Expected<InstalledTools> tools = installFiles(root_ + "\\", said.messages());
        ASSERT_TRUE(tools.ok()) << tools.error().message();
        EXPECT_EQ(tools.value().folder(), tool);
    }
    EXPECT_EQ(said.noted, std::vector<std::string>{"removed " + left +
                                                   ", which a run that did not finish left"});
    std::vector<std::string> expected = others;
    expected.push_back("backup_x86");
    expected.push_back("backup_x86.fedcba9876543210");
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> present = testhelp::listFolder(root_);
    std::sort(present.begin(), present.end());
    EXPECT_EQ(present, expected);
    runningLock.value().release();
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
    Expected<InstalledTools> tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ok()) << tools.error().message();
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

// The installed tools hand out each carried set: its programs from its own
// folder, pg_restore always from the tool folder, and every program started in
// the tool folder with libpq's lookups kept inside it.
TEST_F(Install, EachClientSetIsFoundInItsFolderAndStartsInTheToolFolder) {
    using Variables = std::vector<std::pair<std::string, std::string>>;
    const std::string tool = root_ + "\\backup_x86";
    Expected<InstalledTools> tools = installFiles(root_ + "\\");
    ASSERT_TRUE(tools.ok()) << tools.error().message();
    const std::vector<std::pair<int, std::string>> setFolders{
        {16, tool + "\\16"}, {17, tool + "\\17"}, {18, tool}};
    ASSERT_EQ(carriedReleases().size(), setFolders.size());
    for (const auto& [major, folder] : setFolders) {
        SCOPED_TRACE(major);
        const CarriedRelease* release = nullptr;
        for (const CarriedRelease& carried : carriedReleases())
            if (carried.major == major) release = &carried;
        ASSERT_NE(release, nullptr);
        const ClientSet clients = tools.value().clientSet(*release);
        EXPECT_EQ(clients.folder(), folder);
        EXPECT_EQ(clients.program(kPgDumpProgram), folder + "\\pg_dump.exe");
        EXPECT_EQ(clients.pgRestore(), tool + "\\pg_restore.exe");
        const win32::ProcessOptions options = clients.startOptions();
        EXPECT_EQ(options.workingFolder, tool);
        EXPECT_EQ(options.environmentDefaults,
                  (Variables{{"PGLOCALEDIR", tool}, {"PGSYSCONFDIR", tool}}));
        EXPECT_EQ(options.environmentForced, (Variables{{"LC_ALL", "C"}, {"LC_MESSAGES", "C"}}));
    }
}

// A backup folder that every run would empty is refused, however it is
// spelled; folders beside it are not.
TEST_F(Install, ABackupFolderInTheToolFolderIsRefused) {
    const std::string parent = root_ + "\\A long temp name";
    const std::string tool = parent + "\\backup_x86";
    ASSERT_TRUE(win32::makeDirs(parent).ok());
    auto refused = [&](const std::string& backups) {
        return refuseBackupFolderInToolFolder(backups, tool).failed();
    };
    // Before the tool folder exists, and after.
    EXPECT_TRUE(refused(tool));
    EXPECT_TRUE(refused(parent + "\\BACKUP_X86\\"));
    {
        Expected<InstalledTools> tools = installFiles(parent + "\\");
        ASSERT_TRUE(tools.ok()) << tools.error().message();
    }
    std::vector<std::string> same{tool,
                                  tool + "\\",
                                  tool + "\\\\",
                                  parent + "\\.\\Backup_X86",
                                  tool + "\\sub\\deeper",
                                  root_ + "\\x\\..\\A LONG TEMP NAME\\backup_x86"};
    wchar_t shortName[MAX_PATH];
    const DWORD length = GetShortPathNameW(win32::widen(tool).c_str(), shortName, MAX_PATH);
    if (length > 0 && win32::narrow(std::wstring_view(shortName, length)) != tool)
        same.push_back(win32::narrow(std::wstring_view(shortName, length)));
    for (const std::string& backups : same) EXPECT_TRUE(refused(backups)) << backups;
    EXPECT_EQ(refuseBackupFolderInToolFolder(tool + "\\", tool).message(),
              "cannot back up into " + tool + "\\: it is the tool folder " + tool +
                  " or inside it, which every run empties; give another -backup-path");
    for (const std::string& backups :
         {parent, parent + "\\backup_x86.old", parent + "\\backup_x8", root_ + "\\elsewhere"})
        EXPECT_FALSE(refused(backups)) << backups;
}

// Until the tools are let go, no one can write, rename or delete an installed
// file or rename the folder; the loader can still map them.
TEST_F(Install, InstalledFilesStayAsCheckedWhileHeld) {
    const std::string tool = root_ + "\\backup_x86";
    const std::wstring file = win32::widen(tool + "\\lib_test-1.2.dll");
    {
        Expected<InstalledTools> tools = installFiles(root_ + "\\");
        ASSERT_TRUE(tools.ok()) << tools.error().message();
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

}  // namespace
}  // namespace pellowin
