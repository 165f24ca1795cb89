// What the tests and the benchmarks both check results with: the lines of a
// text, and the SHA-512 of a file computed independently of the tool's own
// digest code. No test framework here, so the benchmarks link it too.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace pkgindex::testing {

// The lines of `text` without their line ends. A last line without one
// counts as a line; an empty text has none.
std::vector<std::string> split_lines(std::string_view text);

// The lowercase hex SHA-512 of a file's bytes. Throws std::runtime_error
// when the file cannot be read.
std::string sha512_hex_of_file(const std::filesystem::path& path);

}  // namespace pkgindex::testing
