#include "core/capped_text.h"

#include <algorithm>

#include "core/text.h"

namespace pellowin {
namespace {

// How many bytes at the end of `text` are an incomplete UTF-8 sequence.
std::size_t incompleteSequenceAtEnd(const std::string& text) {
    std::size_t continuations = 0;
    std::size_t i = text.size();
    while (i > 0 && continuations < 3 && isUtf8Continuation(text[i - 1])) {
        --i;
        ++continuations;
    }
    if (i == 0) return 0;
    const auto lead = static_cast<unsigned char>(text[i - 1]);
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1) return 0;  // not a lead byte: nothing of a sequence to cut
    return continuations + 1 < length ? continuations + 1 : 0;
}

}  // namespace

CappedText::CappedText(std::size_t headBytes, std::size_t tailBytes)
    : headCap_(headBytes), tailCap_(tailBytes) {}

void CappedText::append(std::string_view bytes) {
    total_ += bytes.size();
    const std::size_t toHead = std::min(bytes.size(), headCap_ - head_.size());
    head_.append(bytes.substr(0, toHead));
    bytes.remove_prefix(toHead);
    if (tailCap_ == 0) return;
    // Only the last tailCap_ bytes of a long piece can survive.
    if (bytes.size() > tailCap_) bytes.remove_prefix(bytes.size() - tailCap_);
    while (!bytes.empty()) {
        if (tail_.size() < tailCap_) {
            const std::size_t fill = std::min(bytes.size(), tailCap_ - tail_.size());
            tail_.append(bytes.substr(0, fill));
            bytes.remove_prefix(fill);
            continue;
        }
        const std::size_t overwrite = std::min(bytes.size(), tailCap_ - tailStart_);
        tail_.replace(tailStart_, overwrite, bytes.substr(0, overwrite));
        tailStart_ = (tailStart_ + overwrite) % tailCap_;
        bytes.remove_prefix(overwrite);
    }
}

std::string CappedText::text() const {
    std::string tail = tail_.substr(tailStart_) + tail_.substr(0, tailStart_);
    const std::uint64_t kept = head_.size() + tail.size();
    if (kept == total_) return head_ + tail;

    const std::string head = head_.substr(0, head_.size() - incompleteSequenceAtEnd(head_));
    std::size_t tailCut = 0;
    while (tailCut < tail.size() && tailCut < 3 && isUtf8Continuation(tail[tailCut])) ++tailCut;
    tail.erase(0, tailCut);

    const std::uint64_t leftOut = total_ - head.size() - tail.size();
    std::string result = head;
    if (!result.empty() && result.back() != '\n') result += '\n';
    result += "[... " + std::to_string(leftOut) + " bytes left out ...]\n";
    result += tail;
    return result;
}

}  // namespace pellowin
