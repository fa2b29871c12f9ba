#include "core/path_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace pellowin {
namespace {

TEST(ClientPathRefusal, ThePartialsPathCountsInUtf16Units) {
    const std::string folder = "C:\\" + std::string(200, 'd') + "\\";
    const std::size_t room = 259 - folder.size();
    // 259 units fit, 260 do not.
    EXPECT_EQ(clientPathRefusal("T", folder + std::string(room, 'p')), std::nullopt);
    EXPECT_EQ(clientPathRefusal("T", folder + std::string(room + 1, 'p')),
              "the backup file T is written through a path of 260 characters, more than the 259 "
              "that pg_dump and pg_restore can open; give a shorter -backup-path or -backup-name");
    // A letter of two UTF-8 bytes is one unit; a character above U+FFFF is two.
    std::string umlauts = folder;
    for (std::size_t i = 0; i < room; ++i) umlauts += "\xC3\xBC";
    EXPECT_EQ(clientPathRefusal("T", umlauts), std::nullopt);
    EXPECT_NE(clientPathRefusal("T", folder + std::string(room - 1, 'p') + "\xF0\x9F\x90\x98"),
              std::nullopt);
}

}  // namespace
}  // namespace pellowin
