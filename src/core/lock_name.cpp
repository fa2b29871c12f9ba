/*
 * Hashes the folder key byte by byte and appends the result to a fixed prefix, so equal keys give
 * equal names.
 */
#include "core/lock_name.h"

#include <cstdint>

namespace pellowin {

std::string toolFolderLockName(std::string_view folderKey) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (unsigned char byte : folderKey) {
        hash ^= byte;
        hash *= 1099511628211ULL;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string name = "Global\\pellowin-backup-tool-folder-";
    // From the top four bits down, leading zeros kept: the length never varies.
    for (int shift = 60; shift >= 0; shift -= 4) name += kDigits[(hash >> shift) & 0xf];
    return name;
}

}  // namespace pellowin
