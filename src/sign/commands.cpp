/*
 * Makes a key pair, signs the index files in the current folder, and checks those signatures.
 * run_sign digests the three index files, requires ps4.hash to hold the SHA-512 of ps4.db, loads
 * and unlocks the key, then writes a ".minisig" beside each file. The trusted comment of each
 * signature carries the time, the file's own name and the digest of ps4.db, which ties the three
 * signatures to one run; run_verify recomputes the digests and checks that tie. With a state file,
 * run_verify also refuses an index older than the newest one it recorded. Helpers hand errors back
 * as values, and the commands turn them into one line on stderr and an exit status through report.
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
#include "common/output_path.h"
#include "common/text_display.h"
#include "sign/key_files.h"
#include "sign/passphrase.h"

namespace pkgindex::sign {

namespace {

// ps4.db must stay first: run_sign takes digests[0] as the database's digest. The names are
// relative, so both commands work on the current folder.
constexpr std::array<const char*, 3> kIndexFiles = {"ps4.db", "ps4.hash", "ps4.flat"};
// A string_view, so that comparing a name from kIndexFiles with it compares the characters and not
// the pointers.
constexpr std::string_view kDatabase = "ps4.db";
// Key and signature files are a few hundred bytes; anything past this is
// refused without being read.
constexpr std::size_t kMaxSmallFile = 4096;
// A signature dated this far past the clock is treated as from the future.
constexpr std::int64_t kClockSkewSeconds = 600;
// The same text goes into all three signature files. Neither signature made in run_sign covers it:
// one covers the file's digest, the other the first signature and the trusted comment.
constexpr std::string_view kSignatureComment = "signature from pkgindex-sign secret key";

// Hands `status` back unchanged, so a caller can print and leave in one statement: `return
// report(...)`. An empty subject drops the "subject: " part, for messages that already name their
// path or concern no file. The line is built whole and handed over in a single write_all call; a
// failure to write it is ignored, as the status still tells the outcome.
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

// For results, on stdout, while report keeps to stderr. The caller supplies the newline.
void say(const std::string& line) { (void)write_all(STDOUT_FILENO, line); }

// A file to read: a regular file, never through a link, never waiting on
// a FIFO.
std::expected<FileHandle, Error> open_input(const std::string& path, struct stat& info) {
    // `info` is filled for the caller, who uses its size and mode without a second lookup by path.
    return open_regular_input(path.c_str(), info);
}

// Reads a whole small file into `out` (its capacity is the bound): one that
// says it is larger is refused before any of it is read, and one that
// grows past the bound while read is refused too.
std::expected<std::size_t, Error> read_small(int fd, const struct stat& info, std::span<unsigned char> out) {
    // This is the size as it was at opening. With a 4096-byte buffer, 4096 passes and 4097 is
    // refused here.
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > out.size()) {
        return std::unexpected(Error{"is larger than " + std::to_string(out.size()) + " bytes"});
    }
    std::size_t n = 0;
    for (;;) {
        unsigned char extra = 0;
        // Once the buffer is full, one more byte is asked for into `extra`, which tells a file
        // that fits exactly from one that has grown. With 4096 bytes read, a result of 0 means the
        // end and returns 4096, while a result of 1 is refused below. Asking for zero bytes
        // instead would return 0 and look like the end of the file.
        unsigned char* into = n < out.size() ? out.data() + n : &extra;
        const std::size_t room = n < out.size() ? out.size() - n : 1;
        const ssize_t got = ::read(fd, into, room);
        if (got < 0) {
            // A signal interrupted the read before any data came; `n` is unchanged, so the same
            // request is repeated.
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) return n;
        if (n >= out.size()) return std::unexpected(Error{"is larger than " + std::to_string(out.size()) + " bytes"});
        n += static_cast<std::size_t>(got);
    }
}

// The string is first made kMaxSmallFile long, since its length is the bound read_small enforces,
// and then cut to what was read. It is ordinary memory, used here for ps4.hash and public keys;
// secret keys go through read_secret_key_file instead.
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

// The start of a signature file, as much as its reader looks at; the
// rest, however long, is never read.
std::expected<std::string, Error> read_signature_text(const std::string& path) {
    struct stat info{};
    auto file = open_input(path, info);
    if (!file) return std::unexpected(file.error());
    std::string text(kSignatureFileReadBytes, '\0');
    std::size_t n = 0;
    // A read may return fewer bytes than asked for, so this goes on until the buffer is full or
    // the file ends. Unlike read_small, a longer file is cut off here without an error.
    while (n < text.size()) {
        const ssize_t got = ::read(file->get(), text.data() + n, text.size() - n);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(os_error(errno));
        }
        if (got == 0) break;
        n += static_cast<std::size_t>(got);
    }
    text.resize(n);
    return text;
}

// Both digests of one file, computed from the same bytes in one pass.
struct FileDigests {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> blake2b{};  // what the signature covers
    std::array<unsigned char, crypto_hash_sha512_BYTES> sha512{};       // ps4.hash's digest
};

// Feeds each block to both hashes, so the two digests describe the same content even if the file
// is replaced between calls. BLAKE2b runs without a key (null, length 0) at its longest output, 64
// bytes, and it is that digest which is signed, not the file itself. The fixed buffer keeps memory
// use the same for a database of any size.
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

// Must stay in step with parse_trusted_comment, which accepts just this form; a change on one side
// alone makes run_verify refuse the result with kExitNotBound. For ps4.hash at second 1000 it
// gives "timestamp:1000", "file:ps4.hash" and "ps4.db-sha512:" with its digest, separated by
// single tabs.
std::string trusted_comment(std::int64_t timestamp, std::string_view file, std::string_view database_hex) {
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + std::string(file) +
           "\tps4.db-sha512:" + std::string(database_hex);
}

// `file` and `database_hex` point into the text that was parsed, so they are valid only while that
// text lives.
struct CommentFields {
    std::int64_t timestamp = 0;
    std::string_view file;
    std::string_view database_hex;
};

// The trusted comment's exact form: nothing before, between or after the
// three fields; the seconds in plain decimal, the digest lowercase.
std::optional<CommentFields> parse_trusted_comment(std::string_view text) {
    // The tabs are part of the markers, so finding a marker also finds the end of the field before
    // it.
    constexpr std::string_view kTime = "timestamp:", kFile = "\tfile:", kDigest = "\tps4.db-sha512:";
    if (!text.starts_with(kTime)) return std::nullopt;
    text.remove_prefix(kTime.size());
    const std::size_t file_at = text.find(kFile);
    if (file_at == std::string_view::npos) return std::nullopt;
    const std::string_view seconds = text.substr(0, file_at);
    CommentFields fields;
    // At most 18 digits keeps the value below the int64 maximum of 9223372036854775807, so the
    // conversion cannot overflow. "0" is accepted, but "007" is refused for its leading zeros.
    if (seconds.empty() || seconds.size() > 18 || (seconds.size() > 1 && seconds.front() == '0')) return std::nullopt;
    // from_chars stops quietly at the first character that is no digit, so `end` must be at the
    // end of the field: "12x" would otherwise pass as 12. It also takes a minus sign, so "-5"
    // converts and is refused by the last test.
    const auto [end, ec] = std::from_chars(seconds.data(), seconds.data() + seconds.size(), fields.timestamp);
    if (ec != std::errc{} || end != seconds.data() + seconds.size() || fields.timestamp < 0) return std::nullopt;
    text.remove_prefix(file_at + kFile.size());
    const std::size_t digest_at = text.find(kDigest);
    if (digest_at == std::string_view::npos) return std::nullopt;
    fields.file = text.substr(0, digest_at);
    fields.database_hex = text.substr(digest_at + kDigest.size());
    // A SHA-512 digest is 64 bytes, hence 128 hex digits. As the digest field runs to the end of
    // the text, the length test also refuses anything appended after it. A tab inside the file
    // name would mean an extra field, so it is refused as well.
    if (fields.database_hex.size() != 128 ||
        fields.database_hex.find_first_not_of("0123456789abcdef") != std::string_view::npos ||
        fields.file.find('\t') != std::string_view::npos) {
        return std::nullopt;
    }
    return fields;
}

// Gives the time in UTC, so the text does not depend on the machine's time zone.
std::string utc_time(std::int64_t seconds) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    // gmtime_r fails when the year does not fit an int. The parser lets through 999999999999999999
    // seconds, some 31 billion years, so this can happen; the plain number is shown then.
    if (::gmtime_r(&t, &parts) == nullptr) return std::to_string(seconds);
    // Large enough for any year that fits: at most 10 digits for the year and 16 characters for
    // the rest make 26, plus the terminator.
    char text[32];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, n);
}

// ps4.hash must be the digest text of ps4.db, byte for byte.
std::expected<bool, Error> digest_file_matches(std::string_view database_hex) {
    // Keeps two failures apart: an error means that ps4.hash could not be read, false that it was
    // read and differs. The callers end with kExitFile for the first and kExitIndexMismatch for
    // the second. The comparison includes the length, so a newline after the digest counts as a
    // difference.
    auto text = read_small_file("ps4.hash");
    if (!text) return std::unexpected(text.error());
    return *text == database_hex;
}

// The result is the reverse of the usual: nullopt means success, with the passphrase in `out`, and
// a number is the exit status of a failure already reported. `confirm` matters only at the
// terminal; a passphrase read from a descriptor is not asked for twice.
std::optional<int> passphrase_into(const Options& options, bool confirm, std::optional<SecretBuffer>& out) {
    auto passphrase = options.passphrase_fd ? read_passphrase_from_fd(*options.passphrase_fd)
                                            : read_passphrase_from_terminal("Passphrase: ", confirm);
    if (!passphrase) return report("", "cannot read the passphrase: " + passphrase.error().description, kExitSecretKey);
    out = std::move(*passphrase);
    return std::nullopt;
}

// Creates a new file, never one that exists, never through a link.
std::expected<FileHandle, Error> create_new(const std::string& path, mode_t mode) {
    auto file = create_new_at(AT_FDCWD, path.c_str(), mode);
    // The error is recognised by its text, by comparing it with what os_error gives for EEXIST.
    // Any other error goes to the caller as it is.
    if (!file && file.error().description == os_error(EEXIST).description) {
        return std::unexpected(Error{"already exists; pkgindex-sign never overwrites a key file"});
    }
    return file;
}

// Each step runs only if the ones before it succeeded, so `written` keeps the first failure.
// Success is returned only after fsync and close have both succeeded, since either may be the
// first to reveal a write error.
std::expected<void, Error> write_new(const std::string& path, mode_t mode, std::string_view bytes) {
    auto file = create_new(path, mode);
    if (!file) return std::unexpected(file.error());
    auto written = write_all(file->get(), bytes);
    if (written && ::fsync(file->get()) != 0) written = std::unexpected(os_error(errno));
    // release() gives up the descriptor, so the handle does not close the same number a second
    // time.
    if (written && ::close(file->release()) != 0) written = std::unexpected(os_error(errno));
    if (!written) {
        // Removes the incomplete file. Left in place, it would make the next attempt stop with
        // "already exists".
        file->reset();
        ::unlink(path.c_str());
    }
    return written;
}

// What is wrong with an index file, saying what to do when it is missing:
// the usual cause is a run before pkgindex, or in another folder.
std::string index_file_problem(const Error& error, Command command = Command::kSign) {
    // Only a missing file gets the longer advice; other errors keep their own description.
    // `command` merely chooses which advice, and defaults to the one for signing.
    if (error.description != os_error(ENOENT).description) return error.description;
    if (command == Command::kVerify) {
        return "is not in this folder; run pkgindex-sign verify in the folder that holds ps4.db, ps4.hash, ps4.flat "
               "and their signatures";
    }
    return "is not in this folder; run pkgindex first, then pkgindex-sign in the repository folder where it wrote "
           "ps4.db";
}

// Why a signature output may not be written, before anything is read: a
// protected path, a link, a special file or a folder in its place.
std::optional<Error> refused_signature_output(const std::string& path) {
    if (auto refused = refused_output_path(path, OutputRole::kSignature)) return refused;
    if (auto refused = refused_output(path.c_str())) return refused;
    struct stat info{};
    // A failing lstat is no refusal: the usual case is a signature that does not exist yet.
    if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Error{display_path(path) + " is a folder; remove it so that the signature can be written there"};
    }
    return std::nullopt;
}

constexpr std::string_view kPublicNotSecret =
    "is a public key file; sign needs the secret key (the --secret-key file that generate wrote)";

// A mistyped base64 key is no file either: say it is neither, rather than
// that a file of that name is missing.
std::string key_argument_problem(std::string_view given, const Error& error) {
    // Short names are not taken for keys, and a '.' or '-' is outside the alphabet, so "my.pub" is
    // treated as a file name. A long path of letters and slashes does pass this test, which is why
    // the message below mentions both possibilities.
    const bool looks_like_base64 =
        given.size() >= 32 &&
        given.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
            std::string_view::npos;
    if (looks_like_base64 && error.description == os_error(ENOENT).description) {
        // run_verify comes here after this same parse has failed; it is repeated to obtain the
        // reason for the message.
        auto line = parse_public_key_line(given);
        return "is neither a file nor a valid public key (" + (line ? std::string() : line.error().description) +
               "); copy the key's base64 line again, or give its file";
    }
    return error.description;
}

// What verify --state remembers: the newest index accepted, as the time
// of its ps4.db signature and its ps4.db's digest, in one line
// "timestamp:<seconds>\tps4.db-sha512:<digest>\n".
struct State {
    bool recorded = false;  // false: a first use, nothing accepted before
    std::int64_t newest = 0;
    // Tells apart two indexes signed in the same second, which the time alone cannot do.
    std::string database_hex;
};

// parse_state must be able to read this back, including the final newline.
std::string state_text(std::int64_t timestamp, std::string_view database_hex) {
    return "timestamp:" + std::to_string(timestamp) + "\tps4.db-sha512:" + std::string(database_hex) + "\n";
}

std::optional<State> parse_state(std::string_view text) {
    // The newline is required, so a line cut short at its end is not taken for a complete record.
    if (!text.ends_with('\n')) return std::nullopt;
    text.remove_suffix(1);
    // The trusted comment's own reader, on the same fields less the file.
    const std::size_t tab = text.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    // Puts an empty file field where the first tab is, so that parse_trusted_comment can do the
    // checking. "timestamp:5", tab, "ps4.db-sha512:..." becomes "timestamp:5", tab, "file:", tab,
    // "ps4.db-sha512:...". The second substr starts at the tab itself, which the digest marker
    // needs.
    const std::string comment = std::string(text.substr(0, tab)) + "\tfile:" + std::string(text.substr(tab));
    const auto fields = parse_trusted_comment(comment);
    if (!fields || !fields->file.empty()) return std::nullopt;
    // The digest is copied into a string because `fields` points into `comment`, which ends with
    // this function.
    return State{true, fields->timestamp, std::string(fields->database_hex)};
}

// The state file: a missing one is a first use; anything but a regular
// file of the one line is refused, and then never written over.
std::expected<State, Error> read_state(const std::string& path) {
    // The path is checked as an output although it is only read here, because run_verify may
    // replace the file at the end. A path that may not be written is thus refused before any
    // signature is checked.
    if (auto refused = refused_output_path(path, OutputRole::kReport)) return std::unexpected(*refused);
    if (auto refused = refused_output(path.c_str())) return std::unexpected(*refused);
    struct stat info{};
    auto file = open_input(path, info);
    if (!file) {
        if (file.error().description == os_error(ENOENT).description) return State{};
        // The path is put into the message here, as run_verify reports these errors with an empty
        // subject.
        return std::unexpected(Error{display_path(path) + ": " + file.error().description});
    }
    std::string text(kMaxSmallFile, '\0');
    auto got = read_small(file->get(), info, {reinterpret_cast<unsigned char*>(text.data()), text.size()});
    if (!got) return std::unexpected(Error{display_path(path) + ": " + got.error().description});
    text.resize(*got);
    auto state = parse_state(text);
    if (!state) {
        return std::unexpected(Error{display_path(path) +
                                     ": is not a state file of pkgindex-sign verify (one line "
                                     "\"timestamp:<seconds>\\tps4.db-sha512:<digest>\"); it is left as it is: "
                                     "give another --state, or remove it to start afresh"});
    }
    return *state;
}

// A refusal and the exit status it ends with.
struct Refusal {
    std::string description;
    // From read_secret_key_file: kExitFile when the file cannot be opened or read within its
    // bound, kExitSecretKey when no secret memory can be had or the file holds a public key.
    int status;
};

// The secret key file's text in secret memory, with ssh's warning when
// others may read it. A public key file given in its place is said to be
// one first: the mode of a public key is no concern.
std::expected<SecretBuffer, Refusal> read_secret_key_file(const std::string& path) {
    struct stat info{};
    auto file = open_input(path, info);
    if (!file) return std::unexpected(Refusal{file.error().description, kExitFile});
    // Allocated before the read, so the key's bytes go straight from the file into it and no copy
    // is left in an ordinary string.
    auto text = SecretBuffer::allocate(kMaxSmallFile);
    if (!text) return std::unexpected(Refusal{text.error().description, kExitSecretKey});
    auto got = read_small(file->get(), info, {text->data(), text->capacity()});
    if (!got) return std::unexpected(Refusal{got.error().description, kExitFile});
    text->set_size(*got);
    if (parse_public_key_file(text->text())) return std::unexpected(Refusal{std::string(kPublicNotSecret), kExitSecretKey});
    // 077 covers the group and other permission bits: 0600 passes, while 0640 and 0644 give the
    // warning. It is only a warning: the status report returns is dropped and signing goes on.
    if ((info.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        report(path, std::string("warning: the secret key can be read by group or others (mode ") + mode +
                         "); it should be readable by its owner alone: chmod 600 " + display_path(path),
               0);
    }
    return std::move(*text);
}

}  // namespace

// The options must hold a public key path and a secret key path; both are used here without a
// test. Everything that can be refused from the paths alone is refused first, then the passphrase
// is read, then the key is made, and the files are written last.
int run_generate(const Options& options) {
    const std::string& public_path = options.public_keys.front();
    const std::string& secret_path = *options.secret_key;
    for (const std::string* path : {&secret_path, &public_path}) {
        if (auto refused = refused_output_path(*path, OutputRole::kKeyFile)) {
            return report("", refused->description, kExitFile);
        }
    }
    // Checked here so that nobody types a passphrase for a run that cannot finish. lstat also sees
    // a link whose target is missing. A file that appears after this check is still caught, as
    // write_new creates its files exclusively.
    for (const std::string* path : {&secret_path, &public_path}) {
        struct stat info{};
        if (::lstat(path->c_str(), &info) == 0) {
            return report(*path, "already exists; pkgindex-sign never overwrites a key file", kExitFile);
        }
    }
    std::optional<SecretBuffer> passphrase;
    if (!options.unencrypted) {
        // `true` asks for confirmation at the terminal: a mistyped passphrase would lock the new
        // key for good.
        if (auto failed = passphrase_into(options, true, passphrase)) return *failed;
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
        // The passphrase has done its work once the key is locked, so its buffer is dropped before
        // the files are written.
        passphrase->reset();
    }
    auto secret_text = key->file_text(options.unencrypted ? "pkgindex-sign secret key, not encrypted"
                                                          : "pkgindex-sign encrypted secret key");
    if (!secret_text) return report("", secret_text.error().description, kExitSecretKey);
    // The secret key goes first. If the public key then fails, the secret file is removed again,
    // so no half of a pair stays behind to block the next run with "already exists".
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

// `environment_key` is owned by this call and is used only when no --secret-key was given; with
// both, the file wins.
int run_sign(const Options& options, std::optional<SecretBuffer> environment_key) {
    if (!options.secret_key && !environment_key) {
        return report("", "no secret key: give --secret-key FILE or set PKGINDEX_SECRET_KEY to the key file's text",
                      kExitUsage);
    }
    // Nothing is read of the key, asked or written before every output may
    // be written and the index is known to hold together.
    for (const char* name : kIndexFiles) {
        const std::string signature_path = std::string(name) + ".minisig";
        if (auto refused = refused_signature_output(signature_path)) return report("", refused->description, kExitFile);
    }
    // Kept until the signing loop, which does not read the files again: what gets signed is
    // exactly the content that was checked against ps4.hash.
    std::array<FileDigests, kIndexFiles.size()> digests{};
    for (std::size_t i = 0; i < kIndexFiles.size(); ++i) {
        auto digest = digest_file(kIndexFiles[i]);
        if (!digest) return report(kIndexFiles[i], index_file_problem(digest.error()), kExitFile);
        digests[i] = *digest;
    }
    // Entry 0 is ps4.db, by the order of kIndexFiles. This text is compared with ps4.hash and then
    // goes into all three trusted comments.
    const std::string database_hex = to_hex(digests[0].sha512);
    auto matches = digest_file_matches(database_hex);
    if (!matches) return report("ps4.hash", index_file_problem(matches.error()), kExitFile);
    if (!*matches) return report("ps4.hash", "is not the SHA-512 of ps4.db; run pkgindex again", kExitIndexMismatch);

    std::optional<SecretBuffer> key_text;
    std::string key_name = "PKGINDEX_SECRET_KEY";
    if (options.secret_key) {
        key_name = *options.secret_key;
        auto text = read_secret_key_file(key_name);
        if (!text) return report(key_name, text.error().description, text.error().status);
        key_text = std::move(*text);
    } else {
        // The same bound as for a key file, so a key is accepted or refused alike whichever way it
        // arrives.
        if (environment_key->size() > kMaxSmallFile) {
            return report(key_name, "is longer than " + std::to_string(kMaxSmallFile) + " bytes", kExitSecretKey);
        }
        key_text = std::move(*environment_key);
    }
    // Also drops the environment's copy when --secret-key was used and that copy was not needed.
    environment_key.reset();
    // This serves the key from the environment; read_secret_key_file has already refused a public
    // key given as a file.
    if (parse_public_key_file(key_text->text())) {
        return report(key_name, kPublicNotSecret, kExitSecretKey);
    }

    auto key = SecretKey::parse_file(key_text->text());
    // Done before the result is looked at, so the key's text is released whether or not parsing
    // succeeded.
    key_text.reset();
    if (!key) return report(key_name, key.error().description, kExitSecretKey);
    if (key->encrypted()) {
        // Refused before a passphrase is asked for or memory set aside.
        if (auto bounded = check_limits(key->limits()); !bounded) {
            return report(key_name, bounded.error().description, kExitSecretKey);
        }
        std::optional<SecretBuffer> passphrase;
        // `false`: an existing key is being unlocked, so a typing mistake shows up as a failed
        // unlock and no confirmation is needed.
        if (auto failed = passphrase_into(options, false, passphrase)) return *failed;
        if (auto unlocked = key->unlock(passphrase->bytes()); !unlocked) {
            return report(key_name, unlocked.error().description, kExitSecretKey);
        }
    } else if (auto checked = key->check(); !checked) {
        return report(key_name, checked.error().description, kExitSecretKey);
    }

    // Read once, so the three signatures carry the same time even if the clock ticks while they
    // are being written.
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    const KeyId id = key->id();
    for (std::size_t i = 0; i < kIndexFiles.size(); ++i) {
        SignatureFile signature;
        signature.id = id;
        signature.signature = key->sign(digests[i].blake2b);
        signature.trusted_comment = trusted_comment(now, kIndexFiles[i], database_hex);
        // The second signature covers the first signature's bytes followed by the trusted comment.
        // That binds the two: a comment cannot be changed, or moved to another signature, without
        // failing the check. run_verify must join them in the same order.
        std::vector<unsigned char> signed_comment(signature.signature.begin(), signature.signature.end());
        signed_comment.insert(signed_comment.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
        signature.global_signature = key->sign(signed_comment);
        const std::string path = std::string(kIndexFiles[i]) + ".minisig";
        // The loop stops at the first file that cannot be written; signatures already written in
        // this run stay.
        if (auto written = replace_file(path.c_str(), signature_file_text(signature, kSignatureComment)); !written) {
            return report(path, written.error().description, kExitFile);
        }
    }
    say("signed ps4.db, ps4.hash and ps4.flat with key " + key_id_text(id) + " at " + utc_time(now) + "\n");
    return kExitOk;
}

// Keys and state are read first, and a problem there ends the run at once. After that, failures
// are collected, so that one run shows them all. Success lines are printed, and the state is
// updated, only when nothing has failed.
int run_verify(const Options& options) {
    std::vector<PublicKey> keys;
    for (const std::string& given : options.public_keys) {
        // The base64 line itself, or else a file holding it.
        if (auto inline_key = parse_public_key_line(given)) {
            keys.push_back(*inline_key);
            continue;
        }
        auto text = read_small_file(given);
        if (!text) return report(given, key_argument_problem(given, text.error()), kExitFile);
        auto key = parse_public_key_file(*text);
        if (!key) return report(given, key.error().description, kExitFile);
        keys.push_back(*key);
    }

    std::optional<State> state;
    if (options.state) {
        auto read = read_state(*options.state);
        if (!read) return report("", read.error().description, kExitFile);
        state = *read;
    }
    // A failure here ends the run instead of being collected, since each trusted comment is
    // compared with this digest and none could be judged without it.
    auto database = digest_file(std::string(kDatabase));
    if (!database) return report(kDatabase, index_file_problem(database.error(), Command::kVerify), kExitFile);
    const std::string database_hex = to_hex(database->sha512);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));

    // Every file is checked and every failure reported; the status is the
    // first failure's.
    int status = kExitOk;
    // Prints each failure but keeps only the first code: a bad signature followed by a mismatching
    // ps4.hash ends with kExitBadSignature.
    auto fail = [&status](std::string_view subject, std::string_view message, int code) {
        report(subject, message, code);
        if (status == kExitOk) status = code;
    };
    std::vector<std::string> verified;
    std::optional<std::int64_t> signed_at;  // ps4.db's signature: the index's time
    for (const char* name : kIndexFiles) {
        const std::string signature_path = std::string(name) + ".minisig";
        // Reuses the digest taken above, so the ps4.db whose signature is checked is the same
        // content whose SHA-512 the comments must name.
        auto digests = name == kDatabase ? std::expected<FileDigests, Error>(*database) : digest_file(name);
        if (!digests) {
            fail(name, index_file_problem(digests.error(), Command::kVerify), kExitFile);
            continue;
        }
        auto text = read_signature_text(signature_path);
        if (!text) {
            fail(signature_path, text.error().description, kExitFile);
            continue;
        }
        auto signature = parse_signature_file(*text);
        if (!signature) {
            fail(signature_path, signature.error().description, kExitFile);
            continue;
        }
        // The id only selects which key to try and proves nothing by itself; the signature check
        // below does that. If two given keys share an id, the later one is used.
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
        // Joined as in run_sign: signature bytes, then trusted comment. The comment's fields are
        // parsed only after this check, so the time and names used below are known to come from
        // the key's holder.
        std::vector<unsigned char> signed_comment(signature->signature.begin(), signature->signature.end());
        signed_comment.insert(signed_comment.end(), signature->trusted_comment.begin(),
                              signature->trusted_comment.end());
        if (::crypto_sign_verify_detached(signature->global_signature.data(), signed_comment.data(),
                                          signed_comment.size(), key->key.data()) != 0) {
            fail(signature_path, "the trusted comment does not match its signature", kExitBadSignature);
            continue;
        }
        const auto fields = parse_trusted_comment(signature->trusted_comment);
        if (!fields) {
            fail(signature_path,
                 "the trusted comment is not \"timestamp:<seconds>\\tfile:<name>\\tps4.db-sha512:<digest>\": " +
                     quoted_literal(signature->trusted_comment),
                 kExitNotBound);
            continue;
        }
        // Without this test, the valid pair of ps4.hash and its signature could be put in place
        // under the names of ps4.flat.
        if (fields->file != name) {
            fail(signature_path, "the trusted comment names the file " + quoted_literal(fields->file) + ", not " + name,
                 kExitNotBound);
            continue;
        }
        // Catches files mixed from different runs, each with a good signature of its own. The
        // first 16 of the 128 digits are enough to recognise the other database in the message.
        if (fields->database_hex != database_hex) {
            fail(signature_path, "the trusted comment names another ps4.db (SHA-512 " +
                                     std::string(fields->database_hex.substr(0, 16)) + "...), signed in another run",
                 kExitNotBound);
            continue;
        }
        if (options.max_age_days) {
            // Widened before multiplying, so a large number of days does not overflow an int. 7
            // days give 604800 seconds.
            const std::int64_t max_age = static_cast<std::int64_t>(*options.max_age_days) * 86400;
            // With the clock at 1000000, a time of 1000600 is accepted and 1000601 refused. This
            // applies only with --max-age; without it, the signing time is not compared with the
            // clock.
            if (fields->timestamp > now + kClockSkewSeconds) {
                fail(signature_path, "signed in the future, at " + utc_time(fields->timestamp), kExitTooOld);
                continue;
            }
            // An age equal to the limit passes: for 7 days, 604800 seconds is accepted and 604801
            // refused.
            if (now - fields->timestamp > max_age) {
                fail(signature_path,
                     "signed at " + utc_time(fields->timestamp) + ", longer ago than --max-age " +
                         std::to_string(*options.max_age_days) + " days",
                     kExitTooOld);
                continue;
            }
        }
        // Reached only when the signature of ps4.db has passed every check above, so an unproven
        // time does not get into the state.
        if (name == kDatabase) signed_at = fields->timestamp;
        // Held back until the end, so a run that fails elsewhere prints no "good signature" line.
        verified.push_back(std::string(name) + ": good signature by key " + key_id_text(key->id) + ", signed at " +
                           utc_time(fields->timestamp) + "\n");
    }
    // Runs whatever the signatures gave, so a mismatching ps4.hash is reported along with the
    // other failures.
    auto matches = digest_file_matches(database_hex);
    if (!matches) {
        fail("ps4.hash", matches.error().description, kExitFile);
    } else if (!*matches) {
        fail("ps4.hash", "is not the SHA-512 of ps4.db", kExitIndexMismatch);
    }
    if (status == kExitOk && state && signed_at) {
        // Rollback: never an index older than the newest accepted before.
        if (*signed_at < state->newest || (*signed_at == state->newest && database_hex != state->database_hex)) {
            const std::string recorded = ", recorded in " + display_path(*options.state);
            const std::string why =
                *signed_at < state->newest
                    ? "older than the newest index accepted before (signed at " + utc_time(state->newest) + recorded + ")"
                    : "the time of the newest index accepted before" + recorded + ", but with another ps4.db";
            fail("ps4.db.minisig",
                 "signed at " + utc_time(*signed_at) + ", " + why + "; the server may be serving an old index: "
                 "do not use it",
                 kExitTooOld);
        } else if (*signed_at > state->newest || !state->recorded) {
            const std::string text = state_text(*signed_at, database_hex);
            // The record moves forward only for an index that passed everything, so a rejected one
            // cannot change what later runs accept. If the record cannot be written, the run
            // fails, because the next run would still compare with the older entry.
            if (auto written = replace_file(options.state->c_str(), text); !written) {
                fail(*options.state, "cannot record the index's time: " + written.error().description, kExitFile);
            }
        }
    }
    // Tested again because the rollback check or the writing of the state may have failed since.
    if (status == kExitOk) {
        for (const std::string& line : verified) say(line);
    }
    return status;
}

}  // namespace pkgindex::sign
