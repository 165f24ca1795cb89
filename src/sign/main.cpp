// pkgindex-sign: makes a key pair, signs a repository's index files
// (ps4.db, ps4.hash, ps4.flat) and verifies them, in minisign's formats.
//
//   pkgindex-sign generate --public-key FILE --secret-key FILE [--unencrypted]
//   pkgindex-sign sign [--secret-key FILE]
//   pkgindex-sign verify --public-key FILE|BASE64 [--public-key ...] [--max-age DAYS]
#include <sodium.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/process.h"
#include "sign/commands.h"
#include "sign/options.h"
#include "sign/secret_memory.h"

namespace {

constexpr const char* kKeyVariable = "PKGINDEX_SECRET_KEY";

int print(const std::string& text) {
    (void)pkgindex::write_all(STDOUT_FILENO, text);
    return pkgindex::sign::kExitOk;
}

int fail(const std::string& message, int status) {
    (void)pkgindex::write_all(STDERR_FILENO, "pkgindex-sign: " + message + "\n");
    return status;
}

// Takes the key text out of the environment before anything else runs:
// copied into secret memory, the variable's own bytes wiped (which also
// blanks them in /proc/PID/environ) and the variable removed, so that no
// child process or later reader finds it.
std::optional<pkgindex::sign::SecretBuffer> take_environment_key(bool& failed) {
    char* value = std::getenv(kKeyVariable);
    if (value == nullptr) return std::nullopt;
    const std::size_t length = std::strlen(value);
    auto buffer = pkgindex::sign::SecretBuffer::allocate(length);
    if (buffer) {
        std::memcpy(buffer->data(), value, length);
        buffer->set_size(length);
    }
    pkgindex::sign::wipe(value, length);
    ::unsetenv(kKeyVariable);
    if (!buffer) {
        failed = true;
        return std::nullopt;
    }
    return std::move(*buffer);
}

}  // namespace

int main(int argc, char** argv) {
    pkgindex::prepare_process();
    // No core file of a process that holds a secret key.
    const rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    if (::sodium_init() < 0) return fail("libsodium cannot start", pkgindex::sign::kExitSecretKey);
    bool key_failed = false;
    auto environment_key = take_environment_key(key_failed);
    if (key_failed) return fail("cannot allocate locked memory for the secret key", pkgindex::sign::kExitSecretKey);

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = pkgindex::sign::parse_options(args);
    if (!options) return fail(options.error() + "\n" + pkgindex::sign::kUsage, pkgindex::sign::kExitUsage);
    if (options->help) return print(pkgindex::sign::help_text());
    if (options->version) return print("pkgindex-sign " PKGINDEX_VERSION "\n");
    switch (options->command) {
        case pkgindex::sign::Command::kGenerate: return pkgindex::sign::run_generate(*options);
        case pkgindex::sign::Command::kSign: return pkgindex::sign::run_sign(*options, std::move(environment_key));
        case pkgindex::sign::Command::kVerify: return pkgindex::sign::run_verify(*options);
        case pkgindex::sign::Command::kNone: break;
    }
    return pkgindex::sign::kExitUsage;
}
