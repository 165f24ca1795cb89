/*
 * Composes the progress lines and writes them straight to the standard output descriptor. The
 * composing methods build their text in the shared `line_` and pass it to `print`, which turns a
 * failed write into a Failure under one fixed message.
 */
#include "main/transcript.h"

#include <unistd.h>

#include <charconv>

#include "common/file_io.h"

namespace pkgindex {

namespace {

constexpr std::string_view kWriteFailed = "Failed to write the progress transcript to standard output";

// Unsigned decimal, no leading zeros.
std::string to_decimal(StartTime value) {
    // The largest 128-bit value has 39 digits, so 40 bytes hold any StartTime.
    char digits[40];
    char* end = digits + sizeof digits;
    char* p = end;
    // The digits come out last first, so they fill the buffer from its end; testing after the
    // first digit makes zero print as "0".
    do {
        *--p = static_cast<char>('0' + static_cast<int>(value % 10));
        value /= 10;
    } while (value != 0);
    return std::string(p, end);
}

}  // namespace

// Adds no newline: each line must bring its own.
std::expected<void, Failure> Transcript::print(std::string_view line) {
    if (auto written = write_all(STDOUT_FILENO, line); !written) {
        return std::unexpected(Failure{kWriteFailed, std::move(written.error())});
    }
    return {};
}

std::expected<void, Failure> Transcript::generating(StartTime start_ms) {
    line_ = " Generating PS4 Database at ";
    line_ += to_decimal(start_ms);
    line_ += " \n";
    return print(line_);
}

std::expected<void, Failure> Transcript::inserting(std::string_view name, std::string_view version,
                                                   std::int32_t upstream) {
    // The longest value, "-2147483648", takes 11 bytes, so the conversion cannot fail and its
    // error code is not looked at.
    char number[16];
    const auto converted = std::to_chars(number, number + sizeof number, upstream);
    line_.clear();
    line_ += " Inserting: ";
    line_ += name;
    line_ += " v";
    line_ += version;
    line_ += '-';
    line_.append(number, converted.ptr);
    line_ += '\n';
    return print(line_);
}

std::expected<void, Failure> Transcript::hash(std::string_view digest_hex) {
    line_ = "=> Hash: ";
    line_ += digest_hex;
    line_ += '\n';
    return print(line_);
}

}  // namespace pkgindex
