#include "win32/sha256.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "testhelp.h"
#include "win32/handle.h"
#include "win32/utf16.h"

namespace pellowin::win32 {
namespace {

// FIPS 180-2's examples, and the digest of nothing.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& one : cases) {
        Expected<std::string> digest = testhelp::sha256Hex(one.input);
        ASSERT_TRUE(digest.ok()) << digest.error().message();
        EXPECT_EQ(digest.value(), one.digest) << one.input.size() << " bytes";
    }
}

// A file larger than one read, through a handle whose pointer is elsewhere:
// the whole file from its first byte, and the same digest as its bytes.
TEST(Sha256, OfAFileWholeWhateverItsFilePointer) {
    const std::string folder = testhelp::scratchFolder("Sha256File");
    std::string content;
    for (int i = 0; content.size() < 3 * 1024 * 1024 + 17; ++i) content += std::to_string(i) + ",";
    const std::string path = folder + "\\archive.backup";
    testhelp::writeTextFile(path, content);

    UniqueHandle file(CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(file.valid());
    LARGE_INTEGER middle{};
    middle.QuadPart = 12345;
    ASSERT_TRUE(SetFilePointerEx(file.get(), middle, nullptr, FILE_BEGIN));

    Expected<FileDigest> digest = sha256OfFile(file.get(), path);
    ASSERT_TRUE(digest.ok()) << digest.error().message();
    EXPECT_EQ(digest.value().size, content.size());
    EXPECT_EQ(digest.value().sha256, testhelp::sha256Hex(content).value());

    // A handle without read access is refused with the file's name.
    UniqueHandle noRead(CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(noRead.valid());
    Expected<FileDigest> refused = sha256OfFile(noRead.get(), path);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message().rfind("sha256 " + path + ": ", 0), 0u)
        << refused.error().message();
}

}  // namespace
}  // namespace pellowin::win32
