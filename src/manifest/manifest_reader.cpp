// parse_manifest: a strict, single-pass JSON reader that fills a
// PackageInfo straight from the manifest text.
//
// There is no document tree and no general JSON value: the reader knows the
// record's shape and reads each value as the type its field wants, so a
// value of the wrong type is reported where it stands. Values of unknown
// keys are validated and dropped without being stored. The first fault ends
// the reading; its byte offset is turned into a line and a column only
// then, so the happy path never counts lines. The fault texts live in
// manifest_messages.cpp; this file decides which fault and where.

#include "manifest/manifest_reader.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "manifest/manifest_messages.h"
#include "manifest/text_scan.h"

namespace pkgindex {

namespace {

using manifest::SyntaxFault;
using manifest::Wanted;

constexpr std::size_t kFieldCount = kPackageInfoFields.size();
constexpr std::uint32_t kAllFields = (1u << kFieldCount) - 1;
// The capacity a list gets with its first item; longer lists grow from it.
constexpr std::size_t kListCapacity = 8;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_whitespace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void append_utf8(Text& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

int field_index(std::string_view key) {
    for (std::size_t i = 0; i < kFieldCount; ++i) {
        if (kPackageInfoFields[i].key == key) return static_cast<int>(i);
    }
    return -1;
}

// A number token as the record sees it. Integers are tokens without
// fraction or exponent that fit u64, or i64 when negative; "-0" and
// everything else is floating.
struct Number {
    enum class Kind : std::uint8_t { kUnsigned, kSigned, kFloating } kind = Kind::kUnsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0.0;
};

// True when the nonzero decimal number in `token` (already known to follow
// the number grammar) is at least 1 in magnitude, i.e. a from_chars range
// failure on it is an overflow rather than an underflow to zero.
bool magnitude_at_least_one(std::string_view token) {
    std::size_t i = token[0] == '-' ? 1 : 0;
    long long position = 0;  // decimal exponent of the first nonzero digit, plus one
    bool seen_nonzero = false;
    long long integer_digits = 0;
    long long leading_fraction_zeros = 0;
    for (; i < token.size() && is_digit(token[i]); ++i) {
        if (token[i] != '0') seen_nonzero = true;
        if (seen_nonzero) ++integer_digits;
    }
    if (i < token.size() && token[i] == '.') {
        for (++i; i < token.size() && is_digit(token[i]); ++i) {
            if (!seen_nonzero) {
                if (token[i] != '0') {
                    seen_nonzero = true;
                } else {
                    ++leading_fraction_zeros;
                }
            }
        }
    }
    position = integer_digits > 0 ? integer_digits : -leading_fraction_zeros;
    long long exponent = 0;
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        const bool negative = token[i] == '-';
        if (token[i] == '+' || token[i] == '-') ++i;
        constexpr long long kCap = 1'000'000'000'000LL;  // far beyond any double
        for (; i < token.size(); ++i) {
            exponent = std::min(kCap, exponent * 10 + (token[i] - '0'));
        }
        if (negative) exponent = -exponent;
    }
    return position + exponent > 0;
}

class Reader {
public:
    Reader(std::string_view text, std::pmr::memory_resource* memory)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), memory_(memory), key_buffer_(memory) {}

    std::expected<PackageInfo, ManifestError> read() {
        PackageInfo record(memory_);
        if (read_document(record)) return record;
        return std::unexpected(make_error());
    }

private:
    // --- Fault positions -------------------------------------------------
    //
    // Every fault goes through fail_at with the byte position it is placed
    // at; fail() is the common case of a syntax fault placed just past the
    // byte under the cursor, or at the end of the input. Both return false
    // so that callers can `return fail(...)`.

    bool fail_at(const char* position, std::string message) {
        fault_offset_ = static_cast<std::size_t>(position - begin_);
        fault_message_ = std::move(message);
        return false;
    }

    bool fail_at(const char* position, SyntaxFault fault) {
        return fail_at(position, std::string(manifest::syntax_message(fault)));
    }

    bool fail(SyntaxFault fault) { return fail_at(p_ == end_ ? p_ : p_ + 1, fault); }

    // What follows an item of an object, a list or the array form, once the
    // whitespace after it is skipped: `close` ends the container, "," leads
    // to the next item (whitespace skipped), anything else is a fault.
    enum class Next { kItem, kClosed, kFailed };
    Next after_item(char close, SyntaxFault eof, SyntaxFault not_separator) {
        if (p_ == end_) {
            fail(eof);
            return Next::kFailed;
        }
        if (*p_ == close) return Next::kClosed;
        if (*p_ != ',') {
            fail(not_separator);
            return Next::kFailed;
        }
        ++p_;
        skip_whitespace();
        if (p_ == end_) {
            fail(SyntaxFault::kEofValue);
            return Next::kFailed;
        }
        if (*p_ == close) {
            fail(SyntaxFault::kTrailingComma);
            return Next::kFailed;
        }
        return Next::kItem;
    }

    ManifestError make_error() const {
        const char* position = begin_ + fault_offset_;
        ManifestError error;
        error.message = fault_message_;
        error.line = 1 + static_cast<std::uint64_t>(std::count(begin_, position, '\n'));
        const char* line_start = position;
        while (line_start != begin_ && line_start[-1] != '\n') --line_start;
        error.column = static_cast<std::uint64_t>(position - line_start);
        return error;
    }

    // --- Document ----------------------------------------------------------

    bool read_document(PackageInfo& record) {
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofValue);
        bool ok = false;
        if (*p_ == '{') {
            ok = read_object_form(record);
        } else if (*p_ == '[') {
            ok = read_array_form(record);
        } else {
            return refuse(Wanted::kRecord);
        }
        if (!ok) return false;
        skip_whitespace();
        if (p_ != end_) return fail(SyntaxFault::kTrailingCharacters);
        return true;
    }

    bool read_object_form(PackageInfo& record) {
        ++p_;  // '{'
        std::uint32_t seen = 0;
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofObject);
        if (*p_ != '}') {
            for (;;) {
                // A key is due and the cursor is on a byte.
                if (*p_ != '"') return fail(SyntaxFault::kKeyMustBeString);
                std::string_view key;
                if (!read_key(key)) return false;
                const int index = field_index(key);
                const std::uint32_t bit = index >= 0 ? 1u << index : 0;
                if ((seen & bit) != 0) {
                    skip_whitespace();
                    return fail_at(p_, manifest::duplicate_field_message(key));
                }
                skip_whitespace();
                if (p_ == end_) return fail(SyntaxFault::kEofObject);
                if (*p_ != ':') return fail(SyntaxFault::kExpectedColon);
                ++p_;
                if (index >= 0) {
                    if (!read_field(static_cast<std::size_t>(index), record)) return false;
                    seen |= bit;
                } else if (!skip_value()) {
                    return false;
                }
                skip_whitespace();
                const Next next = after_item('}', SyntaxFault::kEofObject, SyntaxFault::kExpectedCommaOrBrace);
                if (next == Next::kFailed) return false;
                if (next == Next::kClosed) break;
            }
        }
        ++p_;  // '}'
        if (seen != kAllFields) {
            for (std::size_t i = 0; i < kFieldCount; ++i) {
                if ((seen & (1u << i)) == 0) {
                    return fail_at(p_, manifest::missing_field_message(kPackageInfoFields[i].key));
                }
            }
        }
        return true;
    }

    bool read_array_form(PackageInfo& record) {
        ++p_;  // '['
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofList);
        std::size_t count = 0;
        if (*p_ != ']') {
            for (;;) {
                if (!read_field(count, record)) return false;
                ++count;
                skip_whitespace();
                if (count == kFieldCount) break;
                const Next next = after_item(']', SyntaxFault::kEofList, SyntaxFault::kExpectedCommaOrBracket);
                if (next == Next::kFailed) return false;
                if (next == Next::kClosed) break;
            }
        }
        if (count < kFieldCount) {
            ++p_;  // ']'
            return fail_at(p_, manifest::invalid_length_message(count));
        }
        // After the fourteenth value only "]" may follow.
        if (p_ == end_) return fail(SyntaxFault::kEofList);
        if (*p_ == ']') {
            ++p_;
            return true;
        }
        if (*p_ == ',') {
            ++p_;
            skip_whitespace();
            if (p_ != end_ && *p_ == ']') return fail(SyntaxFault::kTrailingComma);
        }
        return fail(SyntaxFault::kTrailingCharacters);
    }

    bool read_field(std::size_t index, PackageInfo& r) {
        const PackageInfoField& field = kPackageInfoFields[index];
        switch (field.kind) {
            case PackageInfoField::Kind::kText: return read_text_value(r.*field.text);
            case PackageInfoField::Kind::kInt32: return read_int32(r.*field.int32);
            case PackageInfoField::Kind::kList: return read_list(r.*field.list);
        }
        std::unreachable();
    }

    // --- Field values --------------------------------------------------------

    bool read_text_value(Text& out) {
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofValue);
        if (*p_ != '"') return refuse(Wanted::kText);
        return read_text(out);
    }

    bool read_int32(std::int32_t& out) {
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofValue);
        if (*p_ != '-' && !is_digit(*p_)) return refuse(Wanted::kInt32);
        Number n;
        if (!read_number(n)) return false;
        switch (n.kind) {
            case Number::Kind::kUnsigned:
                if (n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
                    out = static_cast<std::int32_t>(n.u);
                    return true;
                }
                return fail_at(p_, manifest::invalid_i32_message(manifest::found_integer(n.u)));
            case Number::Kind::kSigned:
                if (n.i >= std::numeric_limits<std::int32_t>::min()) {
                    out = static_cast<std::int32_t>(n.i);
                    return true;
                }
                return fail_at(p_, manifest::invalid_i32_message(manifest::found_integer(n.i)));
            case Number::Kind::kFloating:
                break;
        }
        return fail_at(p_, manifest::invalid_type_message(manifest::found_floating(n.f), Wanted::kInt32));
    }

    bool read_list(TextList& out) {
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofValue);
        if (*p_ != '[') return refuse(Wanted::kList);
        ++p_;
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofList);
        if (*p_ != ']') {
            // Room for a typical list at once, rather than growing it 1, 2,
            // 4, 8: a run reads nine lists per package.
            out.reserve(kListCapacity);
            for (;;) {
                if (*p_ != '"') return refuse(Wanted::kText);
                if (!read_text(out.emplace_back())) return false;
                skip_whitespace();
                const Next next = after_item(']', SyntaxFault::kEofList, SyntaxFault::kExpectedCommaOrBracket);
                if (next == Next::kFailed) return false;
                if (next == Next::kClosed) break;
            }
        }
        ++p_;  // ']'
        return true;
    }

    // A value of the wrong type starts at the cursor. A scalar is read whole
    // first, so that a fault inside it wins; a list or object is refused at
    // its opening bracket, unread.
    bool refuse(Wanted wanted) {
        std::string found;
        switch (*p_) {
            case 'n':
                if (!read_literal("null")) return false;
                found = manifest::kFoundNull;
                break;
            case 't':
                if (!read_literal("true")) return false;
                found = manifest::found_boolean(true);
                break;
            case 'f':
                if (!read_literal("false")) return false;
                found = manifest::found_boolean(false);
                break;
            case '"': {
                Text text;
                if (!read_text(text)) return false;
                found = manifest::found_text(text);
                break;
            }
            case '[':
                return fail_at(p_, manifest::invalid_type_message(manifest::kFoundSequence, wanted));
            case '{':
                return fail_at(p_, manifest::invalid_type_message(manifest::kFoundMap, wanted));
            default: {
                if (*p_ != '-' && !is_digit(*p_)) return fail(SyntaxFault::kExpectedValue);
                Number n;
                if (!read_number(n)) return false;
                switch (n.kind) {
                    case Number::Kind::kUnsigned: found = manifest::found_integer(n.u); break;
                    case Number::Kind::kSigned: found = manifest::found_integer(n.i); break;
                    case Number::Kind::kFloating: found = manifest::found_floating(n.f); break;
                }
                break;
            }
        }
        return fail_at(p_, manifest::invalid_type_message(found, wanted));
    }

    // --- Scalars -------------------------------------------------------------

    void skip_whitespace() {
        while (p_ != end_ && is_whitespace(*p_)) ++p_;
    }

    // The cursor is on the literal's first letter, which matched.
    bool read_literal(std::string_view word) {
        for (std::size_t i = 1; i < word.size(); ++i) {
            if (p_ + i == end_) {
                p_ = end_;
                return fail(SyntaxFault::kEofValue);
            }
            if (p_[i] != word[i]) {
                p_ += i;
                return fail(SyntaxFault::kExpectedIdent);
            }
        }
        p_ += word.size();
        return true;
    }

    // What the grammar check learned about a number token on its way.
    struct NumberToken {
        const char* start = nullptr;
        std::uint64_t magnitude = 0;  // of an integral token, unless it overflowed
        bool overflow = false;
        bool integral = true;
    };

    // Checks the number grammar from the cursor ('-' or a digit) and leaves
    // the cursor just past the token. `cut_short` is the fault for a token
    // that the end of the input cuts short.
    bool scan_number(SyntaxFault cut_short, NumberToken& token) {
        token.start = p_;
        if (*p_ == '-') {
            ++p_;
            if (p_ == end_) return fail(cut_short);
        }
        if (*p_ == '0') {
            ++p_;
            if (p_ != end_ && is_digit(*p_)) return fail(SyntaxFault::kInvalidNumber);
        } else if (is_digit(*p_)) {
            std::uint64_t magnitude = 0;
            do {
                const auto digit = static_cast<std::uint64_t>(*p_ - '0');
                if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) token.overflow = true;
                magnitude = magnitude * 10 + digit;
                ++p_;
            } while (p_ != end_ && is_digit(*p_));
            token.magnitude = magnitude;
        } else {
            return fail(SyntaxFault::kInvalidNumber);
        }
        if (p_ != end_ && *p_ == '.') {
            token.integral = false;
            ++p_;
            if (!scan_digits(cut_short)) return false;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            token.integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!scan_digits(cut_short)) return false;
        }
        return true;
    }

    // A number in the value of an unknown key: checked, not converted, so
    // it has no range limit, and a token cut short by the end of the input
    // is an invalid number.
    bool skip_number() {
        NumberToken token;
        return scan_number(SyntaxFault::kInvalidNumber, token);
    }

    // A number the record looks at: checked and converted.
    bool read_number(Number& value) {
        NumberToken token;
        if (!scan_number(SyntaxFault::kEofValue, token)) return false;
        const bool negative = *token.start == '-';
        if (token.integral && !token.overflow) {
            if (!negative) {
                value.kind = Number::Kind::kUnsigned;
                value.u = token.magnitude;
                return true;
            }
            if (token.magnitude != 0 && token.magnitude <= (std::uint64_t{1} << 63)) {
                value.kind = Number::Kind::kSigned;
                value.i = static_cast<std::int64_t>(0 - token.magnitude);
                return true;
            }
        }
        value.kind = Number::Kind::kFloating;
        const auto result = std::from_chars(token.start, p_, value.f);
        if (result.ec == std::errc::result_out_of_range) {
            const std::string_view text(token.start, static_cast<std::size_t>(p_ - token.start));
            if (magnitude_at_least_one(text)) return fail_at(p_, SyntaxFault::kNumberOutOfRange);
            value.f = negative ? -0.0 : 0.0;
        }
        return true;
    }

    // One or more digits must follow a '.' or an exponent letter.
    bool scan_digits(SyntaxFault cut_short) {
        if (p_ == end_) return fail(cut_short);
        if (!is_digit(*p_)) return fail(SyntaxFault::kInvalidNumber);
        do ++p_;
        while (p_ != end_ && is_digit(*p_));
        return true;
    }

    // --- Texts ---------------------------------------------------------------

    // The cursor is on the opening quote. A text without escapes is copied
    // once, straight from the input.
    bool read_text(Text& out) {
        ++p_;
        const char* const run = p_;
        p_ = manifest::scan_plain_run(p_, end_);
        if (p_ == end_) return fail(SyntaxFault::kEofString);
        out.assign(run, p_);
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        return finish_text(out);
    }

    // Like read_text, but a key without escapes is only looked at, not
    // copied; one with escapes is decoded into key_buffer_.
    bool read_key(std::string_view& key) {
        ++p_;
        const char* const run = p_;
        p_ = manifest::scan_plain_run(p_, end_);
        if (p_ == end_) return fail(SyntaxFault::kEofString);
        if (*p_ == '"') {
            key = std::string_view(run, static_cast<std::size_t>(p_ - run));
            ++p_;
            return true;
        }
        key_buffer_.assign(run, p_);
        if (!finish_text(key_buffer_)) return false;
        key = key_buffer_;
        return true;
    }

    // Decodes the rest of a text into `out`; the cursor is on the byte that
    // ended the first plain run (a backslash or a control byte).
    bool finish_text(Text& out) {
        for (;;) {
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\') return fail(SyntaxFault::kControlCharacter);
            ++p_;
            if (!decode_escape(out)) return false;
            const char* const run = p_;
            p_ = manifest::scan_plain_run(p_, end_);
            if (p_ == end_) return fail(SyntaxFault::kEofString);
            out.append(run, p_);
        }
    }

    // The cursor is just past a backslash.
    bool decode_escape(Text& out) {
        if (p_ == end_) return fail(SyntaxFault::kEofString);
        char decoded;
        switch (*p_) {
            case '"': decoded = '"'; break;
            case '\\': decoded = '\\'; break;
            case '/': decoded = '/'; break;
            case 'b': decoded = '\b'; break;
            case 'f': decoded = '\f'; break;
            case 'n': decoded = '\n'; break;
            case 'r': decoded = '\r'; break;
            case 't': decoded = '\t'; break;
            case 'u': {
                ++p_;
                std::uint32_t unit = 0;
                if (!read_hex_unit(unit)) return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at(p_, SyntaxFault::kLoneLeadingSurrogate);
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    // A leading unit must be followed at once by \u and a
                    // trailing unit.
                    if (p_ == end_) return fail(SyntaxFault::kEofString);
                    if (*p_ != '\\') return fail(SyntaxFault::kUnexpectedEndOfHexEscape);
                    ++p_;
                    if (p_ == end_) return fail(SyntaxFault::kEofString);
                    if (*p_ != 'u') return fail(SyntaxFault::kUnexpectedEndOfHexEscape);
                    ++p_;
                    std::uint32_t trail = 0;
                    if (!read_hex_unit(trail)) return false;
                    if (trail < 0xDC00 || trail > 0xDFFF) return fail_at(p_, SyntaxFault::kLoneLeadingSurrogate);
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (trail - 0xDC00);
                }
                append_utf8(out, unit);
                return true;
            }
            default:
                return fail(SyntaxFault::kInvalidEscape);
        }
        out += decoded;
        ++p_;
        return true;
    }

    // The four characters after \u, taken as one unit: too few left is the
    // end of the input within the escape, and a bad digit is placed just
    // past all four.
    bool read_hex_unit(std::uint32_t& unit) {
        if (end_ - p_ < 4) {
            p_ = end_;
            return fail(SyntaxFault::kEofString);
        }
        int value = 0;
        bool valid = true;
        for (int i = 0; i < 4; ++i) {
            const int digit = hex_value(p_[i]);
            valid = valid && digit >= 0;
            value = value * 16 + digit;
        }
        p_ += 4;
        if (!valid) return fail_at(p_, SyntaxFault::kInvalidEscape);
        unit = static_cast<std::uint32_t>(value);
        return true;
    }

    // --- Skipping the value of an unknown key -------------------------------
    //
    // Validated as JSON and dropped. Open brackets are kept on an explicit
    // stack rather than the call stack, so nesting depth is bounded only by
    // memory.

    bool skip_value() {
        std::string& open = skip_stack_;
        open.clear();
        for (;;) {
            // A value is due.
            skip_whitespace();
            if (p_ == end_) return fail(SyntaxFault::kEofValue);
            switch (*p_) {
                case '[':
                case '{': {
                    const char bracket = *p_;
                    ++p_;
                    skip_whitespace();
                    if (p_ == end_) return fail(bracket == '[' ? SyntaxFault::kEofList : SyntaxFault::kEofObject);
                    if (*p_ == (bracket == '[' ? ']' : '}')) {
                        ++p_;
                        break;  // an empty container is a complete value
                    }
                    open.push_back(bracket);
                    if (bracket == '{' && !skip_member_key()) return false;
                    continue;
                }
                case 'n':
                    if (!read_literal("null")) return false;
                    break;
                case 't':
                    if (!read_literal("true")) return false;
                    break;
                case 'f':
                    if (!read_literal("false")) return false;
                    break;
                case '"':
                    if (!skip_text()) return false;
                    break;
                default:
                    if (*p_ != '-' && !is_digit(*p_)) return fail(SyntaxFault::kExpectedValue);
                    if (!skip_number()) return false;
                    break;
            }
            // A value is complete: close what it completes, until a ','
            // asks for the next value.
            for (;;) {
                if (open.empty()) return true;
                const char bracket = open.back();
                skip_whitespace();
                if (p_ == end_) return fail(bracket == '[' ? SyntaxFault::kEofList : SyntaxFault::kEofObject);
                if (*p_ == ',') {
                    ++p_;
                    if (bracket == '{') {
                        skip_whitespace();
                        if (p_ == end_) return fail(SyntaxFault::kEofValue);
                        if (!skip_member_key()) return false;
                    }
                    break;
                }
                if (*p_ != (bracket == '[' ? ']' : '}')) {
                    return fail(bracket == '[' ? SyntaxFault::kExpectedCommaOrBracket
                                               : SyntaxFault::kExpectedCommaOrBrace);
                }
                ++p_;
                open.pop_back();
            }
        }
    }

    // A key and its ':' inside a skipped object; the cursor is on a byte.
    bool skip_member_key() {
        if (*p_ != '"') return fail(SyntaxFault::kKeyMustBeString);
        if (!skip_text()) return false;
        skip_whitespace();
        if (p_ == end_) return fail(SyntaxFault::kEofObject);
        if (*p_ != ':') return fail(SyntaxFault::kExpectedColon);
        ++p_;
        return true;
    }

    // A skipped text: escapes are checked but \u needs only its four hex
    // digits (no surrogate pairing), and a raw control byte is placed just
    // before itself.
    bool skip_text() {
        ++p_;  // '"'
        for (;;) {
            p_ = manifest::scan_plain_run(p_, end_);
            if (p_ == end_) return fail(SyntaxFault::kEofString);
            const char c = *p_;
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\') return fail_at(p_, SyntaxFault::kControlCharacter);
            ++p_;
            if (p_ == end_) return fail(SyntaxFault::kEofString);
            switch (*p_) {
                case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
                    ++p_;
                    break;
                case 'u': {
                    ++p_;
                    std::uint32_t unit = 0;
                    if (!read_hex_unit(unit)) return false;
                    break;
                }
                default:
                    return fail(SyntaxFault::kInvalidEscape);
            }
        }
    }

    const char* const begin_;
    const char* p_;
    const char* const end_;
    std::pmr::memory_resource* const memory_;  // the record's

    Text key_buffer_;  // a key that held escapes, decoded
    std::string skip_stack_;  // the brackets open in a skipped value

    std::size_t fault_offset_ = 0;
    std::string fault_message_;
};

}  // namespace

std::expected<PackageInfo, ManifestError> parse_manifest(std::string_view text, std::pmr::memory_resource* memory) {
    return Reader(text, memory).read();
}

}  // namespace pkgindex
