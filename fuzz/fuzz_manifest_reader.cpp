// libFuzzer target for parse_manifest.
//
// Besides crashes, sanitizer reports and leaks, it checks two properties on
// every valid UTF-8 input (the reader's contract; other inputs are skipped):
//   - a fault's line and column point inside the input or just past it;
//   - an accepted record, written back out as JSON in object form and in
//     array form, reads back as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"
#include "manifest/record_memory.h"

namespace {

using pkgindex::PackageInfo;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "fuzz_manifest_reader: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void append_hex_unit(std::string& out, std::uint32_t unit) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
}

// Writes `text` as a JSON string. With `ascii_only`, every non-ASCII
// character is written as \u escapes (a surrogate pair above U+FFFF), so
// the round trip also goes through the reader's escape decoding.
void write_text(std::string& out, std::string_view text, bool ascii_only) {
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20) {
            append_hex_unit(out, c);
            ++i;
        } else if (c < 0x80 || !ascii_only) {
            out += static_cast<char>(c);
            ++i;
        } else {
            // Valid UTF-8 by the reader's guarantee.
            const std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            std::uint32_t cp = c & (len == 4 ? 0x07u : len == 3 ? 0x0Fu : 0x1Fu);
            for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3Fu);
            if (cp >= 0x10000) {
                append_hex_unit(out, 0xD800 + ((cp - 0x10000) >> 10));
                append_hex_unit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                append_hex_unit(out, cp);
            }
            i += len;
        }
    }
    out += '"';
}

void write_list(std::string& out, const pkgindex::TextList& list, bool ascii_only) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) out += ", ";
        write_text(out, list[i], ascii_only);
    }
    out += ']';
}

// The record's fourteen values as JSON, in field order.
std::vector<std::string> field_values(const PackageInfo& r, bool ascii_only) {
    std::vector<std::string> v(14);
    write_text(v[0], r.name, ascii_only);
    write_text(v[1], r.version, ascii_only);
    v[2] = std::to_string(r.upstream);
    write_text(v[3], r.description, ascii_only);
    write_list(v[4], r.groups, ascii_only);
    write_text(v[5], r.url, ascii_only);
    write_list(v[6], r.license, ascii_only);
    write_list(v[7], r.depends, ascii_only);
    write_list(v[8], r.optional_depends, ascii_only);
    write_list(v[9], r._make_depends, ascii_only);
    write_list(v[10], r.provides, ascii_only);
    write_list(v[11], r.conflicts, ascii_only);
    write_list(v[12], r.replaces, ascii_only);
    write_list(v[13], r._maintainers, ascii_only);
    return v;
}

std::string object_form(const PackageInfo& r) {
    const auto v = field_values(r, false);
    std::string out = "{\n";
    for (std::size_t i = 0; i < v.size(); ++i) {
        out += "  \"";
        out += pkgindex::kPackageInfoFields[i].key;
        out += "\": ";
        out += v[i];
        out += i + 1 < v.size() ? ",\n" : "\n";
    }
    return out + "}\n";
}

std::string array_form(const PackageInfo& r) {
    const auto v = field_values(r, true);
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i > 0) out += ',';
        out += v[i];
    }
    return out + "]";
}

void check_position(std::string_view text, const pkgindex::ManifestError& error) {
    // The input's lines, split at line feeds; the last one may be empty.
    std::vector<std::size_t> line_lengths;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            line_lengths.push_back(i - start);
            start = i + 1;
        }
    }
    if (error.line < 1 || error.line > line_lengths.size()) fail("fault line outside the input", describe(error));
    if (error.column > line_lengths[error.line - 1]) fail("fault column past its line", describe(error));
}

void check_round_trip(const PackageInfo& record, const std::string& written) {
    const auto again = pkgindex::parse_manifest(written);
    if (!again) fail("written record does not read back", describe(again.error()) + "\n" + written);
    if (*again != record) fail("written record reads back different", written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!pkgindex::is_valid_utf8(text)) return -1;  // outside the reader's contract; keep out of the corpus

    // Into an arena emptied before each input, as the run parses; the
    // written forms read back into the heap.
    static pkgindex::RecordMemory record_memory;
    record_memory.release();
    const auto result = pkgindex::parse_manifest(text, record_memory.resource());
    if (!result) {
        check_position(text, result.error());
        if (describe(result.error()).empty()) fail("empty description", result.error().message);
        return 0;
    }
    check_round_trip(*result, object_form(*result));
    check_round_trip(*result, array_form(*result));
    return 0;
}
