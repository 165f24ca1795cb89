// How the programs show text that comes from outside them (file names,
// the texts a manifest holds, messages built from those) on a terminal, a
// diagnostic or a report line. Whatever the bytes, what comes out is valid
// UTF-8 of printable characters: nothing can break the line it stands on
// or reach the terminal as a control, and a character looks the same in
// the builder's diagnostics, the reader's messages and the checker's
// report because all of them escape it here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pkgindex {

// The digits of every hexadecimal number the programs write: escapes,
// digests.
inline constexpr char kHexDigits[] = "0123456789abcdef";

// Lowercase hexadecimal, high four bits of each byte first: the form of a
// digest text.
std::string to_hex(std::span<const unsigned char> bytes);

// Which characters that show as nothing, or as a plain space, are escaped.
enum class Invisibles : std::uint8_t {
    // The format characters that can hide or reorder the text around them
    // (U+00AD, U+061C, U+180E, U+200B to U+200F, U+2028 to U+202E, U+2060
    // to U+206F, U+FEFF, U+FFF9 to U+FFFB): the builder's diagnostics and
    // the reader's messages, which stay as they are.
    kFormat,
    // Also every other Default_Ignorable_Code_Point of Unicode (U+034F,
    // the Hangul fillers U+115F, U+1160, U+3164 and U+FFA0, U+17B4,
    // U+17B5, U+180B to U+180F, U+FE00 to U+FE0F, U+FFF0 to U+FFF8,
    // U+1BCA0 to U+1BCA3, U+1D173 to U+1D17A, U+E0000 to U+E0FFF: the tags
    // and the variation selectors U+E0100 to U+E01EF among them), every
    // space but U+0020 (U+00A0, U+1680, U+2000 to U+200A, U+202F, U+205F,
    // U+3000) and U+2800 (a braille cell with no dots): what a reviewer
    // must see, in pkgindex-check's reports. The list is the manual's.
    kAll,
};

// What is escaped beyond what always is. Always: tab, line feed, carriage
// return and NUL as \t \n \r \0; any other character that is not printable
// (C0 and C1 controls, DEL, the invisible characters of `invisibles`, line
// and paragraph separators) as \u{hex}; and each byte that is not part of
// well-formed UTF-8 as \xNN.
struct DisplayOptions {
    // Between double quotes.
    bool quoted = false;
    // A backslash as \\, so that no text can pass for an escape. Off only
    // for texts that hold escapes of their own, which must stay readable.
    bool escape_backslash = false;
    // A double quote as \", which the text needs between double quotes.
    bool escape_quote = false;
    Invisibles invisibles = Invisibles::kFormat;
    // Every character but a printable ASCII one other than the space as
    // \u{hex}, the space too: how the part where two texts that look alike
    // differ is spelled out, so that "e\u{301}" and "\u{e9}" read apart.
    bool spell_code_points = false;
};

// `bytes` as they are shown under `options`.
std::string display_text(std::string_view bytes, DisplayOptions options);

// `text` between double quotes, with '"' and '\' escaped by a backslash and
// everything else as display_text always escapes it: how the builder shows
// a text it names, and how the reader's messages quote what they found.
std::string quoted_literal(std::string_view text, Invisibles invisibles = Invisibles::kFormat);

// A path as both programs show it on a diagnostic or report line: unchanged
// when it is valid UTF-8 of printable characters (double quotes included,
// so editors can still open it); otherwise a byte that is not UTF-8 becomes
// \xNN, a control or other invisible character \n, \t, \u{1b}, ..., and a
// backslash \\ so that the escapes cannot be confused with a name that
// spells one out.
std::string display_path(std::string_view path, Invisibles invisibles = Invisibles::kFormat);

// A message shown as it is, except that a control or other invisible
// character is escaped as in a path, so a diagnostic keeps one problem per
// line whatever happens. Backslashes and double quotes stay as they are:
// the reader's messages already hold quoted literals.
std::string one_line(std::string_view message, Invisibles invisibles = Invisibles::kFormat);

// Where a problem is, in the form compilers write and editors jump to:
// "path:line:column", both counted from 1, or the path alone when `line` is
// 0 (no position). The reader counts a column in bytes before the fault,
// so a fault at the very start of a line has column 0: it is shown as 1.
// The path is shown by display_path.
std::string source_location(std::string_view path, std::uint64_t line, std::uint64_t column,
                            Invisibles invisibles = Invisibles::kFormat);

// `path` as a relative URI reference: every byte outside the unreserved
// characters and "/" percent-encoded in upper case, bytes that are not
// UTF-8 included, so "?", "#" and "%" in a name stay part of the path.
std::string uri_reference(std::string_view path);

}  // namespace pkgindex
