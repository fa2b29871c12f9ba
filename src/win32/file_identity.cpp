/*
 * Confirms that a path still leads to the file a handle holds, by comparing volume serial numbers
 * and file indexes instead of names. checkPathIsHeldFile first checks the size through the held
 * handle, then opens the path anew and passes both handles to sameFile; the first check that fails
 * decides the error.
 */
#include "win32/file_identity.h"

#include <windows.h>

#include "win32/fs_internal.h"
#include "win32/syserror.h"

namespace pellowin::win32 {
namespace {

// Whether `a` and `b` are open on the same file: the same volume and file
// index. False with the system's error code when either cannot be read.
bool sameFile(HANDLE a, HANDLE b, bool& same) {
    BY_HANDLE_FILE_INFORMATION infoA;
    BY_HANDLE_FILE_INFORMATION infoB;
    if (!GetFileInformationByHandle(a, &infoA) || !GetFileInformationByHandle(b, &infoB))
        return false;
    same = infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber &&
           infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
           infoA.nFileIndexLow == infoB.nFileIndexLow;
    return true;
}

}  // namespace

Error checkPathIsHeldFile(void* held, const std::string& path, std::uint64_t readSize) {
    const std::string what = "verify " + path + ": ";
    LARGE_INTEGER size;
    if (!GetFileSizeEx(held, &size)) return Error(what + lastErrorMessage());
    const auto heldSize = static_cast<std::uint64_t>(size.QuadPart);
    if (heldSize == 0) return Error(what + "the partial file this run holds is empty");
    if (heldSize != readSize) {
        return Error(what + "the partial file this run holds has " + std::to_string(heldSize) +
                     " bytes, but " + std::to_string(readSize) + " were read back");
    }
    // Asking for attributes alone keeps this second open from clashing with the share mode of the
    // held handle. Both handles stay open during the comparison, so neither file's index can be
    // reused meanwhile.
    UniqueHandle named = openExisting(longPath(path), FILE_READ_ATTRIBUTES);
    if (!named.valid()) return Error(what + lastErrorMessage());
    bool same = false;
    if (!sameFile(held, named.get(), same)) return Error(what + lastErrorMessage());
    if (!same)
        return Error(what + "the path names another file than the partial file this run holds");
    return Error();
}

}  // namespace pellowin::win32
