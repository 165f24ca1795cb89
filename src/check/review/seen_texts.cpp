#include "check/review/seen_texts.h"

#include <cstring>

#include "check/name_hash.h"

namespace pkgindex::check {

const char* SeenTexts::slot_of(std::string_view text) const {
    return slots_.data() + (static_cast<std::size_t>(name_hash(text)) & mask_) * kSlotBytes;
}

bool SeenTexts::contains(std::string_view text) const {
    // An empty slot holds length 0, which no text added has.
    if (text.empty() || text.size() > kLongest || slots_.empty()) return false;
    const char* slot = slot_of(text);
    return static_cast<unsigned char>(slot[0]) == text.size() && std::memcmp(slot + 1, text.data(), text.size()) == 0;
}

void SeenTexts::add(std::string_view text) {
    if (text.empty() || text.size() > kLongest) return;
    if (slots_.empty()) slots_.assign((mask_ + 1) * kSlotBytes, 0);
    char* slot = slots_.data() + (slot_of(text) - slots_.data());
    slot[0] = static_cast<char>(text.size());
    std::memcpy(slot + 1, text.data(), text.size());
}

}  // namespace pkgindex::check
