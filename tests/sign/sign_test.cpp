// pkgindex-sign run as a program in scratch repository folders, held
// against Debian's minisign: what either writes, the other reads; what
// pkgindex-sign refuses, minisign refuses too wherever minisign's format
// can tell; and the secret key and passphrase appear nowhere but in the
// key file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/file_io.h"
#include "common/minisign_key.h"
#include "common/test_support.h"

// Needed where a test builds a child's environment by hand: it copies these entries and adds one
// of its own.
extern char** environ;

namespace pkgindex {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::RunResult;
using testing::sha512_hex_of_file;
using testing::split_lines;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

// The build passes the path in as a macro, so the tests run the program that was just built and
// not one found through PATH.
constexpr const char* kSignBin = PKGINDEX_SIGN_BIN;
// Signing gives each of these a signature file of the same name with .minisig added. Many tests
// loop over the list to sign, check or look for all of them.
const std::vector<std::string> kIndexFiles = {"ps4.db", "ps4.hash", "ps4.flat"};

// Starts the program directly, without a shell, so arguments need no quoting and may hold any
// character but NUL. Tests that need a redirection or a descriptor go through shell instead.
RunResult sign_tool(const fs::path& cwd, std::vector<std::string> args, std::vector<std::string> env = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.binary = kSignBin;
    options.extra_env = std::move(env);
    // Generous because a key at minisign's default scrypt costs takes seconds and much memory. A
    // run that hangs still ends and is reported through timed_out.
    options.timeout = std::chrono::minutes(5);
    return run_pkgindex(cwd, options);
}

// A shell script run in `cwd`, with $SIGN naming pkgindex-sign: for
// minisign, and for handing a passphrase over a descriptor.
RunResult shell(const fs::path& cwd, const std::string& script, std::vector<std::string> env = {}) {
    // The script's exit status becomes the result's status, so a test can check a whole pipeline
    // or the last command of a list.
    RunOptions options;
    options.args = {"-c", script};
    options.binary = "/bin/sh";
    env.push_back(std::string("SIGN=") + kSignBin);
    options.extra_env = std::move(env);
    options.timeout = std::chrono::minutes(5);
    return run_pkgindex(cwd, options);
}

// Both values are put between single quotes in the script, so neither may contain one. The public
// key is given as a file name relative to `cwd`.
bool minisign_accepts(const fs::path& cwd, const std::string& public_key, const std::string& file) {
    return shell(cwd, "minisign -V -q -p '" + public_key + "' -m '" + file + "'").status == 0;
}

// An index that holds together: ps4.hash is ps4.db's digest.
void write_index(const fs::path& dir, std::string_view database = "SQLite format 3\nrows of one run\n",
                 std::string_view flat = "kodi\nretroarch\n") {
    // The database has to be on disk before the next line, which takes the digest from the file.
    // The digest is written without a line end, as sign requires: one more line feed is refused in
    // NothingIsSignedOrOverwritten.
    write_file(dir / "ps4.db", database);
    write_file(dir / "ps4.hash", sha512_hex_of_file(dir / "ps4.db"));
    write_file(dir / "ps4.flat", flat);
}

// Reads ps4.db when called, so a test that changes the database must do so before or after this
// call depending on which digest the comment should carry.
std::string comment_for(const fs::path& dir, const std::string& file, std::int64_t timestamp) {
    return "timestamp:" + std::to_string(timestamp) + "\tfile:" + file +
           "\tps4.db-sha512:" + sha512_hex_of_file(dir / "ps4.db");
}

// minisign signs `file` with `trusted` as the trusted comment.
void minisign_sign(const fs::path& dir, const std::string& secret_key, const std::string& file,
                   const std::string& trusted) {
    // The comment contains tabs, so it travels through a file and a quoted $(cat), which keeps
    // them. The file is removed only if signing succeeded.
    write_file(dir / "comment.txt", trusted);
    const RunResult run = shell(dir, "minisign -S -s '" + secret_key + "' -m '" + file +
                                         "' -t \"$(cat comment.txt)\" </dev/null && rm comment.txt");
    // A failed ASSERT leaves only this helper. The calling test goes on and shows its own failures
    // after this one.
    ASSERT_EQ(run.status, 0) << run.err;
}

// An unencrypted key pair made by minisign -W.
void minisign_generate_unencrypted(const fs::path& dir, const std::string& name) {
    // With standard input at /dev/null nothing can sit waiting for an answer.
    const RunResult run = shell(dir, "minisign -G -W -p '" + name + ".pub' -s '" + name + ".sec' </dev/null");
    ASSERT_EQ(run.status, 0) << run.err;
}

// The counterpart made by pkgindex-sign itself, with the same naming: `name`.pub and `name`.sec in
// `dir`.
void generate_unencrypted(const fs::path& dir, const std::string& name) {
    const RunResult run =
        sign_tool(dir, {"generate", "--public-key", name + ".pub", "--secret-key", name + ".sec", "--unencrypted"});
    ASSERT_EQ(run.status, 0) << run.err;
}

// The decoded record of a secret key file, and back.
std::vector<unsigned char> decode_key(const std::string& text) {
    const auto lines = split_lines(text);
    // The record's 158 bytes are three two-byte marks (0 to 5), a 32-byte salt at 6, the two
    // scrypt costs at 38 and 46, the key id at 54, the 64-byte secret key at 62 and a 32-byte
    // checksum at 126.
    std::vector<unsigned char> raw(158);
    std::size_t length = 0;
    // The null where an end pointer could go makes libsodium fail if anything in the line is left
    // undecoded, so trailing characters are caught too.
    EXPECT_EQ(sodium_base642bin(raw.data(), raw.size(), lines.at(1).data(), lines.at(1).size(), nullptr, &length,
                                nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(length, 158u);
    return raw;
}

// Writes the two-line form that decode_key reads. The bytes go out as they are, with no check, so
// tests can write damaged records with it.
std::string encode_key(const std::vector<unsigned char>& raw, std::string_view comment) {
    // The length libsodium reports includes a terminating NUL: 158 bytes make 212 characters, so
    // 213 are reserved and the last one is cut off below.
    std::string b64(sodium_base64_ENCODED_LEN(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), raw.data(), raw.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return "untrusted comment: " + std::string(comment) + "\n" + b64 + "\n";
}

// The lowest byte goes first whatever the machine's own order is: 1 << 15 is stored as 00 80
// followed by six zero bytes.
void store_le64(unsigned char* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i, value >>= 8) p[i] = static_cast<unsigned char>(value & 0xFF);
}

// An unencrypted secret key file encrypted here, independently of the
// program, with scrypt costs of the test's choosing (small ones keep the
// cases fast; minisign honours them as it reads them from the file).
std::string encrypt_key(const std::string& unencrypted, const std::string& passphrase, std::uint64_t opslimit,
                        std::uint64_t memlimit) {
    std::vector<unsigned char> raw = decode_key(unencrypted);
    // "Sc" in the second mark says that the key is encrypted under scrypt. The first mark stays as
    // it is and goes into the checksum.
    raw[2] = 'S';
    raw[3] = 'c';
    // A fresh salt for each call, so the same key and passphrase give a different file every time.
    randombytes_buf(raw.data() + 6, 32);
    store_le64(raw.data() + 38, opslimit);
    store_le64(raw.data() + 46, memlimit);
    // minisign -W leaves the checksum as zeros; an encrypted key needs it.
    crypto_generichash_state state;
    // The checksum covers the first mark, the key id and the secret key as plain bytes, so it must
    // be finished before the stream is laid over them. It lands at 126, which is 54 + 72.
    crypto_generichash_init(&state, nullptr, 0, 32);
    crypto_generichash_update(&state, raw.data(), 2);
    crypto_generichash_update(&state, raw.data() + 54, 8 + 64);
    crypto_generichash_final(&state, raw.data() + 126, 32);
    // Costs beyond any bound are written without the stream: the program
    // must refuse them before deriving anything.
    if (memlimit <= (std::uint64_t{1} << 28) && opslimit <= (std::uint64_t{1} << 20)) {
        // 104 bytes are 8 for the key id, 64 for the secret key and 32 for the checksum:
        // everything from offset 54 to the record's end.
        std::vector<unsigned char> stream(104);
        EXPECT_EQ(crypto_pwhash_scryptsalsa208sha256(stream.data(), stream.size(), passphrase.data(), passphrase.size(),
                                                     raw.data() + 6, opslimit, memlimit),
                  0);
        // Encrypting and decrypting are the same XOR. Another passphrase gives another stream, the
        // checksum then disagrees, and that is how a wrong passphrase is noticed.
        for (std::size_t i = 0; i < stream.size(); ++i) raw[54 + i] ^= stream[i];
    }
    return encode_key(raw, "minisign encrypted secret key");
}

// A key file as the owner alone may read it, as generate writes one.
void write_secret(const fs::path& path, std::string_view text) {
    write_file(path, text);
    // A key file others can read earns a warning on standard error, and many tests here expect
    // exactly one line there, so the mode has to be narrowed.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// 32768 operations and 16 MiB. Both lie below the limits in encrypt_key, so keys made with them
// are really encrypted.
constexpr std::uint64_t kCheapOps = 1 << 15, kCheapMem = 1 << 24;

// Every occurrence of `secret` in the files below `dir` except `allowed`.
std::vector<std::string> files_holding(const fs::path& dir, const std::string& secret, const fs::path& allowed) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // Only regular files are read: opening a FIFO that no one writes to would block for good.
        // `allowed` is compared as a path, so it has to be built from the same `dir`.
        if (!entry.is_regular_file() || entry.path() == allowed) continue;
        if (read_file(entry.path()).find(secret) != std::string::npos) found.push_back(entry.path().string());
    }
    return found;
}

// --- Round trips with the real minisign --------------------------------

// The index of the sample repository as the real builder writes it, signed
// by pkgindex-sign with its own key: minisign verifies every file, and the
// trusted comments have exactly the binding form.
TEST(SignWithMinisign, MinisignVerifiesWhatPkgindexSignWrites) {
    TempDir dir;
    // The copy matters because the builder writes its output into the folder it runs in, and the
    // source tree must stay as it is.
    fs::copy(fs::path(PKGINDEX_SOURCE_DIR) / "examples/sample-repo", dir.path(), fs::copy_options::recursive);
    ASSERT_EQ(run_pkgindex(dir.path()).status, 0);
    generate_unencrypted(dir.path(), "own");
    // Taken before signing, so that the time in each signature can be held between this value and
    // the clock afterwards.
    const auto before = std::time(nullptr);
    const RunResult run = sign_tool(dir.path(), {"sign", "--secret-key", "own.sec"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Silence also means that the key generate wrote has a mode narrow enough not to be warned
    // about.
    EXPECT_EQ(run.err, "");
    const std::string digest = sha512_hex_of_file(dir / "ps4.db");
    for (const std::string& file : kIndexFiles) {
        // Run without -q, since the output is searched below for the trusted comment that minisign
        // shows.
        const RunResult verified = shell(dir.path(), "minisign -V -p own.pub -m " + file);
        EXPECT_EQ(verified.status, 0) << file << ": " << verified.err;
        const auto lines = split_lines(read_file(dir / (file + ".minisig")));
        ASSERT_EQ(lines.size(), 4u) << file;
        // The dot in the file name is escaped so that it stands for itself. regex_match has to
        // take in the whole line, so nothing may follow the digest.
        const std::regex form("trusted comment: timestamp:([0-9]+)\tfile:" + std::regex_replace(file, std::regex("\\."), "\\.") +
                              "\tps4\\.db-sha512:" + digest);
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[2], match, form)) << lines[2];
        const auto stamp = std::stoll(match[1]);
        EXPECT_GE(stamp, before);
        EXPECT_LE(stamp, std::time(nullptr));
        // minisign's line begins with a capital letter, so the search leaves out "trusted " and
        // starts at "comment: ".
        EXPECT_NE(verified.out.find(lines[2].substr(std::strlen("trusted "))), std::string::npos) << verified.out;
    }
    // No temporary file is left beside the signatures.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
    }
    // --max-age counts days, so signatures a moment old must pass the smallest useful limit.
    const RunResult own = sign_tool(dir.path(), {"verify", "--public-key", "own.pub", "--max-age", "1"});
    EXPECT_EQ(own.status, 0) << own.err;
    // One line of output for each index file that was verified.
    EXPECT_EQ(split_lines(own.out).size(), 3u) << own.out;
}

// What minisign signs with the binding comment, pkgindex-sign accepts,
// with the key as a file or as its base64 line, beside another key (a
// rotation); and it signs with minisign's own unencrypted key.
TEST(SignWithMinisign, PkgindexSignVerifiesWhatMinisignWrites) {
    TempDir dir;
    write_index(dir.path());
    minisign_generate_unencrypted(dir.path(), "theirs");
    generate_unencrypted(dir.path(), "old");
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Every file gets the same time and the digest of the same ps4.db, which is the binding verify
    // looks for.
    for (const std::string& file : kIndexFiles) minisign_sign(dir.path(), "theirs.sec", file, comment_for(dir.path(), file, now));
    // The second line of a public key file is the key itself. It can be given on the command line
    // in place of the file's name.
    const std::string line = split_lines(read_file(dir / "theirs.pub")).at(1);
    // In the last set the key that made the signatures comes second, so verify must go on past a
    // key that does not fit.
    for (const auto& keys : std::vector<std::vector<std::string>>{
             {"--public-key", "theirs.pub"},
             {"--public-key", line},
             {"--public-key", "old.pub", "--public-key", "theirs.pub"}}) {
        std::vector<std::string> args = {"verify"};
        args.insert(args.end(), keys.begin(), keys.end());
        const RunResult run = sign_tool(dir.path(), args);
        EXPECT_EQ(run.status, 0) << keys.back() << ": " << run.err;
    }

    // Without this, the acceptance at the end could come from the signatures minisign made earlier
    // rather than from those pkgindex-sign is about to write.
    for (const std::string& file : kIndexFiles) fs::remove(dir / (file + ".minisig"));
    const RunResult signed_run = sign_tool(dir.path(), {"sign", "--secret-key", "theirs.sec"});
    ASSERT_EQ(signed_run.status, 0) << signed_run.err;
    // Closes the loop: a key made by minisign, used by pkgindex-sign, and checked by minisign with
    // its own public half.
    for (const std::string& file : kIndexFiles) EXPECT_TRUE(minisign_accepts(dir.path(), "theirs.pub", file)) << file;
}

// A key's id as minisign names it in the key file it writes, read by the
// reader without libsodium that the checker and the catalogue page use.
TEST(SignWithMinisign, KeyIdsAsMinisignShowsThem) {
    TempDir dir;
    // Each pair is freshly random, so several are tried to vary the bytes that go into the id.
    for (const char* name : {"one", "two", "three"}) {
        minisign_generate_unencrypted(dir.path(), name);
        const std::string text = read_file(dir / (std::string(name) + ".pub"));
        const auto key = parse_public_key_file(text);
        ASSERT_TRUE(key.has_value()) << key.error().description;
        // minisign writes the id into the comment on the first line, so the expected text comes
        // from minisign and not from this program's own formatting.
        EXPECT_EQ(split_lines(text).at(0), "untrusted comment: minisign public key " + key_id_text(key->id));
    }
}

// Encrypted keys at minisign's own scrypt costs (about 1 GiB and some
// seconds each way): each program's key used by the other.
TEST(SignWithMinisign, EncryptedKeysAtDefaultCostsWorkBothWays) {
    TempDir dir;
    write_index(dir.path());
    const std::string passphrase = "correct horse battery staple";
    // The line feed ends the passphrase and is not part of it. Both programs read it from this
    // file.
    write_file(dir / "pass", passphrase + "\n");

    // The shell opens the file as descriptor 3 before the program starts, so the passphrase is
    // neither an argument nor in the environment.
    RunResult made = shell(dir.path(), "\"$SIGN\" generate --public-key own.pub --secret-key own.sec --passphrase-fd 3 3<pass");
    ASSERT_EQ(made.status, 0) << made.err;
    // Byte 2 starts the mark that tells an encrypted record from an open one, so this checks that
    // the passphrase was really put to use.
    EXPECT_EQ(decode_key(read_file(dir / "own.sec"))[2], 'S');
    // Its output names the public key and nothing of the secret.
    const std::string secret_line = split_lines(read_file(dir / "own.sec")).at(1);
    EXPECT_NE(made.out.find(split_lines(read_file(dir / "own.pub")).at(1)), std::string::npos) << made.out;
    // A piece from the middle of the line is searched for, which would also catch output that
    // shortens or wraps the key.
    EXPECT_EQ(made.out.find(secret_line.substr(20, 40)), std::string::npos);
    EXPECT_EQ(made.out.find(passphrase), std::string::npos);
    EXPECT_EQ(made.err, "");
    // Only the key is searched for. The passphrase is meant to be in this folder, in the file
    // "pass".
    EXPECT_EQ(files_holding(dir.path(), secret_line, dir / "own.sec"), std::vector<std::string>{});
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    write_file(dir / "comment.txt", comment_for(dir.path(), "ps4.db", now));
    // With standard input redirected, minisign takes the passphrase from there, so no terminal is
    // needed.
    const RunResult theirs_signed =
        shell(dir.path(), "minisign -S -s own.sec -m ps4.db -t \"$(cat comment.txt)\" <pass");
    ASSERT_EQ(theirs_signed.status, 0) << theirs_signed.err;
    EXPECT_TRUE(minisign_accepts(dir.path(), "own.pub", "ps4.db"));

    // minisign asks for a new passphrase twice, hence the two lines. It reaches printf through the
    // variable P, which spares quoting it inside the script.
    made = shell(dir.path(), "printf '%s\\n%s\\n' \"$P\" \"$P\" | minisign -G -p theirs.pub -s theirs.sec",
                 {"P=" + passphrase});
    ASSERT_EQ(made.status, 0) << made.err;
    // Descriptor 0 is standard input, so this also shows that the option accepts the lowest
    // number.
    const RunResult own_signed = shell(dir.path(), "\"$SIGN\" sign --secret-key theirs.sec --passphrase-fd 0 <pass");
    ASSERT_EQ(own_signed.status, 0) << own_signed.err;
    for (const std::string& file : kIndexFiles) EXPECT_TRUE(minisign_accepts(dir.path(), "theirs.pub", file)) << file;
    EXPECT_EQ(sign_tool(dir.path(), {"verify", "--public-key", "theirs.pub"}).status, 0);
}

// --- Encrypted keys at small costs --------------------------------------

struct PassphraseCase {
    std::string name;
    std::string given;  // what the descriptor holds
    // The two costs go into the key file as they stand here. The program has to judge them before
    // it spends any time or memory on them.
    std::uint64_t opslimit;
    std::uint64_t memlimit;
    int status;
    // A piece of the one line expected on standard error, empty when the run should succeed.
    std::string message;
};

TEST(SignWithMinisign, EncryptedKeyPassphrasesAndCosts) {
    // The key is encrypted with "s3cret pass" in every case, so only what the descriptor holds and
    // the costs differ. A final LF or CRLF does not count, and nothing after the first line is
    // used.
    const std::vector<PassphraseCase> cases = {
        {"right passphrase", "s3cret pass\n", kCheapOps, kCheapMem, 0, ""},
        {"right passphrase, CRLF", "s3cret pass\r\n", kCheapOps, kCheapMem, 0, ""},
        {"right passphrase, no line end", "s3cret pass", kCheapOps, kCheapMem, 0, ""},
        {"wrong passphrase", "s3cret pas\n", kCheapOps, kCheapMem, 8, "wrong passphrase"},
        {"only the first line counts", "s3cret\npass\n", kCheapOps, kCheapMem, 8, "wrong passphrase"},
        {"absurd memory", "s3cret pass\n", kCheapOps, std::uint64_t{1} << 40, 8, "scrypt costs beyond"},
        {"absurd time", "s3cret pass\n", std::uint64_t{1} << 50, kCheapMem, 8, "scrypt costs beyond"},
        {"longer than the bound", std::string(2000, 'p'), kCheapOps, kCheapMem, 8, "longer than 1024 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_index(dir.path());
        minisign_generate_unencrypted(dir.path(), "plain");
        // Encrypting does not change the key pair, so plain.pub still verifies what key.sec signs.
        write_secret(dir / "key.sec", encrypt_key(read_file(dir / "plain.sec"), "s3cret pass", c.opslimit, c.memlimit));
        // Leaves the encrypted file as the only secret key in the folder, so a success must have
        // gone through the passphrase.
        fs::remove(dir / "plain.sec");
        write_file(dir / "pass", c.given);
        const RunResult run = shell(dir.path(), "\"$SIGN\" sign --secret-key key.sec --passphrase-fd 4 4<pass");
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            for (const std::string& file : kIndexFiles) EXPECT_TRUE(minisign_accepts(dir.path(), "plain.pub", file));
        }
        // One case is enough for the cross-check. It shows that encrypt_key writes a format
        // minisign itself accepts, so the other cases do not rest on this file's own reading of
        // the format.
        if (c.name == "right passphrase") {
            // minisign reads the same key, at the costs its file names.
            fs::remove(dir / "ps4.flat.minisig");
            // The old signature of ps4.flat was removed above, so the check after this run sees
            // only what minisign wrote.
            const RunResult theirs = shell(dir.path(), "minisign -S -s key.sec -m ps4.flat <pass");
            EXPECT_EQ(theirs.status, 0) << theirs.err;
            EXPECT_TRUE(minisign_accepts(dir.path(), "plain.pub", "ps4.flat"));
        }
        if (c.status != 0) {
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
            // A refused passphrase or cost must stop the run before the first signature, not
            // halfway through the list.
            for (const std::string& file : kIndexFiles) EXPECT_FALSE(fs::exists(dir / (file + ".minisig")));
        }
    }
}

// --- What verify refuses ------------------------------------------------

struct VerifyCase {
    std::string name;
    // Changes the signed folder (signed by pkgindex-sign with key "k";
    // "other" is a second key pair, "m" a minisign -W key pair).
    std::function<void(const fs::path&)> change;
    // Different kinds of refusal have different exit statuses. In the table below, 1 goes with
    // content that does not match its signature, 3 with another key, 4 with the binding, 5 with
    // the digest file, 6 with age and 7 with files that cannot be used.
    int status;
    // Matched from the start of the line, straight after the program's name, so it has to name the
    // file that is reported first.
    std::string message;            // in pkgindex-sign's one line
    // Left empty where minisign has no opinion to compare, for example on the binding in the
    // trusted comment, which is this program's own convention.
    std::optional<std::string> minisign_file;  // the file minisign -V refuses, if its format can tell
    // Choosing "m.pub" has a second effect: the loop first signs the whole index again with m.sec,
    // so that `change` only has to replace the signature it is about.
    std::string public_key = "k.pub";
    std::vector<std::string> extra = {};
};

// Joins the lines with plain line feeds again, so everything but the chosen line keeps its
// content. An index past the last line throws and fails the test.
void replace_line(const fs::path& path, std::size_t index, const std::string& line) {
    auto lines = split_lines(read_file(path));
    lines.at(index) = line;
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    write_file(path, text);
}

TEST(SignVerify, Refusals) {
    // One time for the whole table. The lambdas copy it, so ages such as eight days back are
    // counted from the same moment as the signatures made in the loop.
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    const std::vector<VerifyCase> cases = {
        {"one byte of ps4.db changed",
         [](const fs::path& d) {
             // Flipping the lowest bit turns the "i" of "SQLite" into "h". ps4.hash no longer fits
             // either, but the status must be 1 and not 5: the signature is judged first.
             std::string db = read_file(d / "ps4.db");
             db[3] ^= 1;
             write_file(d / "ps4.db", db);
         },
         1, "ps4.db.minisig: the signature does not match ps4.db", "ps4.db"},
        {"ps4.flat changed",
         [](const fs::path& d) { write_file(d / "ps4.flat", "kodi\nevil\n"); },
         1, "ps4.flat.minisig: the signature does not match ps4.flat", "ps4.flat"},
        {"trusted comment edited",
         [](const fs::path& d) {
             const auto lines = split_lines(read_file(d / "ps4.flat.minisig"));
             std::string edited = lines[2];
             // Flipping the lowest bit of a digit gives another digit, "1" becoming "0", so the
             // comment keeps its form. Only the signature over the comment can tell, hence status
             // 1 and not 4.
             edited[std::strlen("trusted comment: timestamp:")] ^= 1;
             replace_line(d / "ps4.flat.minisig", 2, edited);
         },
         1, "ps4.flat.minisig: the trusted comment does not match its signature", "ps4.flat"},
        {"another key", [](const fs::path&) {}, 3, "ps4.db.minisig: signed with key", "ps4.db", "other.pub"},
        {"the signature of another file",
         [](const fs::path& d) { fs::copy_file(d / "ps4.hash.minisig", d / "ps4.flat.minisig", fs::copy_options::overwrite_existing); },
         1, "ps4.flat.minisig: the signature does not match ps4.flat", "ps4.flat"},
        {"a signature of another run's ps4.db beside this one",
         [](const fs::path& d) {
             // Another run with the same ps4.flat but another ps4.db,
             // whose ps4.flat.minisig is put beside this run's files.
             TempDir other;
             // ps4.flat has the same default content in both folders, so its signature from the
             // other run is good in itself.
             write_index(other.path(), "SQLite format 3\nrows of another run\n");
             // The same key signs both runs, which leaves the digest of ps4.db in the comment as
             // the only difference.
             fs::copy_file(d / "k.sec", other / "k.sec");
             ASSERT_EQ(sign_tool(other.path(), {"sign", "--secret-key", "k.sec"}).status, 0);
             fs::copy_file(other / "ps4.flat.minisig", d / "ps4.flat.minisig", fs::copy_options::overwrite_existing);
         },
         4, "ps4.flat.minisig: the trusted comment names another ps4.db", std::nullopt},
        {"ps4.hash does not match ps4.db, every file signed",
         [now](const fs::path& d) {
             // 128 zeros have the form of a digest but are not the one of ps4.db. All the files
             // are then signed, so each signature holds and only the comparison of the two files
             // can fail.
             write_file(d / "ps4.hash", std::string(128, '0'));
             minisign_sign(d, "m.sec", "ps4.hash", comment_for(d, "ps4.hash", now));
             for (const char* f : {"ps4.db", "ps4.flat"}) minisign_sign(d, "m.sec", f, comment_for(d, f, now));
         },
         5, "ps4.hash: is not the SHA-512 of ps4.db", std::nullopt, "m.pub"},
        {"trusted comment without the binding",
         [](const fs::path& d) { minisign_sign(d, "m.sec", "ps4.db", "timestamp:1765000000\tfile:ps4.db"); },
         4, "ps4.db.minisig: the trusted comment is not", std::nullopt, "m.pub"},
        {"trusted comment naming another file",
         [now](const fs::path& d) { minisign_sign(d, "m.sec", "ps4.flat", comment_for(d, "ps4.db", now)); },
         4, "ps4.flat.minisig: the trusted comment names the file", std::nullopt, "m.pub"},
        {"trusted comment with an upper-case digest",
         [now](const fs::path& d) {
             // The digest is the last 128 characters of the comment. Its value stays the same in
             // capitals, but the form allows lower case only.
             std::string comment = comment_for(d, "ps4.db", now);
             std::transform(comment.end() - 128, comment.end(), comment.end() - 128, ::toupper);
             minisign_sign(d, "m.sec", "ps4.db", comment);
         },
         4, "ps4.db.minisig: the trusted comment is not", std::nullopt, "m.pub"},
        {"signed longer ago than --max-age",
         [now](const fs::path& d) { minisign_sign(d, "m.sec", "ps4.db", comment_for(d, "ps4.db", now - 8 * 86400)); },
         6, "ps4.db.minisig: signed at", std::nullopt, "m.pub", {"--max-age", "7"}},
        {"signed in the future",
         [now](const fs::path& d) { minisign_sign(d, "m.sec", "ps4.db", comment_for(d, "ps4.db", now + 86400)); },
         6, "ps4.db.minisig: signed in the future", std::nullopt, "m.pub", {"--max-age", "7"}},
        {"truncated signature file",
         [](const fs::path& d) { write_file(d / "ps4.db.minisig", read_file(d / "ps4.db.minisig").substr(0, 100)); },
         7, "ps4.db.minisig: not a signature file", "ps4.db"},
        {"signature line cut short",
         [](const fs::path& d) {
             const auto lines = split_lines(read_file(d / "ps4.db.minisig"));
             // 60 characters are still whole base64 groups, but they decode to 45 bytes where a
             // signature record has 74.
             replace_line(d / "ps4.db.minisig", 1, lines[1].substr(0, 60));
         },
         7, "ps4.db.minisig: not a signature file: the signature is not the base64", "ps4.db"},
        {"garbage signature file",
         [](const fs::path& d) {
             std::string garbage(300, '\0');
             // 37 is odd, so the values run through all 256 bytes within the 300, line feeds and
             // NULs included. The content is the same on each run, so a failure can be repeated.
             for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
             write_file(d / "ps4.db.minisig", garbage);
         },
         7, "ps4.db.minisig: not a signature file", "ps4.db"},
        {"huge signature file",
         [](const fs::path& d) {
             const auto lines = split_lines(read_file(d / "ps4.db.minisig"));
             // The three other lines are genuine, which leaves the eight mebibytes of comment as
             // the only reason to refuse.
             write_file(d / "ps4.db.minisig", "untrusted comment: " + std::string(8 << 20, 'A') + "\n" + lines[1] +
                                                  "\n" + lines[2] + "\n" + lines[3] + "\n");
         },
         7, "ps4.db.minisig: not a signature file: the untrusted comment is too long", "ps4.db"},
        {"missing signature file", [](const fs::path& d) { fs::remove(d / "ps4.hash.minisig"); }, 7,
         "ps4.hash.minisig: os error 2", "ps4.hash"},
        {"verified in another folder than the index's", [](const fs::path& d) { fs::remove(d / "ps4.db"); }, 7,
         "ps4.db: is not in this folder; run pkgindex-sign verify in the folder that holds ps4.db", std::nullopt},
        {"signature file is a link",
         [](const fs::path& d) {
             // The link leads to the genuine signature, so the refusal is about the link and not
             // about what it points to.
             fs::rename(d / "ps4.db.minisig", d / "elsewhere.minisig");
             fs::create_symlink("elsewhere.minisig", d / "ps4.db.minisig");
         },
         7, "ps4.db.minisig: is a symbolic link", std::nullopt},
        {"signature file is a FIFO",
         [](const fs::path& d) {
             fs::remove(d / "ps4.db.minisig");
             // Nobody ever writes to this FIFO. A program that simply opened it for reading would
             // wait until the time limit, which the timed_out check in the loop reports.
             ASSERT_EQ(::mkfifo((d / "ps4.db.minisig").c_str(), 0644), 0);
         },
         7, "ps4.db.minisig: is not a regular file: a FIFO", std::nullopt},
        {"signature file is a folder",
         [](const fs::path& d) {
             fs::remove(d / "ps4.db.minisig");
             fs::create_directory(d / "ps4.db.minisig");
         },
         7, "ps4.db.minisig: is a folder", std::nullopt},
        {"ps4.db is a FIFO",
         [](const fs::path& d) {
             // The same for the data file: it has to be looked at before it is opened for hashing.
             fs::remove(d / "ps4.db");
             ASSERT_EQ(::mkfifo((d / "ps4.db").c_str(), 0644), 0);
         },
         7, "ps4.db: is not a regular file: a FIFO", std::nullopt},
        {"public key file is garbage", [](const fs::path& d) { write_file(d / "k.pub", "not a key\n"); }, 7,
         "k.pub: not a public key file", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_index(dir.path());
        // Three pairs in each folder: k signs the index, other never signs anything, and m is for
        // signatures whose trusted comment the test writes itself, which only minisign can do
        // here.
        generate_unencrypted(dir.path(), "k");
        generate_unencrypted(dir.path(), "other");
        minisign_generate_unencrypted(dir.path(), "m");
        ASSERT_EQ(sign_tool(dir.path(), {"sign", "--secret-key", "k.sec"}).status, 0);
        // minisign overwrites the signatures made with k just above, so the starting point is
        // again an index that verifies.
        if (c.public_key == "m.pub") {
            for (const std::string& file : kIndexFiles) {
                minisign_sign(dir.path(), "m.sec", file, comment_for(dir.path(), file, now));
            }
        }
        // The change comes last, on a folder that would verify, so the expected refusal can only
        // come from it.
        c.change(dir.path());
        std::vector<std::string> args = {"verify", "--public-key", c.public_key};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult run = sign_tool(dir.path(), args);
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status) << run.err;
        // Files verified before the bad one must not be reported as good on standard output: a
        // reader of that output alone sees nothing.
        EXPECT_EQ(run.out, "");
        const auto lines = split_lines(run.err);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().find("pkgindex-sign: " + c.message), 0u) << run.err;
        // Where minisign can tell, it has to refuse the same file with the same key, so the two
        // never disagree in the lenient direction.
        if (c.minisign_file) { EXPECT_FALSE(minisign_accepts(dir.path(), c.public_key, *c.minisign_file)); }
    }
}

// --- What sign and generate refuse -------------------------------------

struct SignCase {
    std::string name;
    // Runs on a folder with an unsigned index and an unencrypted key k, just before sign is
    // started.
    std::function<void(const fs::path&)> change;
    int status;
    // Expected right after the program's name on a single line. It names the file at fault, or the
    // missing key.
    std::string message;
    // Most cases sign with k.sec. Only the case about a missing key gives its own arguments.
    std::vector<std::string> args = {"sign", "--secret-key", "k.sec"};
};

TEST(SignRefusals, NothingIsSignedOrOverwritten) {
    const std::vector<SignCase> cases = {
        {"ps4.hash does not match ps4.db", [](const fs::path& d) { write_file(d / "ps4.hash", std::string(128, 'a')); },
         5, "ps4.hash: is not the SHA-512 of ps4.db"},
        {"ps4.hash with a line end", [](const fs::path& d) { write_file(d / "ps4.hash", read_file(d / "ps4.hash") + "\n"); },
         5, "ps4.hash: is not the SHA-512 of ps4.db"},
        {"ps4.db missing: signed before building, or in another folder",
         [](const fs::path& d) { fs::remove(d / "ps4.db"); }, 7,
         "ps4.db: is not in this folder; run pkgindex first, then pkgindex-sign in the repository folder where it "
         "wrote ps4.db"},
        {"ps4.db is a link",
         [](const fs::path& d) {
             // The real database sits next to the link with the right content, so nothing but the
             // link can be the reason.
             fs::rename(d / "ps4.db", d / "real.db");
             fs::create_symlink("real.db", d / "ps4.db");
         },
         7, "ps4.db: is a symbolic link"},
        {"ps4.flat is a FIFO",
         [](const fs::path& d) {
             fs::remove(d / "ps4.flat");
             ASSERT_EQ(::mkfifo((d / "ps4.flat").c_str(), 0644), 0);
         },
         7, "ps4.flat: is not a regular file: a FIFO"},
        {"ps4.db is a folder",
         [](const fs::path& d) {
             fs::remove(d / "ps4.db");
             fs::create_directory(d / "ps4.db");
         },
         7, "ps4.db: is a folder"},
        {"signature output is a link",
         [](const fs::path& d) {
             // The file behind the link is given known content, and the loop checks at the end
             // that signing did not write through the link.
             write_file(d / "target", "untouched");
             fs::create_symlink("target", d / "ps4.hash.minisig");
         },
         7, "ps4.hash.minisig is a symbolic link"},
        {"signature output is a FIFO",
         [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "ps4.flat.minisig").c_str(), 0644), 0); }, 7,
         "ps4.flat.minisig is not a regular file: a FIFO"},
        {"signature output is a folder", [](const fs::path& d) { fs::create_directory(d / "ps4.flat.minisig"); }, 7,
         "ps4.flat.minisig is a folder; remove it"},
        {"a public key given as the secret key, readable by all",
         [](const fs::path& d) {
             fs::copy_file(d / "k.pub", d / "k.sec", fs::copy_options::overwrite_existing);
             // Mode 0644 would earn a warning on a secret key. The single line expected here shows
             // that the mix-up is reported without it.
             fs::permissions(d / "k.sec", fs::perms(0644));
         },
         8, "k.sec: is a public key file; sign needs the secret key"},
        {"secret key is a link",
         [](const fs::path& d) {
             fs::rename(d / "k.sec", d / "real.sec");
             fs::create_symlink("real.sec", d / "k.sec");
         },
         7, "k.sec: is a symbolic link"},
        {"secret key file too large",
         [](const fs::path& d) { write_secret(d / "k.sec", std::string(1 << 20, 'k')); }, 7,
         "k.sec: is larger than 4096 bytes"},
        {"secret key is garbage", [](const fs::path& d) { write_secret(d / "k.sec", "untrusted comment: x\nAAAA\n"); }, 8,
         "k.sec: not a secret key file"},
        {"secret key damaged",
         [](const fs::path& d) {
             auto raw = decode_key(read_file(d / "k.sec"));
             // Offset 70 lies inside the secret key, which runs from 62 to 125. The record keeps
             // its length and marks, so the damage has to be found by looking at the content.
             raw[70] ^= 1;
             write_secret(d / "k.sec", encode_key(raw, "damaged"));
         },
         8, "k.sec: the secret key is damaged"},
        {"encrypted key without a terminal or descriptor",
         [](const fs::path& d) {
             // Standard input is /dev/null and there is no terminal or descriptor, so the program
             // has to give up instead of waiting for a passphrase.
             write_secret(d / "k.sec", encrypt_key(read_file(d / "k.sec"), "pw", kCheapOps, kCheapMem));
         },
         8, "cannot read the passphrase"},
        {"no secret key at all", [](const fs::path&) {}, 2, "no secret key", {"sign"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_index(dir.path());
        generate_unencrypted(dir.path(), "k");
        c.change(dir.path());
        // setsid: no controlling terminal, as in CI.
        std::string script = "exec setsid -w \"$SIGN\"";
        // Each argument goes between single quotes, so none of those in the table may contain one.
        for (const auto& a : c.args) script += " '" + a + "'";
        const RunResult run = shell(dir.path(), script + " </dev/null");
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.err.find("pkgindex-sign: " + c.message), 0u) << run.err;
        for (const std::string& file : kIndexFiles) {
            const fs::path sig = dir / (file + ".minisig");
            // Looks at the entry itself and not at what a link leads to. The obstacles a case put
            // there may remain, but no signature may have been written as a regular file.
            EXPECT_TRUE(!fs::exists(fs::symlink_status(sig)) || !fs::is_regular_file(fs::symlink_status(sig))) << sig;
        }
        if (fs::exists(dir / "target")) { EXPECT_EQ(read_file(dir / "target"), "untouched"); }
    }
}

TEST(SignRefusals, GenerateNeverOverwritesAKey) {
    // Each entry gives the file expected in the message and how it gets in the way: as a file, as
    // a link to nothing or as a FIFO. Either half of the pair is enough to stop generate.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
        {"k.sec", [](const fs::path& d) { write_file(d / "k.sec", "precious"); }},
        {"k.pub", [](const fs::path& d) { write_file(d / "k.pub", "precious"); }},
        {"k.sec", [](const fs::path& d) { fs::create_symlink("nowhere", d / "k.sec"); }},
        {"k.pub", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "k.pub").c_str(), 0644), 0); }},
    };
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        TempDir dir;
        make(dir.path());
        const RunResult run =
            sign_tool(dir.path(), {"generate", "--public-key", "k.pub", "--secret-key", "k.sec", "--unencrypted"});
        EXPECT_EQ(run.status, 7) << run.err;
        // The whole output is compared, so no second message and no mention of the other file may
        // appear.
        EXPECT_EQ(run.err, "pkgindex-sign: " + name + ": already exists; pkgindex-sign never overwrites a key file\n");
        for (const char* f : {"k.sec", "k.pub"}) {
            const auto st = fs::symlink_status(dir / f);
            // Covers both halves: the file in the way keeps its content, and a new other half
            // would fail here because it does not read "precious". FIFOs and links are passed over
            // without being opened.
            if (fs::is_regular_file(st)) { EXPECT_EQ(read_file(dir / f), "precious"); }
        }
        // The link points to a name that does not exist. Creating the key through it would have
        // made that file.
        EXPECT_FALSE(fs::exists(dir / "nowhere"));
    }
    // A key made here: its secret file is its owner's alone.
    TempDir dir;
    generate_unencrypted(dir.path(), "k");
    // Compared for equality, so both a missing owner right and any right for group or others fail.
    EXPECT_EQ(fs::status(dir / "k.sec").permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

// As ssh does, a secret key that others may read is warned about (and
// still used).
TEST(SignRefusals, WarnsWhenOthersCanReadTheSecretKey) {
    TempDir dir;
    write_index(dir.path());
    generate_unencrypted(dir.path(), "k");
    // Adds one right to the owner-only mode generate sets: 0600 becomes the 0640 quoted in the
    // message.
    fs::permissions(dir / "k.sec", fs::perms::group_read, fs::perm_options::add);
    const RunResult run = sign_tool(dir.path(), {"sign", "--secret-key", "k.sec"});
    // The warning does not change the exit status, so scripts that only look at it go on as
    // before.
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err,
              "pkgindex-sign: k.sec: warning: the secret key can be read by group or others (mode 0640); it should be "
              "readable by its owner alone: chmod 600 k.sec\n");
}

TEST(SignRefusals, CommandLines) {
    // Apart from unknown words and missing values, the list holds combinations that contradict
    // each other, such as one file for both keys or --unencrypted with a passphrase, and options
    // that belong to another command.
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"publish"},
        {"sign", "--key", "k"},
        {"sign", "extra"},
        {"generate", "--public-key", "p"},
        {"generate", "--secret-key", "s", "--public-key", "s"},
        {"generate", "--public-key", "p", "--secret-key", "s", "--unencrypted", "--passphrase-fd", "0"},
        {"verify"},
        {"verify", "--public-key", "p", "--max-age", "-1"},
        {"verify", "--public-key", "p", "--max-age", "7d"},
        {"verify", "--public-key", "p", "--max-age"},
        {"verify", "--public-key", "p", "--secret-key", "s"},
        {"sign", "--public-key", "p"},
        {"sign", "--passphrase-fd", "x"},
        {"verify", "--public-key", "p", "--state"},
        {"verify", "--public-key", "p", "--state="},
        {"sign", "--state", "seen"},
        {"generate", "--public-key", "p", "--secret-key", "s", "--state", "seen"},
    };
    TempDir dir;
    for (const auto& args : usage_errors) {
        const RunResult run = sign_tool(dir.path(), args);
        // Status 2 is kept for the command line. None of the files named in the table exist, so
        // these errors must be found before any file is looked for, which would give another
        // status.
        EXPECT_EQ(run.status, 2) << (args.empty() ? "" : args.back());
        EXPECT_TRUE(run.err.starts_with("pkgindex-sign: ")) << run.err;
        EXPECT_TRUE(run.err.ends_with(" (see pkgindex-sign --help)\n")) << run.err;
        EXPECT_EQ(split_lines(run.err).size(), 1u) << run.err;
        EXPECT_EQ(run.out, "");
    }
    // Two of the refused lines ask for a complete key pair, so an empty folder shows that they
    // were turned down before writing.
    EXPECT_TRUE(fs::is_empty(dir.path()));
    const RunResult help = sign_tool(dir.path(), {"--help"});
    // Asking for help is a success and goes to standard output, unlike the usage errors above.
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Exit status:"), std::string::npos);
    const RunResult version = sign_tool(dir.path(), {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_TRUE(version.out.starts_with("pkgindex-sign ")) << version.out;
}

// Every output is checked before the key is read. The key file here is a
// folder, which reading it would name: the refusal names the output
// instead, and the signatures already there are left as they were.
TEST(SignRefusals, EveryOutputIsCheckedBeforeTheKey) {
    struct Obstacle {
        std::string name;
        std::function<void(const fs::path&)> make;
        // Begins with the name of the blocked signature file. The loop cuts that name out of the
        // text, so it must be the first word.
        std::string message;
    };
    const std::vector<Obstacle> obstacles = {
        {"ps4.flat.minisig a folder", [](const fs::path& d) { fs::create_directory(d / "ps4.flat.minisig"); },
         "ps4.flat.minisig is a folder"},
        {"ps4.flat.minisig a hard link to ps4.flat",
         [](const fs::path& d) { fs::create_hard_link(d / "ps4.flat", d / "ps4.flat.minisig"); },
         "ps4.flat.minisig is the same file as"},
        {"ps4.db.minisig a FIFO", [](const fs::path& d) { ASSERT_EQ(::mkfifo((d / "ps4.db.minisig").c_str(), 0644), 0); },
         "ps4.db.minisig is not a regular file: a FIFO"},
        {"ps4.hash.minisig a link", [](const fs::path& d) { fs::create_symlink("ps4.db.minisig", d / "ps4.hash.minisig"); },
         "ps4.hash.minisig is a symbolic link"},
    };
    for (const auto& obstacle : obstacles) {
        SCOPED_TRACE(obstacle.name);
        TempDir dir;
        write_index(dir.path());
        generate_unencrypted(dir.path(), "k");
        // A first, complete run, so that there are good signatures that the refused run could
        // spoil.
        ASSERT_EQ(sign_tool(dir.path(), {"sign", "--secret-key", "k.sec"}).status, 0);
        // For example "ps4.flat.minisig is a folder" gives "ps4.flat.minisig". That file is
        // removed next to make room for the obstacle.
        const std::string blocked = obstacle.message.substr(0, obstacle.message.find(' '));
        fs::remove(dir / blocked);
        obstacle.make(dir.path());
        std::map<std::string, std::string> before;
        for (const std::string& file : kIndexFiles) {
            const fs::path sig = dir / (file + ".minisig");
            // The hard link counts as a regular file and is remembered too. Its text is that of
            // ps4.flat, so writing through it would show below.
            if (fs::is_regular_file(fs::symlink_status(sig))) before[file] = read_file(sig);
        }
        // A folder in place of the key makes any attempt to read it fail, so the order of the
        // checks can be seen from the message.
        fs::remove(dir / "k.sec");
        fs::create_directory(dir / "k.sec");
        const RunResult run = sign_tool(dir.path(), {"sign", "--secret-key", "k.sec"});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, 7) << run.err;
        ASSERT_EQ(split_lines(run.err).size(), 1u) << run.err;
        EXPECT_TRUE(run.err.starts_with("pkgindex-sign: " + obstacle.message)) << run.err;
        EXPECT_EQ(run.out, "");
        for (const auto& [file, text] : before) EXPECT_EQ(read_file(dir / (file + ".minisig")), text) << file;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            // A name starting with a dot would be a temporary file left behind by a run that had
            // already begun to write.
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }
}

// Messages that say what to do: a mistyped base64 key is no missing file,
// and -h is --help.
TEST(SignRefusals, MessagesSayWhatToDo) {
    TempDir dir;
    write_index(dir.path());
    generate_unencrypted(dir.path(), "k");
    ASSERT_EQ(sign_tool(dir.path(), {"sign", "--secret-key", "k.sec"}).status, 0);
    std::string mistyped = split_lines(read_file(dir / "k.pub")).at(1);
    // A public key is 42 bytes, which is 56 characters of base64. With one gone, 55 are left, and
    // they no longer decode.
    mistyped.erase(20, 1);
    const RunResult typo = sign_tool(dir.path(), {"verify", "--public-key", mistyped});
    EXPECT_EQ(typo.status, 7);
    // The text given is repeated in full, and the message covers both readings of the argument,
    // since the program cannot know whether a name or a key was meant.
    EXPECT_EQ(typo.err, "pkgindex-sign: " + mistyped +
                            ": is neither a file nor a valid public key (not a public key: the key is not the base64 "
                            "of 42 bytes); copy the key's base64 line again, or give its file\n");
    // A name that is no key at all stays a missing file.
    const RunResult missing = sign_tool(dir.path(), {"verify", "--public-key", "keys/site.pub"});
    EXPECT_EQ(missing.status, 7);
    EXPECT_TRUE(missing.err.starts_with("pkgindex-sign: keys/site.pub: os error 2")) << missing.err;

    const RunResult help = sign_tool(dir.path(), {"--help"});
    // -h has to work alone and after a command, where verify would otherwise complain about its
    // missing key.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"-h"}, {"verify", "-h"}}) {
        const RunResult short_help = sign_tool(dir.path(), args);
        EXPECT_EQ(short_help.status, 0) << short_help.err;
        EXPECT_EQ(short_help.out, help.out);
    }
}

// --- verify --state: never an index older than one seen before --------

std::string utc(std::int64_t seconds) {
    // Gives the form the program uses in its messages, always in UTC: 0 becomes
    // 1970-01-01T00:00:00Z. The 20 characters fit the buffer, and strftime returns their number.
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts));
}

// The exact content of a state file, line feed included. The tests use it both to prepare one and
// to check what verify wrote.
std::string state_line(std::int64_t timestamp, const std::string& digest) {
    return "timestamp:" + std::to_string(timestamp) + "\tps4.db-sha512:" + digest + "\n";
}

struct StateCase {
    std::string name;
    // Puts the state file "seen" in place, given the signing time and the
    // digest of this ps4.db.
    std::function<void(const fs::path&, std::int64_t, const std::string&)> prepare;
    int status;
    std::vector<std::string> message;  // pieces of the one line; none when accepted
    bool recorded;                     // "seen" holds this index afterwards; else it is unchanged
};

TEST(SignVerify, StateRefusesAnOlderIndex) {
    // Has the form of a digest but differs from that of the ps4.db under test, so it stands for
    // some other index.
    const std::string other(128, 'a');
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // Lies a little in the past, so that the signatures are not from the future and a time such as
    // an hour earlier is still easy to tell apart.
    const std::int64_t signed_at = now - 1000;
    const std::vector<StateCase> cases = {
        {"first use: no state file", [](const fs::path&, std::int64_t, const std::string&) {}, 0, {}, true},
        {"a newer index", [&](const fs::path& d, std::int64_t t, const std::string&) {
             // The recorded index is an hour older and has another digest. Verify accepts the
             // newer one and must replace the record with it.
             write_file(d / "seen", state_line(t - 3600, other));
         }, 0, {}, true},
        {"the same index again", [](const fs::path& d, std::int64_t t, const std::string& digest) {
             // The same time is accepted only together with the same digest. The case of the same
             // second with another digest is refused further down.
             write_file(d / "seen", state_line(t, digest));
         }, 0, {}, true},
        {"an older index", [&](const fs::path& d, std::int64_t t, const std::string&) {
             // The record is a day newer than the signatures. These are genuine, so nothing but
             // the record can reveal that the index is old.
             write_file(d / "seen", state_line(t + 86400, other));
         }, 6, {"ps4.db.minisig: signed at " + utc(signed_at) + ", older than the newest index accepted before (signed at " +
                    utc(signed_at + 86400) + ", recorded in seen)", "serving an old index"}, false},
        {"another index of the same second", [&](const fs::path& d, std::int64_t t, const std::string&) {
             write_file(d / "seen", state_line(t, other));
         }, 6, {"ps4.db.minisig: signed at " + utc(signed_at) + ", the time of the newest index accepted before",
                "but with another ps4.db"}, false},
        {"a state file of another form", [](const fs::path& d, std::int64_t, const std::string&) {
             write_file(d / "seen", "newest: yesterday\n");
         }, 7, {"seen: is not a state file of pkgindex-sign verify", "it is left as it is"}, false},
        {"a state file with CRLF", [](const fs::path& d, std::int64_t t, const std::string& digest) {
             std::string line = state_line(t, digest);
             // insert changes the line in place and returns it, with the CR just before the final
             // LF.
             write_file(d / "seen", line.insert(line.size() - 1, "\r"));
         }, 7, {"seen: is not a state file"}, false},
        {"a state file without its line end", [](const fs::path& d, std::int64_t t, const std::string& digest) {
             std::string line = state_line(t, digest);
             // Everything but the last byte is right. The file is refused all the same and not
             // repaired, as the form is exact.
             write_file(d / "seen", line.substr(0, line.size() - 1));
         }, 7, {"seen: is not a state file"}, false},
        {"a state file that is a folder", [](const fs::path& d, std::int64_t, const std::string&) {
             fs::create_directory(d / "seen");
         }, 7, {"seen: is a folder"}, false},
        {"a state file that is a link", [&](const fs::path& d, std::int64_t t, const std::string&) {
             // What the link leads to would be accepted as a record, since it is an hour older.
             // The refusal is about the link, and the file behind it must stay unchanged.
             write_file(d / "elsewhere", state_line(t - 3600, other));
             fs::create_symlink("elsewhere", d / "seen");
         }, 7, {"seen is a symbolic link"}, false},
        {"the index does not verify: nothing recorded", [](const fs::path& d, std::int64_t, const std::string&) {
             // There is no state file in this case, and the check after the run expects that there
             // still is none.
             write_file(d / "ps4.flat", "kodi\nevil\n");
         }, 1, {"ps4.flat.minisig: the signature does not match ps4.flat"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_index(dir.path());
        minisign_generate_unencrypted(dir.path(), "m");
        // Signed by minisign because only there can the test choose the time: pkgindex-sign takes
        // it from the clock.
        for (const std::string& file : kIndexFiles) minisign_sign(dir.path(), "m.sec", file, comment_for(dir.path(), file, signed_at));
        const std::string digest = sha512_hex_of_file(dir / "ps4.db");
        c.prepare(dir.path(), signed_at, digest);
        // The kind is taken before the run and without following a link, so that the comparison
        // afterwards is about the entry itself.
        const auto kind = fs::symlink_status(dir / "seen");
        const std::string before = fs::is_regular_file(kind) ? read_file(dir / "seen") : "";
        const std::string elsewhere = fs::exists(dir / "elsewhere") ? read_file(dir / "elsewhere") : "";
        const RunResult run = sign_tool(dir.path(), {"verify", "--public-key", "m.pub", "--state", "seen"});
        EXPECT_FALSE(run.timed_out);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(split_lines(run.out).size(), 3u) << run.out;
        } else {
            // All three files verify in most of these cases, but a refusal by the state file must
            // still leave standard output empty.
            EXPECT_EQ(run.out, "");
            ASSERT_EQ(split_lines(run.err).size(), 1u) << run.err;
            for (const std::string& piece : c.message) EXPECT_NE(run.err.find(piece), std::string::npos) << run.err;
        }
        // Three outcomes: an accepted index is recorded exactly, a refused one leaves a regular
        // file byte for byte, and in the remaining cases the entry keeps its kind. A missing file
        // counts as a kind too and has to stay missing.
        if (c.recorded) {
            EXPECT_EQ(read_file(dir / "seen"), state_line(signed_at, digest));
        } else if (fs::is_regular_file(kind)) {
            EXPECT_EQ(read_file(dir / "seen"), before);
        } else {
            EXPECT_EQ(fs::symlink_status(dir / "seen").type(), kind.type());
        }
        if (!elsewhere.empty()) { EXPECT_EQ(read_file(dir / "elsewhere"), elsewhere); }
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
        }
    }
}

// --- The signature file's layout: both verifiers give one verdict ------

struct Layout {
    std::string name;
    // The signature file made of the four lines minisign wrote.
    std::function<std::string(const std::string& u, const std::string& s, const std::string& t, const std::string& g)>
        make;
    bool minisign_accepts;  // what minisign -V answers, found by trying it
};

// The end goes after every line including the last: nl({"a", "b"}) is "a\nb\n". A layout without a
// final line end adds its last line outside the call.
std::string nl(std::initializer_list<std::string> lines, const std::string& end = "\n") {
    std::string text;
    for (const std::string& line : lines) text += line + end;
    return text;
}

// The base64 line with the bits its padding leaves over set: another
// spelling of the same bytes.
std::string padding_bits_set(const std::string& line) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string changed = line;
    // The last character before the padding carries unused low bits: two of them for the 74 bytes
    // of a signature line, four for the 64 of a comment signature. The line must have padding, or
    // there is no such place.
    const std::size_t at = changed.find('=') - 1;
    // XOR with 1 moves to the neighbouring character, "A" to "B" for instance. Only an unused bit
    // changes, so the decoded bytes stay the same.
    changed[at] = alphabet[alphabet.find(changed[at]) ^ 1];
    return changed;
}

TEST(SignVerify, EverySignatureLayoutAsMinisignReadsIt) {
    using L = const std::string&;
    // The prefix is 19 bytes long, which explains the limits tried below: 19 + 1003 and a line
    // feed make 1023 bytes and pass, one more is refused. With CRLF the same total is reached at
    // 1002.
    const std::string U = "untrusted comment: ";
    // A string of one NUL byte has to be built with its length, since adding the literal "\0"
    // would add nothing.
    const std::string nul(1, '\0');
    // u, s, t and g are the untrusted comment, the signature, the trusted comment and the
    // signature over that comment. A lambda leaves out the name of a line it replaces.
    const std::vector<Layout> layouts = {
        {"as written", [](L u, L s, L t, L g) { return nl({u, s, t, g}); }, true},
        {"no line end at the end", [](L u, L s, L t, L g) { return nl({u, s, t}) + g; }, true},
        {"CRLF", [](L u, L s, L t, L g) { return nl({u, s, t, g}, "\r\n"); }, true},
        {"CRLF, none at the end", [](L u, L s, L t, L g) { return nl({u, s, t}, "\r\n") + g; }, true},
        {"a fifth line", [](L u, L s, L t, L g) { return nl({u, s, t, g, "more"}); }, true},
        {"an empty fifth line", [](L u, L s, L t, L g) { return nl({u, s, t, g, ""}); }, true},
        {"much after the fourth line", [](L u, L s, L t, L g) { return nl({u, s, t, g}) + std::string(20000, 'x'); }, true},
        {"an empty line before the signature", [](L u, L s, L t, L g) { return nl({u, "", s, t, g}); }, false},
        {"an empty untrusted comment", [&](L, L s, L t, L g) { return nl({U, s, t, g}); }, true},
        {"untrusted comment of 1003 bytes", [&](L, L s, L t, L g) { return nl({U + std::string(1003, 'c'), s, t, g}); }, true},
        {"untrusted comment of 1004 bytes", [&](L, L s, L t, L g) { return nl({U + std::string(1004, 'c'), s, t, g}); }, false},
        {"untrusted comment of 1024 bytes", [&](L, L s, L t, L g) { return nl({U + std::string(1024, 'c'), s, t, g}); }, false},
        {"untrusted comment of 1002 bytes and CRLF",
         [&](L, L s, L t, L g) { return U + std::string(1002, 'c') + "\r\n" + nl({s, t, g}); }, true},
        {"untrusted comment of 1003 bytes and CRLF",
         [&](L, L s, L t, L g) { return U + std::string(1003, 'c') + "\r\n" + nl({s, t, g}); }, false},
        {"untrusted comment holding a NUL", [&](L, L s, L t, L g) { return nl({U + "a" + nul + "b", s, t, g}); }, false},
        {"untrusted comment holding a CR", [&](L, L s, L t, L g) { return nl({U + "a\rb", s, t, g}); }, true},
        {"\"untrusted comment:\" without its space", [](L, L s, L t, L g) { return nl({"untrusted comment:", s, t, g}); }, false},
        {"\"Untrusted comment: \"", [](L u, L s, L t, L g) { return nl({"U" + u.substr(1), s, t, g}); }, false},
        {"signature with a space after", [](L u, L s, L t, L g) { return nl({u, s + " ", t, g}); }, false},
        {"signature with a space before", [](L u, L s, L t, L g) { return nl({u, " " + s, t, g}); }, false},
        {"signature with a tab after", [](L u, L s, L t, L g) { return nl({u, s + "\t", t, g}); }, false},
        {"signature with a space inside", [](L u, L s, L t, L g) { return nl({u, s.substr(0, 20) + " " + s.substr(20), t, g}); }, false},
        {"signature without its padding", [](L u, L s, L t, L g) { return nl({u, s.substr(0, s.find('=')), t, g}); }, false},
        {"signature with more base64 after", [](L u, L s, L t, L g) { return nl({u, s + "AAAA", t, g}); }, false},
        {"signature with its padding bits set", [](L u, L s, L t, L g) { return nl({u, padding_bits_set(s), t, g}); }, true},
        {"signature with \"=\" inside", [](L u, L s, L t, L g) { return nl({u, s.substr(0, 40) + "=" + s.substr(41), t, g}); }, false},
        {"signature with CR CR LF", [](L u, L s, L t, L g) { return nl({u, s + "\r\r", t, g}); }, false},
        {"signature with CR LF alone", [](L u, L s, L t, L g) { return nl({u, s + "\r", t, g}); }, true},
        {"trusted comment with a CR and more", [](L u, L s, L t, L g) { return nl({u, s, t + "\rmore", g}); }, true},
        {"trusted comment with CR CR LF", [](L u, L s, L t, L g) { return nl({u, s, t + "\r\r", g}); }, true},
        {"trusted comment with a space after", [](L u, L s, L t, L g) { return nl({u, s, t + " ", g}); }, false},
        {"trusted comment with a NUL and more", [&](L u, L s, L t, L g) { return nl({u, s, t + nul + "more", g}); }, false},
        {"\"trusted comment:\" without its space",
         [](L u, L s, L t, L g) { return nl({u, s, "trusted comment:" + t.substr(17), g}); }, false},
        {"no comment signature", [](L u, L s, L t, L) { return nl({u, s, t}); }, false},
        {"no comment signature nor line end", [](L u, L s, L t, L) { return nl({u, s}) + t; }, false},
        {"an empty fourth line", [](L u, L s, L t, L g) { return nl({u, s, t, "", g}); }, false},
        {"comment signature with a space after", [](L u, L s, L t, L g) { return nl({u, s, t, g + " "}); }, false},
        {"comment signature with a space before", [](L u, L s, L t, L g) { return nl({u, s, t, " " + g}); }, false},
        {"comment signature with more after", [](L u, L s, L t, L g) { return nl({u, s, t, g + "xyz"}); }, false},
        {"comment signature without its padding",
         [](L u, L s, L t, L g) { return nl({u, s, t, g.substr(0, g.find('='))}); }, false},
        {"comment signature with its padding bits set",
         [](L u, L s, L t, L g) { return nl({u, s, t, padding_bits_set(g)}); }, true},
        {"comment signature with one \"=\" too few", [](L u, L s, L t, L g) { return nl({u, s, t, g.substr(0, g.size() - 1)}); }, false},
        {"comment signature with one \"=\" too many", [](L u, L s, L t, L g) { return nl({u, s, t, g + "="}); }, false},
        {"comment signature with a CR and more", [](L u, L s, L t, L g) { return nl({u, s, t, g + "\rmore"}); }, true},
        {"comment signature with a NUL and more", [&](L u, L s, L t, L g) { return nl({u, s, t, g + nul + "more"}); }, true},
        {"comment signature with a CR, no LF", [](L u, L s, L t, L g) { return nl({u, s, t}) + g + "\r"; }, true},
    };
    TempDir dir;
    write_index(dir.path());
    minisign_generate_unencrypted(dir.path(), "m");
    const auto now = static_cast<std::int64_t>(std::time(nullptr));
    // The index is signed once. Only ps4.db.minisig changes from here on, so the verdict on the
    // folder is the verdict on that file.
    for (const std::string& file : kIndexFiles) minisign_sign(dir.path(), "m.sec", file, comment_for(dir.path(), file, now));
    const auto lines = split_lines(read_file(dir / "ps4.db.minisig"));
    ASSERT_EQ(lines.size(), 4u);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // Every layout is made from the same genuine lines and overwrites the one before, so the
        // cases do not build on each other.
        write_file(dir / "ps4.db.minisig", layout.make(lines[0], lines[1], lines[2], lines[3]));
        const bool theirs = minisign_accepts(dir.path(), "m.pub", "ps4.db");
        // Checks the table against the installed minisign, so a change in its behaviour shows up
        // here and is not taken for a fault of pkgindex-sign.
        EXPECT_EQ(theirs, layout.minisign_accepts);
        const RunResult ours = sign_tool(dir.path(), {"verify", "--public-key", "m.pub"});
        // The comparison is with what minisign just answered, not with the table. Only accept or
        // refuse has to agree, as the exit statuses of the two differ.
        EXPECT_EQ(ours.status == 0, theirs) << ours.err;
        if (ours.status != 0) { EXPECT_EQ(split_lines(ours.err).size(), 1u) << ours.err; }
    }

    // The one difference: the legacy form, a signature of the whole file,
    // which minisign -V takes and minisign -V -H does not.
    write_file(dir / "comment.txt", comment_for(dir.path(), "ps4.db", now));
    // -l asks for the legacy form. The trusted comment has the right binding, so the form of the
    // signature is the only thing left to object to.
    ASSERT_EQ(shell(dir.path(), "minisign -S -l -s m.sec -m ps4.db -t \"$(cat comment.txt)\" </dev/null").status, 0);
    EXPECT_TRUE(minisign_accepts(dir.path(), "m.pub", "ps4.db"));
    EXPECT_NE(shell(dir.path(), "minisign -V -H -q -p m.pub -m ps4.db").status, 0);
    const RunResult legacy = sign_tool(dir.path(), {"verify", "--public-key", "m.pub"});
    // Status 7, as for a file that is no signature file, and not 1: the signature is not tried at
    // all.
    EXPECT_EQ(legacy.status, 7);
    EXPECT_EQ(legacy.err, "pkgindex-sign: ps4.db.minisig: not a signature of a prehashed file (\"ED\"); sign again with a "
                          "current signer\n");
}

// --- The secret stays secret ------------------------------------------

// sign with the key in PKGINDEX_SECRET_KEY, caught while it waits for its
// passphrase: neither the key nor the passphrase is in its argument list
// or its environment; afterwards neither is in any output or any file but
// the key file.
TEST(SignSecrets, KeyAndPassphraseAppearNowhere) {
    TempDir dir;
    write_index(dir.path());
    generate_unencrypted(dir.path(), "k");
    const std::string passphrase = "pass-phrase-7f3a9c";
    const std::string key_text = encrypt_key(read_file(dir / "k.sec"), passphrase, kCheapOps, kCheapMem);
    // The encrypted text replaces the open key, so from here on the secret is on disk only in the
    // one file the searches leave out.
    write_secret(dir / "k.sec", key_text);
    const std::string secret_line = split_lines(key_text).at(1);
    const fs::path fifo = dir / "passphrase-fifo";
    // A FIFO lets the test decide when the passphrase arrives. Until then the program is held in
    // its read, where it can be looked at.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Output goes to a folder of its own, so that it can be searched without exceptions.
    TempDir capture;

    const std::string env_entry = "PKGINDEX_SECRET_KEY=" + key_text;
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // After fork the child leaves through _exit, so that neither the test program's buffers
        // nor its exit handlers run twice.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
        const int out = ::open((capture / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open((capture / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int pass = ::open(fifo.c_str(), O_RDONLY);  // waits for the test to open it for writing
        if (out < 0 || err < 0 || pass < 0) ::_exit(126);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::dup2(pass, 5);
        std::vector<char*> envp;
        // The child keeps the whole environment of the test and gets the key as one more entry.
        for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
        envp.push_back(const_cast<char*>(env_entry.c_str()));
        envp.push_back(nullptr);
        // No --secret-key is given, so the key has to come from the environment entry. Descriptor
        // 5 is the FIFO put in place above.
        char* argv[] = {const_cast<char*>(kSignBin), const_cast<char*>("sign"), const_cast<char*>("--passphrase-fd"),
                        const_cast<char*>("5"), nullptr};
        ::execve(kSignBin, argv, envp.data());
        ::_exit(127);
    }
    // Opening a FIFO waits for the other end, so this returns once the child has opened it for
    // reading. Nothing is written yet.
    const int writer = ::open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    // The process reads its passphrase only after reading its key and the
    // index: wait until it has started waiting on the descriptor.
    const std::string proc = "/proc/" + std::to_string(pid);
    // The file starts with the number of the system call the process is blocked in and its
    // arguments: on x86-64, 0 is read, and 0x5 is the descriptor. 500 rounds of 20 ms allow about
    // ten seconds.
    for (int i = 0; i < 500 && !read_file(proc + "/syscall").starts_with("0 0x5 "); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(read_file(proc + "/syscall").starts_with("0 0x5 ")) << "never waited for its passphrase";
    const std::string cmdline = read_file(proc + "/cmdline");
    // Linux serves this file from the process's own memory, so the entry handed over at the start
    // would still show unless the program had overwritten it.
    const std::string environment = read_file(proc + "/environ");
    // Guards the checks that follow: an empty or unreadable file would contain no secret either.
    EXPECT_NE(cmdline.find("sign"), std::string::npos);
    EXPECT_EQ(cmdline.find(secret_line), std::string::npos);
    EXPECT_EQ(environment.find(secret_line), std::string::npos);
    // The first 24 characters are looked for as well, so that wiping just the rest of the line
    // would not be enough.
    EXPECT_EQ(environment.find(secret_line.substr(0, 24)), std::string::npos);
    // Lets the program go on. The descriptor is closed afterwards, so a reader that waits for the
    // end of the input sees it.
    ASSERT_TRUE(write_all(writer, passphrase + "\n"));
    ::close(writer);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    ASSERT_TRUE(WIFEXITED(wstatus));
    // The program's standard error went to a file, which is shown here if it failed.
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << read_file(capture / "err");
    // The run has to have done its work: secrets missing from the output of a program that stopped
    // early would prove little.
    EXPECT_TRUE(minisign_accepts(dir.path(), "k.pub", "ps4.db"));

    for (const std::string& secret : {secret_line, secret_line.substr(20, 40), passphrase}) {
        // The FIFO in this folder is passed over by files_holding, which reads regular files only.
        EXPECT_EQ(files_holding(dir.path(), secret, dir / "k.sec"), std::vector<std::string>{}) << secret;
        // The empty path matches no entry, so no file in this folder is exempt.
        EXPECT_EQ(files_holding(capture.path(), secret, {}), std::vector<std::string>{}) << secret;
    }
}

// The passphrase asked on the terminal: the prompts show, what is typed
// does not; sign opens its key with it, generate asks twice and refuses
// two that differ or an empty one before writing anything.
struct TerminalCase {
    std::string name;
    std::vector<std::string> args;
    // Written one at a time, each after its prompt has shown. An empty string stands for pressing
    // Enter alone.
    std::vector<std::string> answers;  // one for each prompt, in order
    int status;
    std::string said;  // on the terminal (standard error is the terminal too)
};

TEST(SignSecrets, PassphraseOnTheTerminalIsNotEchoed) {
    const std::vector<TerminalCase> cases = {
        {"sign, right passphrase", {"sign", "--secret-key", "k.sec"}, {"typed-pw-41"}, 0, "signed ps4.db"},
        {"sign, wrong passphrase", {"sign", "--secret-key", "k.sec"}, {"typed-pw-42"}, 8, "wrong passphrase"},
        {"generate, two passphrases that differ", {"generate", "--public-key", "n.pub", "--secret-key", "n.sec"},
         {"typed-pw-43", "typed-pw-44"}, 8, "the two passphrases differ"},
        {"generate, an empty passphrase", {"generate", "--public-key", "n.pub", "--secret-key", "n.sec"}, {"", ""}, 8,
         "the passphrase is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_index(dir.path());
        generate_unencrypted(dir.path(), "k");
        // The key on disk is encrypted with the first case's answer, which makes the second case's
        // answer the wrong one. The generate cases do not use it.
        write_secret(dir / "k.sec", encrypt_key(read_file(dir / "k.sec"), "typed-pw-41", kCheapOps, kCheapMem));
        std::vector<char*> argv = {const_cast<char*>(kSignBin)};
        // execv wants pointers to writable text, hence the casts. The strings belong to the case
        // and stay in place until the child has replaced itself.
        for (const auto& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int master = -1;
        // The child gets a new terminal as its controlling one and as its standard input, output
        // and error. The test holds the other end, so it sees the screen and does the typing.
        const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(126);
            ::execv(kSignBin, argv.data());
            ::_exit(127);
        }
        std::string screen;
        std::size_t answered = 0;
        char buffer[256];
        for (;;) {
            pollfd ready{master, POLLIN, 0};
            // A minute without any output means that the program is stuck. It is killed, and the
            // waitpid below still collects it.
            if (::poll(&ready, 1, 60000) == 0) {
                ::kill(pid, SIGKILL);
                ADD_FAILURE() << "no answer in a minute: " << screen;
                break;
            }
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0) break;  // EIO once the child has gone
            screen.append(buffer, static_cast<std::size_t>(got));
            std::size_t prompts = 0;
            // Counted anew over the whole screen after each read, since a prompt can arrive in two
            // pieces. The capital letter keeps messages such as "wrong passphrase" out of the
            // count.
            for (std::size_t at = screen.find("Passphrase"); at != std::string::npos; at = screen.find("Passphrase", at + 1)) {
                ++prompts;
            }
            // Typing starts only after a prompt is on the screen. Text sent earlier could be
            // echoed by the terminal before the program has turned that off, and the check below
            // would find it.
            while (answered < prompts && answered < c.answers.size()) {
                ASSERT_TRUE(write_all(master, c.answers[answered++] + "\n"));
            }
        }
        ::close(master);
        int wstatus = 0;
        ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), c.status) << screen;
        // Every prepared answer must have been asked for, so generate has to prompt twice even
        // when the first answer is empty.
        EXPECT_EQ(answered, c.answers.size()) << screen;
        EXPECT_NE(screen.find(c.said), std::string::npos) << screen;
        for (const auto& typed : c.answers) {
            // An empty string is found in any text, so the search makes sense only for answers
            // that have characters.
            if (!typed.empty()) {
                EXPECT_EQ(screen.find(typed), std::string::npos) << screen;
            }
        }
        // The signature has to be there after the right passphrase and must not be there in any
        // other case.
        EXPECT_EQ(fs::exists(dir / "ps4.db.minisig"), c.status == 0);
        // Both generate cases are refused, so neither half of the new pair may exist. A public key
        // left alone would block the next attempt, as generate does not overwrite.
        EXPECT_FALSE(fs::exists(dir / "n.sec"));
        EXPECT_FALSE(fs::exists(dir / "n.pub"));
    }
}

}  // namespace
}  // namespace pkgindex
