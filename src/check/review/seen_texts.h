// Texts a rule has already found good, so that it reads each one once: a
// repository names the same few licences and dependencies thousands of
// times. A fixed number of slots, each holding the last such text (of at
// most kLongest bytes) whose hash led there, so the memory is bounded
// whatever the tree holds; a text pushed out is only read again.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace pkgindex::check {

class SeenTexts {
public:
    static constexpr std::size_t kLongest = 47;

    // `slots`: a power of two. Nothing is taken until a text is added.
    explicit SeenTexts(std::size_t slots) : mask_(slots - 1) {}

    bool contains(std::string_view text) const;
    void add(std::string_view text);

private:
    // A slot: the text's length, then its bytes.
    static constexpr std::size_t kSlotBytes = kLongest + 1;
    const char* slot_of(std::string_view text) const;

    std::size_t mask_;
    std::vector<char> slots_;
};

}  // namespace pkgindex::check
