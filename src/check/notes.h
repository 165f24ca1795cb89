// What most likely caused a manifest fault, for the contributor who has
// to fix it. The reader's messages name the fault exactly but not always
// its cause: a byte-order mark shows up as "expected value" at 1:1, a tab
// in a string as a control character, and "trailing comma" is placed after
// the comma. A note is added after the reader's message, which stays as it
// is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "manifest/manifest_error.h"

namespace pkgindex::check {

struct FaultNote {
    std::string message;  // one line, safe to show
    // Where the note points, as the reader counts (line from 1, column in
    // bytes before the position): the fault's own position, or the place
    // of the cause when that is elsewhere (the trailing comma).
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// The note for `fault`, found in `text`, when its cause is a common one.
std::optional<FaultNote> note_for(std::string_view text, const ManifestError& fault);

// For a manifest whose contents are not UTF-8: the note on its first byte
// that is not, placed there (its byte column from 1). Nothing for a text
// that is UTF-8.
std::optional<FaultNote> not_utf8_note(std::string_view text);

}  // namespace pkgindex::check
