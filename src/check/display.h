// How pkgindex-check shows paths, package names and reader messages on its
// report lines. A line is read by editors and CI annotations as
// "path:line:column: error: message", so nothing shown may break it in two
// or smuggle terminal controls into it, whatever bytes a file name holds.
#pragma once

#include <string>
#include <string_view>

namespace pkgindex::check {

// A path as it stands on a report line: unchanged when it is valid UTF-8 of
// printable characters (double quotes included, so editors can still open
// it); otherwise a byte that is not UTF-8 becomes \xNN, a control or other
// invisible character the same escape quoted_literal uses (\n, \t, \u{1b},
// ...), and a backslash \\ so that the escapes cannot be confused with a
// name that spells one out.
std::string display_path(std::string_view path);

// A package name between double quotes, escaped like the reader's own
// messages quote texts (quoted_literal).
std::string display_name(std::string_view name);

// A message shown as it is, except that a control character, which the
// reader never puts in one, is escaped so the report keeps one problem per
// line whatever happens.
std::string one_line(std::string_view message);

// `dir` + "/" + `path`, without doubling a "/" that `dir` ends in; `path`
// alone when `dir` is empty.
std::string join_shown(std::string_view dir, std::string_view path);

}  // namespace pkgindex::check
