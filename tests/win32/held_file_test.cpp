// The backup job's partial file (held_file): created private and never over
// an existing name, open only as pg_dump and pg_restore open it, sealed once
// the dump ends, published through its handle or left held under its own name.
#include "win32/held_file.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/winpath.h"
#include "support/files.h"
#include "testhelp.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/security.h"
#include "win32/utf16.h"

namespace pellowin {
namespace {

// Paths from a list, one per call, for createPrivateFile.
std::function<Expected<std::string>()> pathsFrom(std::vector<std::string> paths) {
    auto next = std::make_shared<std::size_t>(0);
    return [paths = std::move(paths), next]() -> Expected<std::string> {
        if (*next >= paths.size()) return Error("no more names");
        return paths[(*next)++];
    };
}

// Opens `path` with `access` and `share`; the error code, or 0 when it opened.
DWORD openError(const std::string& path, DWORD access, DWORD share,
                DWORD disposition = OPEN_EXISTING) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), access, share, nullptr,
                                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.valid() ? 0 : GetLastError();
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Writes `bytes` into the existing file `path` as pg_dump writes its -f file:
// for writing, with every share flag.
void writeAsPgDump(const std::string& path, std::string_view bytes) {
    win32::UniqueHandle dump(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, kShareAll,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(dump.valid()) << GetLastError();
    DWORD wrote = 0;
    ASSERT_TRUE(
        WriteFile(dump.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr));
}

// The first bytes of `path` as pg_restore reads its archive: for reading,
// with every share flag.
std::string readAsPgRestore(const std::string& path) {
    win32::UniqueHandle restore(CreateFileW(win32::widen(path).c_str(), GENERIC_READ, kShareAll,
                                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                            nullptr));
    EXPECT_TRUE(restore.valid()) << GetLastError();
    char read[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(restore.get(), read, sizeof read, &got, nullptr));
    return std::string(read, got);
}

TEST(HeldPartialFile, AnExistingNameIsPassedOverAndNeverOpened) {
    const std::string folder = testhelp::scratchFolder("HeldPartialNames");
    const std::string theirs = joinPath({folder, "n.b~00000001"});
    const std::string theirFolder = joinPath({folder, "n.b~00000002"});
    const std::string free = joinPath({folder, "n.b~00000003"});
    testhelp::writeTextFile(theirs, "someone else's");
    testhelp::makeFolder(theirFolder);
    Expected<win32::HeldFile> held =
        win32::createPrivateFile(pathsFrom({theirs, theirFolder, free}), 16);
    ASSERT_TRUE(held.ok()) << held.error().message();
    EXPECT_EQ(held.value().path(), free);
    EXPECT_EQ(testhelp::readTextFile(theirs), "someone else's");

    // Only names that exist: the bound ends it, naming the last one tried.
    Expected<win32::HeldFile> none = win32::createPrivateFile(pathsFrom({theirs, theirFolder}), 2);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message().rfind("create " + theirFolder + ": ", 0), 0u)
        << none.error().message();
    EXPECT_EQ(testhelp::readTextFile(theirs), "someone else's");
    // The names' source failing ends it too.
    Expected<win32::HeldFile> failing = win32::createPrivateFile(pathsFrom({}), 16);
    ASSERT_FALSE(failing.ok());
    EXPECT_EQ(failing.error().message(), "no more names");
}

TEST(HeldPartialFile, PrivateAndOpenOnlyAsPgDumpAndPgRestoreOpenIt) {
    const std::string folder = testhelp::scratchFolder("HeldPartialSharing");
    const std::string path = joinPath({folder, "n.b~0123abcd"});
    Expected<win32::HeldFile> held = win32::createPrivateFile(pathsFrom({path}), 1);
    ASSERT_TRUE(held.ok()) << held.error().message();

    // Owner and access list as the system reports them. Wine derives the list
    // from Unix permission bits, so only the account's own entry shows there;
    // on Windows it holds the three entries the descriptor gives.
    const testhelp::SecurityReadBack security = testhelp::fileSecurity(path);
    Expected<std::string> user = win32::currentUserSid();
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(security.owner, user.value());
    ASSERT_TRUE(security.dacl);
    std::set<std::string> trustees;
    for (const testhelp::AccessEntry& entry : security.entries) {
        if (entry.type == ACCESS_ALLOWED_ACE_TYPE) trustees.insert(entry.sid);
    }
    EXPECT_TRUE(trustees.count(user.value())) << "the account can use its file";
    for (const std::string& trustee : trustees) {
        EXPECT_TRUE(trustee == user.value() || trustee == win32::kLocalSystemSid ||
                    trustee == win32::kAdministratorsSid)
            << trustee;
    }

    // pg_dump opens its -f file for writing with every share flag and
    // truncates it; pg_restore reads it the same way.
    {
        win32::UniqueHandle dump(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, kShareAll,
                                             nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                             nullptr));
        ASSERT_TRUE(dump.valid()) << GetLastError();
        DWORD wrote = 0;
        ASSERT_TRUE(WriteFile(dump.get(), "PGDMP", 5, &wrote, nullptr));
    }
    EXPECT_EQ(readAsPgRestore(path), "PGDMP");
    // No one can delete or rename it, or open it so that this run could no
    // longer write it.
    EXPECT_EQ(openError(path, DELETE, kShareAll), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(openError(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE),
              DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(openError(path, GENERIC_WRITE, FILE_SHARE_WRITE | FILE_SHARE_DELETE),
              DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_FALSE(DeleteFileW(win32::widen(path).c_str()));
    EXPECT_FALSE(MoveFileExW(win32::widen(path).c_str(),
                             win32::widen(joinPath({folder, "moved"})).c_str(), 0));
    EXPECT_TRUE(testhelp::exists(path));

    ASSERT_TRUE(win32::deleteHeldFile(held.value()).ok());
    EXPECT_FALSE(held.value().held());
    EXPECT_FALSE(testhelp::exists(path));
}

TEST(HeldPartialFile, SealedOnceTheDumpEndsSoThatNoOneElseCanWriteIt) {
    const std::string folder = testhelp::scratchFolder("HeldPartialSeal");
    const std::string path = joinPath({folder, "n.b~0123abcd"});
    Expected<win32::HeldFile> held = win32::createPrivateFile(pathsFrom({path}), 1);
    ASSERT_TRUE(held.ok()) << held.error().message();
    writeAsPgDump(path, "PGDMP dump");
    ASSERT_TRUE(win32::sealHeldFile(held.value()).ok());
    // No one can write it now; pg_restore still reads it, and the digest
    // through the held handle sees the dump as it was.
    EXPECT_EQ(openError(path, GENERIC_WRITE, kShareAll), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(openError(path, FILE_APPEND_DATA, kShareAll), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(openError(path, GENERIC_READ | GENERIC_WRITE, kShareAll, CREATE_ALWAYS),
              DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(openError(path, GENERIC_READ, kShareAll), 0u);
    EXPECT_EQ(openError(path, DELETE, kShareAll), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(readAsPgRestore(path), "PGDMP dump");
    ASSERT_TRUE(win32::deleteHeldFile(held.value()).ok());
    EXPECT_FALSE(testhelp::exists(path));

    // Someone who opened it for writing while the dump ran and still holds
    // it: the seal fails and says so, and the file stays held for deletion.
    Expected<win32::HeldFile> second = win32::createPrivateFile(pathsFrom({path}), 1);
    ASSERT_TRUE(second.ok()) << second.error().message();
    {
        win32::UniqueHandle writer(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE, kShareAll,
                                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
        ASSERT_TRUE(writer.valid()) << GetLastError();
        const Error sealed = win32::sealHeldFile(second.value());
        EXPECT_EQ(sealed.message(),
                  "the partial file " + path + " is still open for writing by another program");
        EXPECT_TRUE(second.value().held());
        EXPECT_FALSE(DeleteFileW(win32::widen(path).c_str()));
        EXPECT_TRUE(win32::deleteHeldFile(second.value()).ok());
    }
    EXPECT_FALSE(testhelp::exists(path));
}

TEST(HeldPartialFile, PublishedThroughItsHandleOverTheTargetWhateverTheCurrentFolder) {
    const std::string folder = testhelp::scratchFolder("HeldPartialPublish");
    const std::string elsewhere = testhelp::scratchFolder("HeldPartialPublishElsewhere");
    const std::string target = joinPath({folder, "nightly.backup"});
    const std::string path = joinPath({folder, "nigh.b~0123abcd"});
    testhelp::writeTextFile(target, "an earlier backup");
    Expected<win32::HeldFile> held = win32::createPrivateFile(pathsFrom({path}), 1);
    ASSERT_TRUE(held.ok()) << held.error().message();
    writeAsPgDump(path, "PGDMP new");
    ASSERT_TRUE(win32::sealHeldFile(held.value()).ok());

    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(win32::widen(elsewhere).c_str()));
    const Error published = win32::publishHeldFile(held.value(), target);
    SetCurrentDirectoryW(previous);
    ASSERT_TRUE(published.ok()) << published.message();

    EXPECT_FALSE(held.value().held());
    EXPECT_EQ(testhelp::readTextFile(target), "PGDMP new");
    EXPECT_FALSE(testhelp::exists(path));
    EXPECT_EQ(testhelp::listFolder(elsewhere), std::vector<std::string>{});
    // The archive takes what the folder passes on: its list is no longer protected.
    EXPECT_FALSE(testhelp::fileSecurity(target).daclProtected);
    EXPECT_EQ(openError(target, DELETE, kShareAll), 0u) << "let go";
}

// Every spelling of the target names the same file to the rename, through
// the NT form of its full path, whatever the current folder.
TEST(HeldPartialFile, PublishedToTheTargetInEverySpelling) {
    Expected<std::string> full =
        win32::fullPath(testhelp::scratchFolder("HeldPartialSpellings"), "full");
    ASSERT_TRUE(full.ok()) << full.error().message();
    const std::string folder = full.value();
    const std::string longFolder = folder + "\\" + std::string(200, 'l');
    ASSERT_TRUE(win32::makeFolders(longFolder).ok());
    std::string slashed = folder;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    struct Row {
        const char* spelling;
        std::string target;
        // Where the archive must be, as a full path.
        std::string at;
    };
    const Row rows[] = {
        {"full", folder + "\\a.backup", folder + "\\a.backup"},
        {"extended", "\\\\?\\" + folder + "\\b.backup", folder + "\\b.backup"},
        {"device", "\\\\.\\" + folder + "\\c.backup", folder + "\\c.backup"},
        {"relative", "d.backup", folder + "\\d.backup"},
        {"drive-relative", folder.substr(0, 2) + "e.backup", folder + "\\e.backup"},
        {"root-relative", folder.substr(2) + "\\f.backup", folder + "\\f.backup"},
        {"forward slashes", slashed + "/g.backup", folder + "\\g.backup"},
        {"past 260 characters", longFolder + "\\" + std::string(80, 'h') + ".backup",
         longFolder + "\\" + std::string(80, 'h') + ".backup"},
    };
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    for (const Row& row : rows) {
        const std::string partial = parentPath(row.at) + "\\p.b~0123abcd";
        win32::HeldFile held = testhelp::heldPartialWith(partial, row.spelling);
        ASSERT_TRUE(held.held()) << row.spelling;
        ASSERT_TRUE(SetCurrentDirectoryW(win32::widen(folder).c_str()));
        const Error published = win32::publishHeldFile(held, row.target);
        SetCurrentDirectoryW(previous);
        EXPECT_TRUE(published.ok()) << row.spelling << ": " << published.message();
        EXPECT_EQ(testhelp::readTextFile(extendedLengthPath(row.at)), row.spelling);
        EXPECT_FALSE(testhelp::exists(extendedLengthPath(partial))) << row.spelling;
    }
    // The tests' removal stops at paths this long.
    EXPECT_TRUE(testhelp::deleteEntry(rows[7].at).ok());
    EXPECT_TRUE(testhelp::deleteEntry(longFolder).ok());
}

TEST(HeldPartialFile, AFailedRenameLeavesItHeldUnderItsOwnName) {
    const std::string folder = testhelp::scratchFolder("HeldPartialKept");
    const std::string target = joinPath({folder, "nightly.backup"});
    const std::string path = joinPath({folder, "nigh.b~0123abcd"});
    // A folder in the target's place cannot be replaced.
    testhelp::makeFolder(target);
    Expected<win32::HeldFile> held = win32::createPrivateFile(pathsFrom({path}), 1);
    ASSERT_TRUE(held.ok()) << held.error().message();
    const Error published = win32::publishHeldFile(held.value(), target);
    ASSERT_TRUE(published.failed());
    EXPECT_EQ(published.message().rfind("rename " + path + " " + target + ": ", 0), 0u)
        << published.message();
    const std::string reason = " (the target is a folder)";
    EXPECT_TRUE(published.message().size() > reason.size() &&
                published.message().compare(published.message().size() - reason.size(),
                                            reason.size(), reason) == 0)
        << published.message();
    EXPECT_TRUE(held.value().held());
    EXPECT_EQ(held.value().path(), path);
    EXPECT_FALSE(DeleteFileW(win32::widen(path).c_str()));
    held.value().release();
    EXPECT_TRUE(testhelp::exists(path));
}

}  // namespace
}  // namespace pellowin
