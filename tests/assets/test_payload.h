// What the tests' payload holds, by the same rules make_test_payload.py writes
// it with: the oracle for what the asset table gives back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pellowin::testpayload {

struct File {
    std::string_view fileName;  // below the asset folder "backup_x86"
    std::int64_t modTime;       // seconds since 1970-01-01 UTC, from the test catalogue
};

// The files of the asset folder "backup_x86" (the damaged asset lives apart).
inline const std::vector<File>& installedFiles() {
    static const std::vector<File> kFiles = {
        {"empty.txt", 1},
        {"hello.txt", 1786530292},
        {"lib_test-1.2.dll", 1719000571},
        {"random.bin", 4102444800},
    };
    return kFiles;
}

inline std::string contentOf(std::string_view fileName) {
    if (fileName == "hello.txt") return "Hello from the test payload.\r\n";
    if (fileName == "random.bin") {
        std::string bytes;
        std::uint32_t state = 2463534242u;
        for (int i = 0; i < 5000; ++i) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            bytes.push_back(static_cast<char>(state & 0xff));
        }
        return bytes;
    }
    if (fileName == "lib_test-1.2.dll") {
        std::string text;
        for (int i = 0; i < 6000; ++i) text += "line " + std::to_string(i) + "\n";
        return text;
    }
    if (fileName == "checksum.bin") return "This stored form carries a wrong CRC-32.\n";
    return "";
}

}  // namespace pellowin::testpayload
