// The shown form comes from utf8proc (Debian's libutf8proc), which carries
// Unicode's decompositions, compositions and default-ignorable property:
// none of it is written again here. Printable ASCII, most of what a
// manifest holds, has no decomposition and nothing to drop, so it skips
// the library.
#include "check/look_alike.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "check/cut.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

bool printable_ascii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Every space character a U+0020 before composition; NFKC leaves U+1680
// and the blank braille cell as they are.
utf8proc_int32_t space_to_ascii(utf8proc_int32_t cp, void*) {
    if (cp == 0x2800 || utf8proc_category(cp) == UTF8PROC_CATEGORY_ZS) return 0x20;
    return cp;
}

// `text` with each run of U+0020 made one and none at either end.
std::string single_spaced(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool space = false;
    for (const char c : text) {
        if (c == ' ') {
            space = !out.empty();
            continue;
        }
        if (space) out += ' ';
        space = false;
        out += c;
    }
    return out;
}

bool continuation(std::string_view text, std::size_t at) {
    return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
}

// What is kept of `text`, quoted, with the bytes [from, to) of `text`
// spelled out.
std::string spelled(std::string_view text, const CutText& kept, std::size_t from, std::size_t to) {
    const auto start = static_cast<std::size_t>(kept.kept.data() - text.data());
    const std::size_t end = start + kept.kept.size();
    from = std::clamp(from, start, end);
    to = std::clamp(to, from, end);
    const DisplayOptions plain{.escape_backslash = true, .escape_quote = true, .invisibles = Invisibles::kAll};
    DisplayOptions spelled_out = plain;
    spelled_out.spell_code_points = true;
    std::string out = kept.cut_before ? "\u2026\"" : "\"";
    out += display_text(text.substr(start, from - start), plain);
    out += display_text(text.substr(from, to - from), spelled_out);
    out += display_text(text.substr(to, end - to), plain);
    out += kept.cut_after ? "\"\u2026" : "\"";
    return out;
}

}  // namespace

std::string shown_form(std::string_view text) {
    if (printable_ascii(text)) return single_spaced(text);
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t length = utf8proc_map_custom(
        reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()), &mapped,
        static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_IGNORE),
        space_to_ascii, nullptr);
    // Not UTF-8 (or out of memory): the bytes are their own form.
    if (length < 0) return std::string(text);
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
    return single_spaced({reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length)});
}

bool looks_alike(std::string_view a, std::string_view b) { return a != b && shown_form(a) == shown_form(b); }

DifferingPart differing_part(std::string_view old_text, std::string_view new_text) {
    const std::size_t shorter = std::min(old_text.size(), new_text.size());
    std::size_t from = 0;
    while (from < shorter && old_text[from] == new_text[from]) ++from;
    while (from > 0 && (continuation(old_text, from) || continuation(new_text, from))) --from;
    // The shared end, never reaching into the shared start.
    std::size_t tail = 0;
    while (tail < shorter - from && old_text[old_text.size() - 1 - tail] == new_text[new_text.size() - 1 - tail]) {
        ++tail;
    }
    while (tail > 0 && (continuation(old_text, old_text.size() - tail) || continuation(new_text, new_text.size() - tail))) {
        --tail;
    }
    return {from, old_text.size() - tail, new_text.size() - tail};
}

std::pair<std::string, std::string> spelled_pair(std::string_view old_text, std::string_view new_text,
                                                 std::size_t limit) {
    const DifferingPart part = differing_part(old_text, new_text);
    const auto [old_kept, new_kept] = cut_around_difference(old_text, new_text, limit);
    return {spelled(old_text, old_kept, part.from, part.old_to), spelled(new_text, new_kept, part.from, part.new_to)};
}

}  // namespace pkgindex::check
