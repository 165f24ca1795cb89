// How pkgindex-check shows paths and reader messages on its report lines.
// A line is read by editors and CI annotations as
// "path:line:column: error: message", so nothing shown may break it in two
// or smuggle terminal controls into it, whatever bytes a file name holds.
// The escapes are display_text's (common/text_display.h); which characters
// each part of a line escapes is decided here.
#pragma once

#include <string>
#include <string_view>

namespace pkgindex::check {

// A path as it stands on a report line: unchanged when it is valid UTF-8 of
// printable characters (double quotes included, so editors can still open
// it); otherwise a byte that is not UTF-8 becomes \xNN, a control or other
// invisible character \n, \t, \u{1b}, ..., and a backslash \\ so that the
// escapes cannot be confused with a name that spells one out.
std::string display_path(std::string_view path);

// A message shown as it is, except that a control or other invisible
// character, which the reader never puts in one, is escaped as in a path
// so the report keeps one problem per line whatever happens. Backslashes
// and double quotes stay as they are: the reader's messages already hold
// quoted literals.
std::string one_line(std::string_view message);

// `dir` + "/" + `path`, without doubling a "/" that `dir` ends in; `path`
// alone when `dir` is empty.
std::string join_shown(std::string_view dir, std::string_view path);

}  // namespace pkgindex::check
