// The texts of every manifest fault, in one place.
//
// The reader decides where a fault is and which one it is; this file only
// turns that decision into the exact words the user sees. Syntax faults have
// fixed texts; data-model faults are assembled from fixed pieces and what
// the reader found. Nothing here knows about positions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace pkgindex::manifest {

enum class SyntaxFault : std::uint8_t {
    kEofValue,
    kEofObject,
    kEofList,
    kEofString,
    kExpectedValue,
    kExpectedIdent,
    kExpectedColon,
    kExpectedCommaOrBrace,
    kExpectedCommaOrBracket,
    kKeyMustBeString,
    kTrailingComma,
    kTrailingCharacters,
    kInvalidEscape,
    kInvalidNumber,
    kNumberOutOfRange,
    kControlCharacter,
    kLoneLeadingSurrogate,
    kUnexpectedEndOfHexEscape,
};

std::string_view syntax_message(SyntaxFault fault);

// What a value of the wrong type was wanted as.
enum class Wanted : std::uint8_t {
    kRecord,  // the document itself
    kText,    // a text field or an item of a list field
    kInt32,   // upstream
    kList,    // a list field
};

// The "what was found" part of an invalid-type message.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_boolean(bool value);
std::string found_integer(std::uint64_t value);
std::string found_integer(std::int64_t value);
// The shortest digits that read back as `value`, laid out as 1.0, 0.001,
// 1e30 or 1.5e300.
std::string found_floating(double value);
// `decoded` is the text after its escapes were decoded.
std::string found_text(std::string_view decoded);

std::string invalid_type_message(std::string_view found, Wanted wanted);
// `found` is the found_integer() text of an integer beyond the i32 range.
std::string invalid_i32_message(std::string_view found);
std::string missing_field_message(std::string_view key);
std::string duplicate_field_message(std::string_view key);
std::string invalid_length_message(std::size_t count);

}  // namespace pkgindex::manifest
