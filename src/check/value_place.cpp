// A forward scan that follows JSON just far enough to step over values:
// strings with their escapes, nested brackets by counting, and bare words
// (numbers, true, false, null). The text was accepted by the reader, but
// nothing here relies on that beyond giving no place when it stops making
// sense; every step is bounded by the text's end.
#include "check/value_place.h"

#include <string>

namespace pkgindex::check {

namespace {

// The largest offset there is, so it also fails every "at < text.size()" test if it reaches one.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_space(std::string_view text, std::size_t at) {
    while (at < text.size() && is_json_space(text[at])) ++at;
    return at;
}

// Past the string that opens at `at`, or kNone.
std::size_t skip_string(std::string_view text, std::size_t at) {
    for (++at; at < text.size(); ++at) {
        if (text[at] == '\\') {
            ++at;
        } else if (text[at] == '"') {
            return at + 1;
        }
    }
    return kNone;
}

// Past the value that begins at `at`, or kNone.
std::size_t skip_value(std::string_view text, std::size_t at) {
    if (at >= text.size()) return kNone;
    if (text[at] == '"') return skip_string(text, at);
    if (text[at] == '{' || text[at] == '[') {
        // Braces and brackets share one counter and are not matched by kind. The first byte is an
        // opening one, so the depth is at least 1 before any closing byte lowers it, and the
        // unsigned count cannot wrap.
        std::size_t depth = 0;
        while (at < text.size()) {
            const char c = text[at];
            // Strings are stepped over whole, so a bracket inside one does not change the depth.
            if (c == '"') {
                at = skip_string(text, at);
                if (at == kNone) return kNone;
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if (c == '}' || c == ']') {
                if (--depth == 0) return at + 1;
            }
            ++at;
        }
        return kNone;
    }
    const std::size_t start = at;
    while (at < text.size() && !is_json_space(text[at]) && text[at] != ',' && text[at] != ']' && text[at] != '}') ++at;
    // An empty word, as when a comma stands where a value should, is no value.
    return at == start ? kNone : at;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The key that opens at `at`, decoded as far as a field name can be: an
// escape of a character beyond ASCII, or a key longer than any field name,
// gives a key that matches none. Sets `at` past it, or to kNone.
std::string read_key(std::string_view text, std::size_t& at) {
    constexpr std::size_t kLongest = 32;
    std::string key;
    const auto append = [&](char c) {
        // Growth stops at 33 bytes, one over the limit, so a long key stays too long to match
        // instead of being cut down to a field's name.
        if (key.size() <= kLongest) key += c;
    };
    for (++at; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '"') {
            ++at;
            return key;
        }
        if (c != '\\') {
            append(c);
            continue;
        }
        // A backslash as the last byte has nothing to escape, so the key counts as unfinished.
        if (++at >= text.size()) break;
        switch (text[at]) {
            case 'u': {
                int code = 0;
                for (int i = 1; i <= 4 && at + static_cast<std::size_t>(i) < text.size(); ++i) {
                    const int digit = hex_value(text[at + static_cast<std::size_t>(i)]);
                    code = code * 16 + (digit < 0 ? 0 : digit);
                }
                append(code > 0 && code < 0x80 ? static_cast<char>(code) : '\x01');
                // This stops on the last hex digit and the loop's own step moves past it. Near the
                // text's end it may overshoot, which ends the loop as an unfinished key.
                at += 4;
                break;
            }
            case 'n': append('\n'); break;
            case 't': append('\t'); break;
            case 'r': append('\r'); break;
            case 'b': append('\b'); break;
            case 'f': append('\f'); break;
            default: append(text[at]); break;  // " \ /
        }
    }
    // The text ended inside the key. The partial key is still returned, so a caller must test the
    // offset before using it.
    at = kNone;
    return key;
}

// The index serves both forms of manifest: it is the slot in values_ and the position in the array
// form, so the order of kPackageInfoFields matters.
std::optional<std::size_t> field_index(std::string_view key) {
    for (std::size_t i = 0; i < kPackageInfoFields.size(); ++i) {
        if (kPackageInfoFields[i].key == key) return i;
    }
    return std::nullopt;
}

}  // namespace

ValueLocator::ValueLocator(std::string_view text) : text_(text) {}

// The first call scans the whole text and later calls only look up. A scan that stops early is not
// repeated, and the places found before it stopped are kept.
std::optional<std::size_t> ValueLocator::value_offset(std::string_view key) {
    if (!scanned_) {
        scanned_ = true;
        std::size_t at = skip_space(text_, 0);
        if (at < text_.size() && text_[at] == '{') {
            at = skip_space(text_, at + 1);
            while (at < text_.size() && text_[at] == '"') {
                const std::string name = read_key(text_, at);
                if (at == kNone) break;
                at = skip_space(text_, at);
                if (at >= text_.size() || text_[at] != ':') break;
                at = skip_space(text_, at + 1);
                const std::optional<std::size_t> index = field_index(name);
                // The first of two equal keys keeps its place. The bound check means a stored
                // offset names a byte of the text.
                if (index && !values_[*index] && at < text_.size()) values_[*index] = at;
                // The value of an unknown key is stepped over too, since the next key can only be
                // found behind it.
                at = skip_value(text_, at);
                if (at == kNone) break;
                at = skip_space(text_, at);
                if (at >= text_.size() || text_[at] != ',') break;
                at = skip_space(text_, at + 1);
            }
        } else if (at < text_.size() && text_[at] == '[') {
            at = skip_space(text_, at + 1);
            // Here the position alone names the field. In ["a", "b"] the first value is at 1 and
            // skipping it leads to the comma at 4, so the second is at 6. Elements beyond the last
            // field are not visited.
            for (std::size_t index = 0; index < values_.size() && at < text_.size() && text_[at] != ']'; ++index) {
                values_[index] = at;
                at = skip_value(text_, at);
                if (at == kNone) break;
                at = skip_space(text_, at);
                if (at >= text_.size() || text_[at] != ',') break;
                at = skip_space(text_, at + 1);
            }
        }
    }
    const std::optional<std::size_t> index = field_index(key);
    if (!index) return std::nullopt;
    return values_[*index];
}

std::optional<TextPlace> ValueLocator::find(std::string_view key) {
    const std::optional<std::size_t> offset = value_offset(key);
    if (!offset) return std::nullopt;
    return place_of(*offset);
}

std::optional<TextPlace> ValueLocator::find(std::string_view key, std::size_t item) {
    const std::optional<std::size_t> offset = value_offset(key);
    if (!offset || *offset >= text_.size() || text_[*offset] != '[') return std::nullopt;
    std::size_t index = 0;
    std::size_t at = skip_space(text_, *offset + 1);
    // Goes on from the remembered item when the same list is asked for that item or a later one;
    // an earlier item starts again from the list's first.
    if (key == list_key_ && item >= list_item_ && list_offset_ != kNone) {
        index = list_item_;
        at = list_offset_;
    }
    while (index < item) {
        at = skip_value(text_, at);
        if (at == kNone) return std::nullopt;
        at = skip_space(text_, at);
        if (at >= text_.size() || text_[at] != ',') return std::nullopt;
        at = skip_space(text_, at + 1);
        ++index;
    }
    // Only a string counts as an item. This also catches the closing bracket of an empty list, and
    // the remembered place stays as it was.
    if (at >= text_.size() || text_[at] != '"') return std::nullopt;
    // This is a view of the caller's key, not a copy, so the key's bytes must stay alive for as
    // long as further items are asked for.
    list_key_ = key;
    list_item_ = index;
    list_offset_ = at;
    return place_of(at);
}

TextPlace ValueLocator::place_of(std::size_t offset) {
    // Counting only runs forward, so a place before the last one counted starts again from the top
    // of the text.
    if (offset < counted_offset_) {
        counted_offset_ = 0;
        counted_line_ = 1;
        line_begin_ = 0;
    }
    // A line feed at the offset itself is not counted: it belongs to the line it ends.
    for (; counted_offset_ < offset; ++counted_offset_) {
        if (text_[counted_offset_] == '\n') {
            ++counted_line_;
            line_begin_ = counted_offset_ + 1;
        }
    }
    // If a line begins at offset 2 and the value is at 4, the column is 4 - 2 + 1 = 3.
    return {counted_line_, offset - line_begin_ + 1};
}

}  // namespace pkgindex::check
