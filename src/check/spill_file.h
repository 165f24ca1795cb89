// What the checker holds past a budget of memory goes to an unnamed
// temporary file in TMPDIR (or /tmp): gone as soon as the program ends,
// even when killed, and only ever read by this process. These are the
// file's few operations, shared by the problems' sorted runs
// (problem_order.cpp) and the references that wait for the whole tree
// (review/references.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string_view>

#include "common/error.h"
#include "common/file_io.h"

namespace pkgindex::check {

// A new unnamed file in TMPDIR, or in /tmp when TMPDIR is unset or empty.
std::expected<FileHandle, Error> spill_file();

// Writes all of `bytes` at `offset`.
std::expected<void, Error> write_at(int fd, std::uint64_t offset, std::string_view bytes);

// Fills `buffer` from `offset` on; a file shorter than that is damaged
// (`damaged`, the error given then).
std::expected<void, Error> read_at(int fd, std::uint64_t offset, char* buffer, std::size_t size,
                                   const Error& damaged);

}  // namespace pkgindex::check
