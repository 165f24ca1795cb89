// The display rules of the report lines. Escaping leans on quoted_literal,
// the one place the project decides which characters are printable, so a
// path and a name in the checker's report look like the texts in the
// reader's own messages.
#include "check/display.h"

#include <cstdio>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::check {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The length of the well-formed UTF-8 sequence at path[i], or 0 when the
// bytes there do not form one. quoted_literal expects valid UTF-8 and lets
// some ill-formed sequences (overlong forms, surrogates) through as they
// are, so the bytes it will not see are picked out here first.
std::size_t sequence_at(std::string_view path, std::size_t i) {
    const auto lead = static_cast<unsigned char>(path[i]);
    std::size_t len = 0;
    if (lead < 0x80) {
        len = 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        len = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        len = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        len = 4;
    }
    if (len == 0 || path.size() - i < len || !is_valid_utf8(path.substr(i, len))) return 0;
    return len;
}

// A run of valid UTF-8 as quoted_literal shows it, without the surrounding
// quotes and with the one escape a path does not need undone: a double
// quote is harmless on a report line and must stay as it is for the path
// to open. Every escape is a backslash and one character, then only
// letters, digits and braces, so copying the pair keeps the rest intact.
void append_valid(std::string& out, std::string_view run) {
    if (run.empty()) return;
    const std::string quoted = quoted_literal(run);
    const std::size_t end = quoted.size() - 1;
    for (std::size_t i = 1; i < end; ++i) {
        const char c = quoted[i];
        if (c == '\\' && i + 1 < end) {
            const char escaped = quoted[++i];
            if (escaped != '"') out += '\\';
            out += escaped;
            continue;
        }
        out += c;
    }
}

}  // namespace

std::string display_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t run = 0;  // where the current stretch of valid UTF-8 began
    std::size_t i = 0;
    while (i < path.size()) {
        if (const std::size_t len = sequence_at(path, i); len != 0) {
            i += len;
            continue;
        }
        append_valid(out, path.substr(run, i - run));
        const auto byte = static_cast<unsigned char>(path[i]);
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
        run = ++i;
    }
    append_valid(out, path.substr(run));
    return out;
}

std::string display_name(std::string_view name) {
    return quoted_literal(name);
}

std::string one_line(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    for (const char c : message) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u{%x}", static_cast<unsigned>(byte));
            out += escape;
        } else {
            out += c;
        }
    }
    return out;
}

std::string join_shown(std::string_view dir, std::string_view path) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += path;
    return out;
}

}  // namespace pkgindex::check
