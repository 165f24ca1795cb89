/*
 * Keeps one text per slot, the newest replacing whatever was there; the table is allocated on the
 * first accepted add.
 */
#include "check/review/seen_texts.h"

namespace pkgindex::check {

void SeenTexts::add(std::string_view text) {
    if (text.empty() || text.size() > kLongest) return;
    if (slots_.empty()) slots_.assign((mask_ + 1) * kSlotBytes, 0);
    char* slot = slots_.data() + (slot_of(text) - slots_.data());
    // At most 47, so the length fits one char.
    slot[0] = static_cast<char>(text.size());
    std::memcpy(slot + 1, text.data(), text.size());
}

}  // namespace pkgindex::check
