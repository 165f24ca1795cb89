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

// What is escaped beyond what always is. Always: tab, line feed, carriage
// return and NUL as \t \n \r \0; any other character that is not printable
// (C0 and C1 controls, DEL, invisible format characters such as U+200B,
// U+202E or U+FEFF, line and paragraph separators) as \u{hex}; and each
// byte that is not part of well-formed UTF-8 as \xNN.
struct DisplayOptions {
    // Between double quotes.
    bool quoted = false;
    // A backslash as \\, so that no text can pass for an escape. Off only
    // for texts that hold escapes of their own, which must stay readable.
    bool escape_backslash = false;
    // A double quote as \", which the text needs between double quotes.
    bool escape_quote = false;
};

// `bytes` as they are shown under `options`.
std::string display_text(std::string_view bytes, DisplayOptions options);

// `text` between double quotes, with '"' and '\' escaped by a backslash and
// everything else as display_text always escapes it: how the builder shows
// a text it names, and how the reader's messages quote what they found.
std::string quoted_literal(std::string_view text);

// A path as both programs show it on a diagnostic or report line: unchanged
// when it is valid UTF-8 of printable characters (double quotes included,
// so editors can still open it); otherwise a byte that is not UTF-8 becomes
// \xNN, a control or other invisible character \n, \t, \u{1b}, ..., and a
// backslash \\ so that the escapes cannot be confused with a name that
// spells one out.
std::string display_path(std::string_view path);

// A message shown as it is, except that a control or other invisible
// character is escaped as in a path, so a diagnostic keeps one problem per
// line whatever happens. Backslashes and double quotes stay as they are:
// the reader's messages already hold quoted literals.
std::string one_line(std::string_view message);

// Where a problem is, in the form compilers write and editors jump to:
// "path:line:column", both counted from 1, or the path alone when `line` is
// 0 (no position). The reader counts a column in bytes before the fault,
// so a fault at the very start of a line has column 0: it is shown as 1.
// The path is shown by display_path.
std::string source_location(std::string_view path, std::uint64_t line, std::uint64_t column);

// `path` as a relative URI reference: every byte outside the unreserved
// characters and "/" percent-encoded in upper case, bytes that are not
// UTF-8 included, so "?", "#" and "%" in a name stay part of the path.
std::string uri_reference(std::string_view path);

}  // namespace pkgindex
