// The shown form comes from utf8proc (Debian's libutf8proc), which carries
// Unicode's decompositions, compositions and default-ignorable property:
// none of it is written again here. Most values are their own form, and
// is_own_form tells so sixteen bytes at a time, with one question to
// the library per character beyond ASCII ever met (the answers kept), so a
// clean tree calls utf8proc's normalisation for none of its values.
#include "check/look_alike.h"

#include <utf8proc.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>

#include "check/byte_vector.h"
#include "check/cut.h"
#include "common/text_display.h"
#include "common/utf8.h"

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

// The characters of no canonical combining class that compose with the
// character before them (Unicode's NFC_QC=Maybe with class 0: vowel signs
// of Indic scripts and the Hangul vowel and final jamo). The other
// characters that compose so have a class of their own.
bool composes_with_previous(std::uint32_t cp) {
    static constexpr std::uint32_t kSingles[] = {0x09BE,  0x09D7,  0x0B3E,  0x0B56,  0x0B57,  0x0BBE,  0x0BD7,
                                                 0x0CC2,  0x0CD5,  0x0CD6,  0x0D3E,  0x0D57,  0x0DCF,  0x0DDF,
                                                 0x102E,  0x1B35,  0x11127, 0x1133E, 0x11357, 0x114B0, 0x114BA,
                                                 0x114BD, 0x115AF, 0x11930};
    // From U+11A7, which utf8proc 2.8 composes with a syllable too.
    if ((cp >= 0x1161 && cp <= 0x1175) || (cp >= 0x11A7 && cp <= 0x11C2)) return true;
    return std::ranges::find(kSingles, cp) != std::end(kSingles);
}

// Whether a character, standing anywhere in a text, is left as it is by
// the shown form: asked of utf8proc once per character and remembered (a
// byte each, of which only the pages of the characters met are ever
// touched).
bool stays_as_is(std::uint32_t cp) {
    enum : std::uint8_t { kUnknown, kStays, kChanges };
    static std::uint8_t known[0x110000] = {};
    std::uint8_t& answer = known[cp];
    if (answer == kUnknown) {
        const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
        bool stays = property->combining_class == 0 && !property->ignorable && !composes_with_previous(cp) &&
                     property->category != UTF8PROC_CATEGORY_ZS && cp != 0x2800;
        if (stays) {
            utf8proc_uint8_t bytes[4];
            const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), bytes);
            const std::string_view alone(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
            stays = shown_form(alone) == alone;
        }
        answer = stays ? kStays : kChanges;
    }
    return answer == kStays;
}

// Where the first byte beyond ASCII stands from `i` on, or the text's
// size; sixteen bytes at a time.
std::size_t next_beyond_ascii(std::string_view text, std::size_t i) {
    for (; i + 16 <= text.size(); i += 16) {
        const std::size_t first = first_set(load16(text.data() + i) >= 0x80);
        if (first < 16) return i + first;
    }
    // The last bytes: at once when the sixteen that end the text are ASCII.
    if (text.size() >= 16 && !any_set(load16(text.data() + text.size() - 16) >= 0x80)) return text.size();
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

// Whether two spaces stand together in `text`.
bool has_doubled_space(std::string_view text) {
    const char* bytes = text.data();
    if (text.size() < 17) {
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (bytes[i] == ' ' && bytes[i + 1] == ' ') return true;
        }
        return false;
    }
    // Each byte beside the next, sixteen pairs at a time; the last window
    // overlaps the one before.
    const auto doubled = [&](std::size_t at) {
        return any_set((load16(bytes + at) == ' ') & (load16(bytes + at + 1) == ' '));
    };
    for (std::size_t at = 0; at + 17 < text.size(); at += 16) {
        if (doubled(at)) return true;
    }
    return doubled(text.size() - 17);
}

// The character at `at`, with the two- and three-byte sequences of most
// scripts decoded here and the rest by common/utf8.h.
Utf8Char decode_at(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const auto follows = [&](std::size_t k) { return at + k < text.size() && (byte(k) & 0xC0) == 0x80; };
    const unsigned char lead = byte(0);
    if (lead >= 0xC2 && lead <= 0xDF && follows(1)) {
        return {static_cast<std::uint32_t>(((lead & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
    }
    if (lead >= 0xE1 && lead <= 0xEC && follows(1) && follows(2)) {
        return {static_cast<std::uint32_t>(((lead & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
    }
    return decode_utf8_at(text, at);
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

bool is_own_form(std::string_view text) {
    if (!text.empty() && (text.front() == ' ' || text.back() == ' ')) return false;
    // Where the text stops being UTF-8: from there on the bytes are their
    // own form.
    std::size_t end = text.size();
    for (std::size_t i = next_beyond_ascii(text, 0); i < text.size(); i = next_beyond_ascii(text, i)) {
        const Utf8Char c = decode_at(text, i);
        if (c.length == 0) {
            end = i;
            break;
        }
        if (!stays_as_is(c.code_point)) return false;
        i += c.length;
    }
    return !has_doubled_space(text.substr(0, end));
}

bool looks_alike(std::string_view a, std::string_view b) {
    if (a == b) return false;
    // Two different texts that are both their own form differ once shown.
    if (is_own_form(a) && is_own_form(b)) return false;
    return shown_form(a) == shown_form(b);
}

std::string how_they_differ(std::string_view a, std::string_view b) {
    const auto nfc = [](std::string_view text) {
        std::string out(text);
        if (utf8proc_uint8_t* composed = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(out.c_str()))) {
            out = reinterpret_cast<const char*>(composed);
            std::free(composed);
        }
        return out;
    };
    // A NUL would end the text for utf8proc_NFC: such texts are not told.
    const bool texts = a.find('\0') == std::string_view::npos && b.find('\0') == std::string_view::npos;
    if (texts && nfc(a) == nfc(b)) {
        return "the same characters composed differently (one in NFC, the other in NFD or with its accents in "
               "another order): editors and the catalogue show them alike, the index stores two texts";
    }
    return "they differ in characters that show as nothing or as a plain space, in a doubled space or in a "
           "compatibility form (a ligature, a full-width letter): the escapes show which";
}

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
    const auto splits = [&](std::size_t end) {
        return continuation(old_text, old_text.size() - end) || continuation(new_text, new_text.size() - end);
    };
    while (tail > 0 && splits(tail)) --tail;
    return {from, old_text.size() - tail, new_text.size() - tail};
}

std::pair<std::string, std::string> spelled_pair(std::string_view old_text, std::string_view new_text,
                                                 std::size_t limit) {
    const DifferingPart part = differing_part(old_text, new_text);
    const auto [old_kept, new_kept] = cut_around_difference(old_text, new_text, limit);
    return {spelled(old_text, old_kept, part.from, part.old_to), spelled(new_text, new_kept, part.from, part.new_to)};
}

}  // namespace pkgindex::check
