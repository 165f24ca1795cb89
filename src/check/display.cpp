// The display rules of the report lines. Escaping leans on quoted_literal,
// the one place the project decides which characters are printable, so a
// path and a name in the checker's report look like the texts in the
// reader's own messages.
#include "check/display.h"

#include <cstdio>

#include "manifest/manifest_reader.h"

namespace pkgindex::check {

std::string display_path(std::string_view path) {
    const std::string quoted = quoted_literal(path);
    if (quoted.size() < 2) return std::string(path);  // not a quoted literal: nothing to undo
    // Drop the surrounding quotes and undo the one escape a path does not
    // need: a double quote is harmless on a report line and must stay as
    // it is for the path to open. Every escape is a backslash and one
    // character, then only letters, digits and braces, so copying the pair
    // keeps the rest of the escape intact.
    std::string out;
    out.reserve(quoted.size());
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
