// A text buffer of bounded size that keeps the beginning and the end of what
// it is given, for a child's output that may never stop coming.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pellowin {

class CappedText {
public:
    // Keeps at most `headBytes` from the start and `tailBytes` from the end.
    CappedText(std::size_t headBytes, std::size_t tailBytes);

    void append(std::string_view bytes);

    // Every byte appended so far, kept or not.
    std::uint64_t totalBytes() const { return total_; }

    // All that was appended when it fits the caps. Otherwise the kept head, a
    // marker line
    //   [... <n> bytes left out ...]
    // and the kept tail. The marker starts on a line of its own, and neither
    // side of it ends or starts in the middle of a UTF-8 sequence: the bytes of
    // a sequence cut there count as left out.
    std::string text() const;

private:
    std::size_t headCap_;
    std::size_t tailCap_;
    std::string head_;
    // The tail as a ring: once full, `tailStart_` is its oldest byte.
    std::string tail_;
    std::size_t tailStart_ = 0;
    std::uint64_t total_ = 0;
};

}  // namespace pellowin
