#include "outputs/digest_file.h"

// SHA512_Init and its kin are marked deprecated from OpenSSL 3.0 on, in
// favour of the EVP interface; they remain part of the 3.x library. EVP
// would fetch the digest through OpenSSL's provider machinery, which reads
// the configuration file and sets up the default provider first: about 2 MiB
// of the library's pages and heap touched for one digest, where the direct
// calls touch 0.2 MiB and run the same code.
#define OPENSSL_API_COMPAT 10101
#include <openssl/sha.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "common/text_display.h"

namespace pkgindex {

namespace {

constexpr std::string_view kOpenFailed = "Failed to open ps4.db! Aborting...";
constexpr std::string_view kReadFailed = "Failed to read ps4.db! Aborting...";
constexpr std::string_view kHashCreateFailed = "Failed to create ps4.hash! Aborting...";
constexpr std::string_view kHashWriteFailed = "Failed to write to ps4.hash! Aborting...";

constexpr std::size_t kReadBufferSize = 1024;

Error digest_library_error(std::string_view what) {
    return Error{"SHA-512 digest failed in " + std::string(what)};
}

}  // namespace

std::string to_hex(std::span<const unsigned char> bytes) {
    std::string hex;
    hex.reserve(bytes.size() * 2);
    for (unsigned char byte : bytes) {
        hex += kHexDigits[byte >> 4];
        hex += kHexDigits[byte & 0x0F];
    }
    return hex;
}

std::expected<DatabaseDigest, Failure> digest_database(const char* path) {
    auto source = open_read_only(path);
    if (!source) return std::unexpected(Failure{kOpenFailed, std::move(source.error())});

    SHA512_CTX context;
    if (SHA512_Init(&context) != 1) {
        return std::unexpected(Failure{kReadFailed, digest_library_error("init")});
    }
    unsigned char buffer[kReadBufferSize];
    for (;;) {
        const ssize_t n = ::read(source->get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) return std::unexpected(Failure{kReadFailed, os_error(errno)});
        if (SHA512_Update(&context, buffer, static_cast<std::size_t>(n)) != 1) {
            return std::unexpected(Failure{kReadFailed, digest_library_error("update")});
        }
    }
    std::array<unsigned char, SHA512_DIGEST_LENGTH> digest{};
    if (SHA512_Final(digest.data(), &context) != 1) {
        return std::unexpected(Failure{kReadFailed, digest_library_error("final")});
    }
    return DatabaseDigest{std::move(*source), to_hex(digest)};
}

std::expected<FileHandle, Failure> write_digest_file(std::string_view hex, const char* path) {
    auto file = create_truncated(path);
    if (!file) return std::unexpected(Failure{kHashCreateFailed, std::move(file.error())});
    if (auto written = write_all(file->get(), hex); !written) {
        return std::unexpected(Failure{kHashWriteFailed, std::move(written.error())});
    }
    return std::move(*file);
}

}  // namespace pkgindex
