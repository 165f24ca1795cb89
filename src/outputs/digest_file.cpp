#include "outputs/digest_file.h"

// Nettle's SHA-512: a small library whose digest needs no set-up. OpenSSL's
// EVP interface reads its configuration and sets up its providers first
// (2 MiB of peak memory for one digest), and its libcrypto, even when only
// its direct SHA512_Init calls are used, maps and relocates 1.6 MiB of
// pages at start against Nettle's 0.25 MiB, for a digest about a fifth
// slower per byte.
#include <nettle/sha2.h>
#include <sys/stat.h>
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

// 16 KiB a read: at 1 KiB the digest of a database of 68 MB (100,000
// packages) took 66,000 system calls, each dearer than hashing its
// kilobyte; at 16 KiB it takes 4,200. A 64 KiB buffer saves 3,000 more but
// its stack pages raise the run's peak by about 100 KiB (bench/README.md,
// series R).
constexpr std::size_t kReadBufferSize = 16 * 1024;

}  // namespace

std::expected<DatabaseDigest, Failure> digest_database(const char* path) {
    // The file the run has just committed: a link put in its place since
    // is not followed.
    auto source = open_read_only_no_follow(path);
    if (!source) return std::unexpected(Failure{kOpenFailed, std::move(source.error())});

    sha512_ctx context;
    sha512_init(&context);
    unsigned char buffer[kReadBufferSize];
    for (;;) {
        const ssize_t n = ::read(source->get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) return std::unexpected(Failure{kReadFailed, os_error(errno)});
        sha512_update(&context, static_cast<std::size_t>(n), buffer);
    }
    std::array<unsigned char, SHA512_DIGEST_SIZE> digest{};
    sha512_digest(&context, digest.size(), digest.data());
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

std::expected<void, Failure> check_digest_file_target(const char* path) {
    if (auto refused = refused_output(path)) return std::unexpected(Failure{kHashCreateFailed, std::move(*refused)});
    return {};
}

std::expected<void, Failure> foresee_digest_file_failure(const char* path) {
    struct stat info{};
    if (::lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::unexpected(Failure{kHashCreateFailed, os_error(EISDIR)});
    }
    return {};
}

}  // namespace pkgindex
