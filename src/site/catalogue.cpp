/*
 * Packs a table row's values into one flat string and reads them back from it. package_of checks a
 * row, turns each value into text and hands the texts to Package::add in column order; PackageView
 * finds a value again from the header alone. Names take a path of their own: name_key gives a key
 * that keeps every byte distinct, and append_json_key writes such a key as JSON.
 */
#include "site/catalogue.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/json_string.h"
#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::site {

namespace {

// Two bytes of presence bits, then a 32-bit end offset for each column. Package starts its bytes_
// at this same length, so the two must change together.
constexpr std::size_t kHeader = 2 + 4 * kRowColumns;

std::string number_text(std::int64_t value) { return std::to_string(value); }

// The shortest text that reads back as the same double.
std::string real_text(double value) {
    // to_chars would write these in lower case, as "nan" and "inf".
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Inf" : "-Inf";
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

std::string blob_text(std::string_view bytes) {
    return "x'" + to_hex({reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()}) + "'";
}

// Copied with memcpy because the offsets start at byte 2, where a direct 32-bit read would be
// misaligned.
std::uint32_t load32(const char* p) {
    std::uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

}  // namespace

// Needs bytes that well_formed accepts, as the offsets are used unchecked. If the first two texts
// are "zlib" and "1.3", their ends are 4 and 7, so column 1 is the 3 bytes at kHeader + 4. A
// missing value and an empty one both have length 0; only the presence bit tells them apart.
std::optional<std::string_view> PackageView::value(std::size_t column) const {
    std::uint16_t present;
    std::memcpy(&present, bytes_.data(), 2);
    if ((present & (1U << column)) == 0) return std::nullopt;
    const std::uint32_t begin = column == 0 ? 0 : load32(bytes_.data() + 2 + 4 * (column - 1));
    const std::uint32_t end = load32(bytes_.data() + 2 + 4 * column);
    return bytes_.substr(kHeader + begin, end - begin);
}

// Ends that never go down, the last one meeting the end of the string, keep what value() cuts out
// inside the texts.
bool PackageView::well_formed() const {
    if (bytes_.size() < kHeader) return false;
    std::uint32_t last = 0;
    for (std::size_t column = 0; column < kRowColumns; ++column) {
        const std::uint32_t end = load32(bytes_.data() + 2 + 4 * column);
        if (end < last) return false;
        last = end;
    }
    return kHeader + last == bytes_.size();
}

// Call it at most kRowColumns times: a further end offset would land on the texts. A missing value
// still records an end, equal to the one before, because the next column starts there.
void Package::add(std::optional<std::string_view> text) {
    if (text) {
        present_ = static_cast<std::uint16_t>(present_ | (1U << columns_));
        bytes_ += *text;
    }
    const auto end = static_cast<std::uint32_t>(bytes_.size() - kHeader);
    std::memcpy(bytes_.data() + 2 + 4 * columns_, &end, 4);
    std::memcpy(bytes_.data(), &present_, 2);
    ++columns_;
}

std::string name_key(std::string_view raw) {
    if (is_valid_utf8(raw)) return std::string(raw);
    std::string key;
    key.reserve(raw.size() + 8);
    std::size_t at = 0;
    while (at < raw.size()) {
        const Utf8Char c = decode_utf8_at(raw, at);
        if (c.length == 0) {
            // Byte FF becomes U+DCFF, encoded ED B3 BF. A raw name holding ED B3 BF is itself not
            // valid UTF-8 and is turned byte by byte, so the two keys differ.
            const std::uint32_t cp = 0xDC00 + static_cast<unsigned char>(raw[at]);
            key += static_cast<char>(0xE0 | (cp >> 12));
            key += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            key += static_cast<char>(0x80 | (cp & 0x3F));
            ++at;
        } else {
            key.append(raw.substr(at, c.length));
            at += c.length;
        }
    }
    return key;
}

void append_json_key(std::string& out, std::string_view key) {
    // The lone surrogates name_key made: ED B2 xx and ED B3 xx.
    std::size_t start = 0;
    std::size_t at = 0;
    std::string plain;
    out += '"';
    while (at < key.size()) {
        const auto byte = static_cast<unsigned char>(key[at]);
        // In valid UTF-8 only 80 to 9F can follow ED, so B2 or B3 there marks a byte that name_key
        // kept.
        if (byte == 0xED && at + 2 < key.size() && (static_cast<unsigned char>(key[at + 1]) & 0xFE) == 0xB2) {
            plain.clear();
            append_json_string(plain, key.substr(start, at - start));
            // Drops the quotes append_json_string puts around each piece, since all pieces share
            // one pair.
            out.append(plain, 1, plain.size() - 2);
            const std::uint32_t cp = 0xD000 | ((static_cast<unsigned char>(key[at + 1]) & 0x3FU) << 6) |
                                     (static_cast<unsigned char>(key[at + 2]) & 0x3FU);
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(cp >> shift) & 0xF];
            at += 3;
            start = at;
            continue;
        }
        ++at;
    }
    plain.clear();
    append_json_string(plain, key.substr(start));
    out.append(plain, 1, plain.size() - 2);
    out += '"';
}

// The items point into `joined`, which must outlive them. Empty items are kept: "a,,b" gives three
// and "a," gives two.
std::vector<std::string_view> split_list(std::string_view joined) {
    std::vector<std::string_view> items;
    if (joined.empty()) return items;
    for (;;) {
        const std::size_t comma = joined.find(',');
        items.push_back(joined.substr(0, comma));
        if (comma == std::string_view::npos) return items;
        joined.remove_prefix(comma + 1);
    }
}

std::expected<Package, Error> package_of(const RowValues& row, std::uint64_t number) {
    const RowValue& name = row[kNameColumn];
    if (name.type != RowValue::Type::kText || name.bytes.empty()) {
        return std::unexpected(Error{"row " + std::to_string(number) + " of the packages table has " +
                                     (name.type == RowValue::Type::kText ? "an empty name"
                                                                         : "a name that is not a text")});
    }
    // A package's text is held in 32-bit offsets.
    std::size_t total = 0;
    // An upper bound on the text to come: a byte grows to three at most, as a replaced or kept
    // invalid byte does, and 32 covers a number or a blob's x''. It keeps the 32-bit cast in
    // Package::add from cutting an offset short.
    for (const RowValue& value : row) total += value.bytes.size() * 3 + 32;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(Error{"row " + std::to_string(number) + " of the packages table is larger than 1 GiB"});
    }
    Package package;
    package.add(name_key(name.bytes));
    for (std::size_t column = 1; column < kRowColumns; ++column) {
        const RowValue& value = row[column];
        switch (value.type) {
            case RowValue::Type::kNull: package.add(std::nullopt); break;
            case RowValue::Type::kInteger: package.add(number_text(value.integer)); break;
            case RowValue::Type::kReal: package.add(real_text(value.real)); break;
            case RowValue::Type::kBlob: package.add(blob_text(value.bytes)); break;
            case RowValue::Type::kText:
                if (is_valid_utf8(value.bytes)) {
                    package.add(value.bytes);
                } else {
                    package.add(to_utf8_lossy(value.bytes));
                }
                break;
        }
    }
    return package;
}

}  // namespace pkgindex::site
