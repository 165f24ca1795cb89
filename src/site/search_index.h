// The words the page's search looks for, and how their lists of packages
// are written.
//
// A package's words are those of its name, the start of its description
// and what it provides, split at white space, controls and ASCII
// punctuation, with ASCII letters in lower case (the page lowers the rest
// itself, as JavaScript does). A query word (split the same way) matches a
// package when it is part of one of its words, in any case: the same as a
// search of the whole text, for every query word without punctuation. A
// query word of one letter or digit is looked for in the whole text
// (site_writer keeps the packages of each); one of any other character
// alone matches that one-character word.
//
// The index is cut by term: every word is listed in the term file of each
// pair of characters it holds (t-HEX.json, HEX the pair, folded), so a
// query word of two characters or more needs the term file of its first
// two only; a word of one character is listed under itself alone. Folded, an ASCII letter is
// in lower case, U+212A (Kelvin) is k, U+0130 is i and U+0307, and every
// other character that is not ASCII is one mark (0x01): what JavaScript's
// toLowerCase gives folds as the text it was made from, so no case of a
// character is ever looked for in another file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex::site {

// A word is indexed up to this many characters.
inline constexpr std::size_t kWordMax = 32;
// Lists of at most this many packages are written in the term file; longer
// ones in a posting file of their own.
inline constexpr std::size_t kInlinePlaces = 4;

// A list of more places than this is cut by place into chunks of this
// many packages each (the last may be shorter), one posting file each,
// p-N-C.bin for chunk C, holding its places less C times the chunk size;
// none is written for a chunk without a place. Its reference in the term
// file is {"p":N,"c":[places in each chunk]}, so that the page fetches the
// chunks of a search one after another, in name order, as its list needs
// more rows, and knows an empty chunk without fetching it. A catalogue of
// one chunk keeps p-N.bin, referred to by its number N.
inline constexpr std::uint32_t kSearchChunk = 65536;
inline constexpr std::uint32_t kMinSearchChunk = 8;
inline constexpr std::uint32_t kMaxSearchChunk = 1U << 24;

// Appends the words of `text` (each at most kWordMax characters) to `out`.
void append_words(std::string_view text, std::vector<std::string>& out);

// The distinct term keys of `word`: its pairs of folded characters, or the
// one folded character of a word of one.
std::vector<std::string> term_keys(std::string_view word);

// A sorted list of places, as a posting file holds it: a first byte 0 and
// the gaps as LEB128 numbers (the first place, then each difference), or a
// first byte 1 and a bitmap of `count` bits, low bit first, whichever is
// smaller.
std::string encode_places(const std::vector<std::uint32_t>& places, std::uint32_t count);

// A term key's place in the bitmap of the term files there are: a key of
// one folded character c (below 0x80) is bit c, a key of two, a and b, bit
// 128 + 128 a + b.
inline constexpr std::size_t kTermBits = 128 + 128 * 128;
std::size_t term_bit(std::string_view key);

// `bytes` in base64 with padding, as the page's atob reads it.
std::string base64_text(std::string_view bytes);

// `text` as a file name part: its bytes in lower-case hexadecimal.
std::string hex_name(std::string_view text);

}  // namespace pkgindex::site
