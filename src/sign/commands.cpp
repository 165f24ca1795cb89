/*
 * Makes a signing key pair, signs ps4.db, ps4.hash and ps4.flat in the current directory, and
 * verifies those signatures. Files are hashed in chunks and the BLAKE2b digest is what gets
 * signed; a second signature covers the first one together with a comment holding the time, the
 * file's name and the SHA-512 of ps4.db. That SHA-512 ties the three signatures to one database,
 * and ps4.hash must hold the same text. The helpers pass failures up as Error values, and the
 * commands turn them into a message and an exit status.
 */
#include "sign/commands.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file_io.h"
#include "common/text_display.h"
#include "sign/key_files.h"
#include "sign/passphrase.h"

namespace pkgindex::sign {

namespace {

// The order matters: run_sign takes the database's SHA-512 from the first entry's digests, so
// ps4.db must stay in front.
constexpr std::array<const char*, 3> kIndexFiles = {"ps4.db", "ps4.hash", "ps4.flat"};
constexpr std::string_view kDatabase = "ps4.db";
// Key and signature files are a few hundred bytes; anything past this is
// refused without being read.
constexpr std::size_t kMaxSmallFile = 4096;
// A signature dated this far past the clock is treated as from the future.
constexpr std::int64_t kClockSkewSeconds = 600;
// Goes on the untrusted comment line of a signature file, which neither signature covers, so
// nothing may be decided from it.
constexpr std::string_view kSignatureComment = "signature from pkgindex-sign secret key";

int report(std::string_view subject, std::string_view message, int status) {
    std::string line = "pkgindex-sign: ";
    if (!subject.empty()) {
        line += display_path(subject);
        line += ": ";
    }
    line += one_line(message);
    line += '\n';
    (void)write_all(STDERR_FILENO, line);
    return status;
}

// A failed write to standard output is dropped, so it does not change the status a command
// returns.
void say(const std::string& line) { (void)write_all(STDOUT_FILENO, line); }

// Opens a file to read that must be a regular file: a link is not followed
// and a FIFO never blocks the open.
std::expected<FileHandle, Error> open_input(const std::string& path, struct stat& info) {
    for (;;) {
        // O_NONBLOCK lets the open of a FIFO without a writer return at once, so that the kind
        // test below can refuse it. It changes nothing for the reads of a regular file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            FileHandle file(fd);
            // The descriptor is examined, not the path, so the kind and size belong to the very
            // file that will be read even if the name is given to another one meanwhile.
            if (::fstat(fd, &info) != 0) return std::unexpected(os_error(errno));
            if (S_ISDIR(info.st_mode)) return std::unexpected(Error{"is a folder, not a file"});
            if (!S_ISREG(info.st_mode)) {
                return std::unexpected(Error{"is not a regular file: " + std::string(special_file_kind(info.st_mode))});
            }
            return file;
        }
        if (errno == EINTR) continue;
        // Saved first because the lstat below may overwrite errno, and the original reason is the
        // one to report.
        const int saved = errno;
        struct stat link{};
        // ELOOP also comes from a loop of links among the path's folders, so the last component is
        // looked at before the message calls it a link.
        if (saved == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return std::unexpected(Error{"is a symbolic link; pkgindex-sign does not read through links"});
        }
        return std::unexpected(os_error(saved));
    }
}

// Reads a whole small file into `out` (its capacity is the bound): one that
// says it is larger is refused before any of it is read, and one that
// grows past the bound while read is refused too.
std::expected<std::size_t, Error> read_small(int fd, const struct stat& info, std::span<unsigned char> out) {
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // one. A file of exactly out.size() bytes is accepted.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > out.size()) {
        return std::unexpected(Error{"is larger than " + std::to_string(out.size()) + " bytes"});
    }
    std::size_t n = 0;
    for (;;) {
        unsigned char extra = 0;
        // Once `out` is full, one more byte is asked for, into `extra`, to tell a file that ends
        // there from one that goes on. With a bound of 4096, a file of 4096 bytes fills the
        // buffer, the next read gives 0 and 4096 is returned; had the file grown by a byte, that
        // read would give 1 and the file would be refused.
        unsigned char* into = n < out.size() ? out.data() + n : &extra;
        const std::size_t room = n < out.size() ? out.size() - n : 1;
        const ssize_t got = ::read(fd, into, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) return n;
        if (n >= out.size()) return std::unexpected(Error{"is larger than " + std::to_string(out.size()) + " bytes"});
        n += static_cast<std::size_t>(got);
    }
}

// The string starts at the full bound because read_small takes its size as the limit, and is then
// cut to the bytes read. An empty file gives an empty string, not an error.
std::expected<std::string, Error> read_small_file(const std::string& path) {
    struct stat info{};
    auto file = open_input(path, info);
    if (!file) return std::unexpected(file.error());
    std::string text(kMaxSmallFile, '\0');
    auto got = read_small(file->get(), info, {reinterpret_cast<unsigned char*>(text.data()), text.size()});
    if (!got) return std::unexpected(got.error());
    text.resize(*got);
    return text;
}

// Both digests are 64 bytes long, so the compiler would not notice one used in place of the other.
// The signatures are made over `blake2b`; the comments and ps4.hash carry `sha512` in hex.
struct FileDigests {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> blake2b{};  // what the signature covers
    std::array<unsigned char, crypto_hash_sha512_BYTES> sha512{};       // ps4.hash's digest
};

// Feeds each chunk to both hashes in a single pass, so the two digests describe the same bytes
// even if the file changes between runs of this function. No size limit applies, as memory use
// stays at one 64 KiB buffer.
std::expected<FileDigests, Error> digest_file(const std::string& path) {
    struct stat info{};
    auto file = open_input(path, info);
    if (!file) return std::unexpected(file.error());
    crypto_generichash_state blake;
    crypto_hash_sha512_state sha;
    ::crypto_generichash_init(&blake, nullptr, 0, crypto_generichash_BYTES_MAX);
    ::crypto_hash_sha512_init(&sha);
    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const ssize_t got = ::read(file->get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) break;
        ::crypto_generichash_update(&blake, buffer.data(), static_cast<std::size_t>(got));
        ::crypto_hash_sha512_update(&sha, buffer.data(), static_cast<std::size_t>(got));
    }
    FileDigests digests;
    ::crypto_generichash_final(&blake, digests.blake2b.data(), digests.blake2b.size());
    ::crypto_hash_sha512_final(&sha, digests.sha512.data());
    return digests;
}

// For 1700000000 and ps4.flat the result is "timestamp:1700000000", a tab, "file:ps4.flat", a tab,
// and "ps4.db-sha512:" with the digest. The digest is the database's whichever file is named.
// parse_trusted_comment expects this exact layout, so the two must change together.
std::string trusted_comment(std::int64_t timestamp, std::string_view file, std::string_view database_hex) {
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file) +
           "\tps4.db-sha512:" + std::string(database_hex);
}

// The views point into the text handed to parse_trusted_comment, which must outlive them.
struct CommentFields {
    std::int64_t timestamp = 0;
    std::string_view file;
    std::string_view database_hex;
};

// The trusted comment's exact form: nothing before, between or after the
// three fields; the seconds in plain decimal, the digest lowercase.
std::optional<CommentFields> parse_trusted_comment(std::string_view text) {
    constexpr std::string_view kTime = "timestamp:", kFile = "\tfile:", kDigest = "\tps4.db-sha512:";
    if (!text.starts_with(kTime)) return std::nullopt;
    text.remove_prefix(kTime.size());
    const std::size_t file_at = text.find(kFile);
    if (file_at == std::string_view::npos) return std::nullopt;
    const std::string_view seconds = text.substr(0, file_at);
    CommentFields fields;
    // Eighteen digits always fit in 64 signed bits, so the conversion cannot overflow. "0" is
    // accepted, while "007" is refused so that a time has one spelling.
    if (seconds.empty() || seconds.size() > 18 || (seconds.size() > 1 && seconds.front() == '0')) return std::nullopt;
    const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), fields.timestamp);
    // from_chars stops quietly at the first character that is no digit, so "12x" is caught by
    // comparing `end`. It also accepts a minus sign, which the test for a negative value answers:
    // "-5" is refused.
    if (ec != std::errc{} || end != seconds.data() + seconds.size() || fields.timestamp < 0) return std::nullopt;
    text.remove_prefix(file_at + kFile.size());
    const std::size_t digest_at = text.find(kDigest);
    if (digest_at == std::string_view::npos) return std::nullopt;
    fields.file = text.substr(0, digest_at);
    fields.database_hex = text.substr(digest_at + kDigest.size());
    // A SHA-512 is 64 bytes, hence 128 hex digits. As the digest runs to the end of the text, the
    // length and digit tests also refuse anything appended after it. A tab in the name would mean
    // an extra field.
    if (fields.database_hex.size() != 128 ||
        fields.database_hex.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        fields.file.find('\t') != std::string_view::npos) {
        return std::nullopt;
    }
    return fields;
}

// Zero gives "1970-01-01T00:00:00Z". A time whose year does not fit the tm structure, which an
// 18-digit timestamp can reach, is shown as the plain number instead.
std::string utc_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    if (::gmtime_r(&t, &parts) == nullptr) return std::to_string(seconds);
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, n);
}

// ps4.hash must be the digest text of ps4.db, byte for byte.
std::expected<bool, Error> digest_file_matches(std::string_view database_hex) {
    auto text = read_small_file("ps4.hash");
    if (!text) return std::unexpected(text.error());
    return *text == database_hex;
}

// The result reads the other way round from most here: an empty optional means success and `out`
// is filled, while a number is the exit status of a failure already reported. `confirm` matters
// for the terminal alone and is ignored when a descriptor is given.
std::optional<int> passphrase_into(const Options& options, bool confirm, std::optional<SecretBuffer>& out) {
    auto passphrase = options.passphrase_fd ? read_passphrase_from_fd(*options.passphrase_fd)
                                            : read_passphrase_from_terminal("Passphrase: ", confirm);
    if (!passphrase) return report("", "cannot read the passphrase: " + passphrase.error().description, kExitSecretKey);
    out = std::move(*passphrase);
    return std::nullopt;
}

// Creates a new file, never one that exists, never through a link.
std::expected<FileHandle, Error> create_new(const std::string& path, mode_t mode) {
    for (;;) {
        // O_EXCL makes the test for an existing file and the creation one step, so a file that
        // appears after run_generate's early look is still not overwritten. The process's umask
        // can take bits away from `mode`.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
        if (fd >= 0) return FileHandle(fd);
        if (errno == EINTR) continue;
        if (errno == EEXIST) return std::unexpected(Error{"already exists; pkgindex-sign never overwrites a key file"});
        return std::unexpected(os_error(errno));
    }
}

// Either leaves the complete file behind or tries to remove it again.
std::expected<void, Error> write_new(const std::string& path, mode_t mode, std::string_view bytes) {
    auto file = create_new(path, mode);
    // Returns before the clean-up below: when creation failed, the path may name someone's
    // existing key, which must not be unlinked.
    if (!file) return std::unexpected(file.error());
    auto written = write_all(file->get(), bytes);
    // Each step runs only if the one before succeeded, so the first error is the one returned. The
    // fsync and the checked close bring out write errors that the system may report late, such as
    // a full disk on a network file system.
    if (written && ::fsync(file->get()) != 0) written = std::unexpected(os_error(errno));
    // The descriptor is released from its handle first, so it is not closed a second time when the
    // handle goes away.
    if (written && ::close(file->release()) != 0) written = std::unexpected(os_error(errno));
    if (!written) {
        file->reset();
        ::unlink(path.c_str());
    }
    return written;
}

// The secret key file's text in secret memory, with ssh's warning when
// others may read it.
std::expected<SecretBuffer, Error> read_secret_key_file(const std::string& path) {
    struct stat info{};
    auto file = open_input(path, info);
    if (!file) return std::unexpected(file.error());
    // Octal 077 picks the permission bits of group and others: mode 0640 leaves 040 and warns,
    // mode 0600 leaves 0 and does not.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        // The status passed is ignored, because this is a warning and the key is still read.
        report(path, std::string("warning: the secret key can be read by group or others (mode ") + mode +
                         "); it should be readable by its owner alone: chmod 600 " + display_path(path),
               0);
    }
    // The key is read straight into the secret buffer; going through read_small_file would leave a
    // copy of it in an ordinary string.
    auto text = SecretBuffer::allocate(kMaxSmallFile);
    if (!text) return std::unexpected(text.error());
    auto got = read_small(file->get(), info, {text->data(), text->capacity()});
    if (!got) return std::unexpected(got.error());
    text->set_size(*got);
    return text;
}

}  // namespace

// Expects at least one public key path and a secret key path in `options`; both are used without a
// test.
int run_generate(const Options& options) {
    const std::string& public_path = options.public_keys.front();
    const std::string& secret_path = *options.secret_key;
    // An early look, so that nobody types a passphrase for a key that cannot be stored. lstat also
    // finds a link whose target is missing. write_new still decides when the files are really
    // created.
    for (const std::string* path : {&secret_path, &public_path}) {
        struct stat info{};
        if (::lstat(path->c_str(), &info) == 0) {
            return report(*path, "already exists; pkgindex-sign never overwrites a key file", kExitFile);
        }
    }
    std::optional<SecretBuffer> passphrase;
    if (!options.unencrypted) {
        if (auto failed = passphrase_into(options, true, passphrase)) return *failed;
        // An empty passphrase is refused rather than taken as a wish for a plain key, which must
        // be asked for by its own option.
        if (passphrase->size() == 0) {
            return report("", "the passphrase is empty; give --unencrypted for a key without one", kExitSecretKey);
        }
    }
    auto key = SecretKey::generate();
    if (!key) return report("", key.error().description, kExitSecretKey);
    // Taken before the key is encrypted, which covers its key id too.
    const PublicKey public_key = key->public_key();
    if (passphrase) {
        if (auto locked = key->lock(passphrase->bytes()); !locked) {
            return report("", locked.error().description, kExitSecretKey);
        }
        // Dropped as soon as the key is locked, since nothing later needs it.
        passphrase->reset();
    }
    auto secret_text = key->file_text(options.unencrypted ? "pkgindex-sign secret key, not encrypted"
                                                          : "pkgindex-sign encrypted secret key");
    if (!secret_text) return report("", secret_text.error().description, kExitSecretKey);
    // The secret file comes first, and is removed again if the public one cannot be written, so a
    // failure does not leave half a pair that would block the next attempt.
    if (auto written = write_new(secret_path, 0600, secret_text->text()); !written) {
        return report(secret_path, written.error().description, kExitFile);
    }
    if (auto written = write_new(public_path, 0644, public_key_file_text(public_key)); !written) {
        ::unlink(secret_path.c_str());
        return report(public_path, written.error().description, kExitFile);
    }
    say("key id: " + key_id_text(public_key.id) + "\npublic key: " + public_key_line(public_key) + "\n");
    return kExitOk;
}

// Works in a fixed order: get the key's text, check outputs and index, open the key, then sign. A
// key file given by option wins over the environment, and having neither is a usage error.
int run_sign(const Options& options, std::optional<SecretBuffer> environment_key) {
    std::optional<SecretBuffer> key_text;
    std::string key_name = "PKGINDEX_SECRET_KEY";
    if (options.secret_key) {
        key_name = *options.secret_key;
        auto text = read_secret_key_file(key_name);
        if (!text) return report(key_name, text.error().description, kExitFile);
        key_text = std::move(*text);
    } else if (environment_key) {
        // Holds the environment's key to the same bound that read_small puts on a key file.
        if (environment_key->size() > kMaxSmallFile) {
            return report(key_name, "is longer than " + std::to_string(kMaxSmallFile) + " bytes", kExitSecretKey);
        }
        key_text = std::move(*environment_key);
    } else {
        return report("", "no secret key: give --secret-key FILE or set PKGINDEX_SECRET_KEY to the key file's text",
                      kExitUsage);
    }
    // Lets go of the environment's key when a file was used instead, before any of the longer work
    // starts.
    environment_key.reset();

    // Nothing is asked or written before the index is known to hold
    // together and every output may be written.
    for (const char* name : kIndexFiles) {
        const std::string signature_path = std::string(name) + ".minisig";
        if (auto refused = refused_output(signature_path.c_str())) {
            return report("", refused->description, kExitFile);
        }
    }
    std::array<FileDigests, kIndexFiles.size()> digests{};
    // All three files are digested before the first signature is made, so an unreadable ps4.flat
    // stops the run before any output is written.
    for (std::size_t i = 0; i < kIndexFiles.size(); ++i) {
        auto digest = digest_file(kIndexFiles[i]);
        if (!digest) return report(kIndexFiles[i], digest.error().description, kExitFile);
        digests[i] = *digest;
    }
    const std::string database_hex = to_hex(digests[0].sha512);
    auto matches = digest_file_matches(database_hex);
    if (!matches) return report("ps4.hash", matches.error().description, kExitFile);
    // Signing a ps4.hash that belongs to another database would give signatures that run_verify
    // refuses, so the mismatch stops the run here.
    if (!*matches) return report("ps4.hash", "is not the SHA-512 of ps4.db; run pkgindex again", kExitIndexMismatch);

    auto key = SecretKey::parse_file(key_text->text());
    // The parsed key holds its own decoded record, so the text is dropped before a passphrase is
    // asked for, and whether or not parsing worked.
    key_text.reset();
    if (!key) return report(key_name, key.error().description, kExitSecretKey);
    // Both branches must end in a checked, uncovered key before sign is called: unlock runs the
    // check itself after decrypting, and a plain key is checked directly.
    if (key->encrypted()) {
        // Refused before a passphrase is asked for or memory set aside.
        if (auto bounded = check_limits(key->limits()); !bounded) {
            return report(key_name, bounded.error().description, kExitSecretKey);
        }
        std::optional<SecretBuffer> passphrase;
        if (auto failed = passphrase_into(options, false, passphrase)) return *failed;
        if (auto unlocked = key->unlock(passphrase->bytes()); !unlocked) {
            return report(key_name, unlocked.error().description, kExitSecretKey);
        }
    } else if (auto checked = key->check(); !checked) {
        return report(key_name, checked.error().description, kExitSecretKey);
    }

    // Read once, so that the three comments carry the same time.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const KeyId id = key->id();
    for (std::size_t i = 0; i < kIndexFiles.size(); ++i) {
        SignatureFile signature;
        signature.id = id;
        // The message signed is the 64-byte BLAKE2b digest, not the file, which is the form the
        // "ED" tag in the signature file stands for.
        signature.signature = key->sign(digests[i].blake2b);
        signature.trusted_comment = trusted_comment(now, kIndexFiles[i], database_hex);
        // The second signature covers the 64 bytes of the first followed by the comment's text,
        // without its "trusted comment: " label. This keeps a comment from being moved to another
        // file's signature. run_verify must build the same bytes.
        std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
        signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
        signature.global_signature = key->sign(signed_comment);
        const std::string path = std::string(kIndexFiles[i]) + ".minisig";
        if (auto written = replace_file(path.c_str(), signature_file_text(signature, kSignatureComment)); !written) {
            return report(path, written.error().description, kExitFile);
        }
    }
    say("signed ps4.db, ps4.hash and ps4.flat with key " + key_id_text(id) + " at " + utc_time(now) + "\n");
    return kExitOk;
}

// A file is carried through its checks in order and leaves the loop turn at the first one it
// fails, so it yields at most one message there while the other files are still checked.
int run_verify(const Options& options) {
    std::vector<PublicKey> keys;
    for (const std::string& given : options.public_keys) {
        // The base64 line itself, or else a file holding it.
        if (auto inline_key = parse_public_key_line(given)) {
            keys.push_back(*inline_key);
            continue;
        }
        auto text = read_small_file(given);
        if (!text) return report(given, text.error().description, kExitFile);
        auto key = parse_public_key_file(*text);
        if (!key) return report(given, key.error().description, kExitFile);
        keys.push_back(*key);
    }

    // Without the database's digest no comment can be judged, so this failure ends the command
    // instead of being collected like the later ones.
    auto database = digest_file(std::string(kDatabase));
    if (!database) return report(kDatabase, database.error().description, kExitFile);
    const std::string database_hex = to_hex(database->sha512);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

    // Every file is checked and every failure reported; the status is the
    // first failure's.
    int status = kExitOk;
    // Keeps the first status: if ps4.db has a bad signature and ps4.flat is missing, both are
    // reported and kExitBadSignature is returned.
    auto fail = [&status](std::string_view subject, std::string_view message, int code) {
        report(subject, message, code);
        if (status == kExitOk) status = code;
    };
    // Success lines wait here until everything has passed, so standard output carries no "good
    // signature" line in a run that fails.
    std::vector<std::string> verified;
    for (const char* name : kIndexFiles) {
        const std::string signature_path = std::string(name) + ".minisig";
        // The digest taken above is reused for ps4.db, so its signature is checked against the
        // same read that gave `database_hex`.
        auto digests = name == kDatabase ? std::expected<FileDigests, Error>(*database) : digest_file(name);
        if (!digests) {
            fail(name, digests.error().description, kExitFile);
            continue;
        }
        auto text = read_small_file(signature_path);
        if (!text) {
            fail(signature_path, text.error().description, kExitFile);
            continue;
        }
        auto signature = parse_signature_file(*text);
        if (!signature) {
            fail(signature_path, signature.error().description, kExitFile);
            continue;
        }
        // The key id is just a label for finding a candidate; it proves nothing until the
        // signature is checked with that key.
        const PublicKey* key = nullptr;
        for (const PublicKey& candidate : keys) {
            if (candidate.id == signature->id) key = &candidate;
        }
        if (key == nullptr) {
            std::string ids;
            for (const PublicKey& candidate : keys) ids += (ids.empty() ? "" : ", ") + key_id_text(candidate.id);
            fail(signature_path,
                 "signed with key " + key_id_text(signature->id) + ", which is not among the public keys given (" + ids +
                     ")",
                 kExitUnknownKey);
            continue;
        }
        if (::crypto_sign_verify_detached(signature->signature.data(), digests->blake2b.data(), digests->blake2b.size(),
                                          key->key.data()) != 0) {
            fail(signature_path, std::string("the signature does not match ") + name, kExitBadSignature);
            continue;
        }
        // Rebuilds the bytes run_sign signed second: the first signature, then the comment.
        std::vector<unsigned char> signed_comment(signature->signature.begin(), signature->signature.end());
        signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                              signature->trusted_comment.end());
        if (::crypto_sign_verify_detached(signature->global_signature.data(), signed_comment.data(),
                                          signed_comment.size(), key->key.data()) != 0) {
            fail(signature_path, "the trusted comment does not match its signature", kExitBadSignature);
            continue;
        }
        // Parsed after its signature has been verified, so the fields used below are what the
        // key's holder signed.
        const auto fields = parse_trusted_comment(signature->trusted_comment);
        if (!fields) {
            fail(signature_path,
                 "the trusted comment is not \"timestamp:<seconds>\\tfile:<name>\\tps4.db-sha512:<digest>\": " +
                     quoted_literal(signature->trusted_comment),
                 kExitNotBound);
            continue;
        }
        // Both signatures would still match if ps4.hash and its signature were copied over
        // ps4.flat and its own; the signed name is what shows the swap.
        if (fields->file != name) {
            fail(signature_path, "the trusted comment names the file " + quoted_literal(fields->file) + ", not " + name,
                 kExitNotBound);
            continue;
        }
        // Catches files that are each properly signed but come from different runs, such as a new
        // ps4.db beside an old ps4.flat.
        if (fields->database_hex != database_hex) {
            fail(signature_path, "the trusted comment names another ps4.db (SHA-512 " +
                                     std::string(fields->database_hex.substr(0, 16)) + "...), signed in another run",
                 kExitNotBound);
            continue;
        }
        if (options.max_age_days) {
            const std::int64_t max_age = static_cast<std::int64_t>(*options.max_age_days) * 86400;
            // With the clock at 1000000, a signature dated 1000600 passes and one dated 1000601 is
            // refused. The allowance covers clocks that differ a little between machines. Without
            // an age limit the date is not judged at all.
            if (fields->timestamp > now + kClockSkewSeconds) {
                fail(signature_path, "signed in the future, at " + utc_time(fields->timestamp), kExitTooOld);
                continue;
            }
            // With a limit of 1 day, max_age is 86400: a signature exactly that old passes and one
            // a second older fails. A date slightly ahead of the clock gives a negative age, which
            // passes.
            if (now - fields->timestamp > max_age) {
                fail(signature_path,
                     "signed at " + utc_time(fields->timestamp) + ", longer ago than --max-age " +
                         std::to_string(*options.max_age_days) + " days",
                     kExitTooOld);
                continue;
            }
        }
        verified.push_back(std::string(name) + ": good signature by key " + key_id_text(key->id) + ", signed at " +
                           utc_time(fields->timestamp) + "\n");
    }
    // Done once after the loop because it concerns the pair of files, not one signature. An
    // unreadable ps4.hash can therefore be reported here as well as in the loop.
    auto matches = digest_file_matches(database_hex);
    if (!matches) {
        fail("ps4.hash", matches.error().description, kExitFile);
    } else if (!*matches) {
        fail("ps4.hash", "is not the SHA-512 of ps4.db", kExitIndexMismatch);
    }
    if (status == kExitOk) {
        for (const std::string& line : verified) say(line);
    }
    return status;
}

}  // namespace pkgindex::sign
