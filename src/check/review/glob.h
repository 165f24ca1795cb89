// The path patterns of .pkgindex/check.toml's `exclude` lists, matched
// against a path relative to the repository folder
// ("packages/tools/hello/hello.SRCINFO"): '*' matches any run of
// characters but '/', '**' any run at all (a whole path below a folder:
// "packages/vendor/**"), '?' one character but '/'; every other byte
// stands for itself. Nothing else is special: no classes, no braces, no
// negation, so a pattern reads the same in every shell.
#pragma once

#include <string_view>

namespace pkgindex::check {

bool glob_matches(std::string_view pattern, std::string_view path);

}  // namespace pkgindex::check
