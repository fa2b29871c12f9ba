/*
 * Provides scratch folders, file access and security read-backs for Windows-side tests, with
 * failures mostly thrown as exceptions. The security helpers all end in one readBack, which turns
 * an owner and access list into plain values; they differ in where the descriptor comes from and
 * who frees it. Kernel objects are covered too: a mutex can be created with a chosen owner, and
 * the security behind a handle can be read.
 */
#include "testing.h"

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdlib>
#include <stdexcept>

#include "core/winpath.h"
#include "win32/env.h"
#include "win32/fs.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin::testing {

std::string scratchFolder(const std::string& testName) {
    std::string base = win32::getEnv("TEMP").value_or("C:\\");
    std::string folder = joinPath({base, "pellowin-tests", testName});
    if (Error removed = win32::removeTree(folder); removed.failed()) {
        throw std::runtime_error(removed.message());
    }
    if (Error made = win32::makeDirs(folder); made.failed())
        throw std::runtime_error(made.message());
    return folder;
}

std::string helpersFolder() {
    if (auto fromEnvironment = win32::getEnv("PELLOWIN_HELPERS_DIR");
        fromEnvironment && !fromEnvironment->empty()) {
        std::string dir = *fromEnvironment;
        // ctest hands over a Unix path; Wine shows the Unix root as Z:.
        if (dir.front() == '/') {
            // Each slash is turned before the drive is put in front: /opt/helpers becomes
            // Z:\opt\helpers.
            for (char& c : dir) c = c == '/' ? '\\' : c;
            dir = "Z:" + dir;
        }
        return dir;
    }
    Expected<std::string> self = win32::executablePath();
    return joinPath({parentPath(self.ok() ? self.value() : ""), "..", "helpers"});
}

void writeTextFile(const std::string& path, const std::string& content) {
    if (Error written = win32::writeFile(path, content); written.failed()) {
        throw std::runtime_error(written.message());
    }
}

std::string readTextFile(const std::string& path) {
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throw std::runtime_error("cannot open " + path);
    std::string content;
    char buffer[65536];
    DWORD got = 0;
    // A successful read of 0 bytes marks the end of the file. Each pass appends just the bytes
    // received, not the whole buffer.
    while (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) && got > 0)
        content.append(buffer, got);
    return content;
}

bool exists(const std::string& path) {
    return GetFileAttributesW(win32::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void makeFolder(const std::string& path) {
    if (!CreateDirectoryW(win32::widen(path).c_str(), nullptr))
        throw std::runtime_error("cannot create " + path);
}

void setLastWriteTicks(const std::string& path, std::int64_t ticks) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder, so this works on folders
    // as well. Asking for attribute access alone and sharing everything avoids clashes with other
    // open handles.
    win32::UniqueHandle file(CreateFileW(win32::widen(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                         nullptr));
    if (!file.valid()) throw std::runtime_error("cannot open " + path);
    FILETIME time;
    // A FILETIME holds its 64-bit count of 100-nanosecond units in two halves: 0x100000002 gives
    // low 2 and high 1.
    time.dwLowDateTime = static_cast<DWORD>(ticks & 0xffffffff);
    time.dwHighDateTime = static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32);
    // The two null arguments leave the creation and last-access times as they are.
    if (!SetFileTime(file.get(), nullptr, nullptr, &time))
        throw std::runtime_error("cannot set time of " + path);
}

namespace {

// With free left true, this function takes over the descriptor and releases it; callers that
// merely lend theirs pass false.
SecurityReadBack readBack(DWORD code, PSID owner, PACL dacl, PSECURITY_DESCRIPTOR descriptor,
                          bool free = true) {
    if (code != ERROR_SUCCESS)
        throw std::runtime_error("cannot read security: " + std::to_string(code));
    auto sidText = [](PSID sid) {
        LPWSTR text = nullptr;
        if (!ConvertSidToStringSidW(sid, &text)) return std::string("(bad sid)");
        // Copied before LocalFree, since the text belongs to the system's allocation.
        std::string narrowed = win32::narrow(text);
        LocalFree(text);
        return narrowed;
    };
    SecurityReadBack result;
    if (owner != nullptr) result.owner = sidText(owner);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorControl(descriptor, &control, &revision))
        result.daclProtected = (control & SE_DACL_PROTECTED) != 0;
    result.dacl = dacl != nullptr;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        // An entry that cannot be fetched is left out, so the result may be shorter than AceCount.
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        AccessEntry entry;
        entry.type = header->AceType;
        entry.flags = header->AceFlags;
        if (header->AceType == ACCESS_ALLOWED_ACE_TYPE ||
            header->AceType == ACCESS_DENIED_ACE_TYPE) {
            // Allow and deny entries have the same layout, so the allow type reads both. Other
            // kinds keep an empty SID and mask 0.
            const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            entry.mask = allowed->Mask;
            entry.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
        }
        result.entries.push_back(entry);
    }
    // Must come last: owner and dacl point into the descriptor and would dangle afterwards.
    if (free) LocalFree(descriptor);
    return result;
}

}  // namespace

SecurityReadBack fileSecurity(const std::string& path) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    std::wstring wide = win32::widen(path);
    const DWORD code = GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &owner, nullptr, &dacl, nullptr, &descriptor);
    return readBack(code, owner, dacl, descriptor);
}

void* createMutexOwnedBy(const std::string& name, const std::string& ownerSid) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The text is SDDL: owner, then one entry allowing generic all to everyone. For S-1-5-18 it
    // reads O:S-1-5-18D:(A;;GA;;;WD).
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(
            win32::widen("O:" + ownerSid + "D:(A;;GA;;;WD)").c_str(), SDDL_REVISION_1, &descriptor,
            nullptr)) {
        return nullptr;
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    // FALSE means the calling thread does not hold the mutex; the owner here is the security
    // owner. If the name already exists, Windows opens that mutex and ignores this descriptor. The
    // caller must close the returned handle.
    HANDLE mutex = CreateMutexW(&attributes, FALSE, win32::widen(name).c_str());
    LocalFree(descriptor);
    return mutex;
}

SecurityReadBack descriptorSecurity(void* descriptor) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    // The descriptor belongs to the caller, so readBack is told not to free it.
    return readBack(ERROR_SUCCESS, owner, dacl, descriptor, false);
}

SecurityReadBack objectSecurity(void* handle) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    // The handle needs READ_CONTROL access, or the call fails and readBack throws. The returned
    // descriptor is a new allocation that readBack frees; the handle stays open.
    const DWORD code = GetSecurityInfo(handle, SE_KERNEL_OBJECT,
                                       OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                       &owner, nullptr, &dacl, nullptr, &descriptor);
    return readBack(code, owner, dacl, descriptor);
}

}  // namespace pellowin::testing
