/*
 * Builds, parses and seals minisign key records, and reads and writes the text of signature files.
 * A secret key is one 158-byte record in secret memory, which the methods read and change in place
 * at fixed offsets. A new record is filled, given its checksum and then sealed; one from a file is
 * decoded, has its kinds checked and must be unsealed before its id, public half or signing key
 * mean anything. Signature text is cut into four bounded lines and decoded into a plain struct.
 * The signatures themselves are not verified here, which is left to the caller.
 */
#include "sign/key_files.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <utility>

namespace pkgindex::sign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// The standard alphabet with "=" padding. The sizes computed with sodium_base64_ENCODED_LEN depend
// on the variant, so encoder and size must use the same one.
constexpr int kVariant = sodium_base64_VARIANT_ORIGINAL;

// Offsets in a secret key record.
constexpr std::size_t kKdfAt = 2, kChecksumAlgAt = 4, kSaltAt = 6, kOpsAt = 38, kMemAt = 46;
// Each offset is the one before plus its field's size: the salt ends at 6 + 32 = 38, the two costs
// take 8 bytes each up to 54, and 54 + 8 + 64 + 32 gives the 158 bytes of SecretKey::kSize. Moving
// one field moves all that follow.
constexpr std::size_t kKeyIdAt = 54, kSecretAt = 62, kChecksumAt = 126;
constexpr std::size_t kSaltBytes = 32, kSecretBytes = 64, kChecksumBytes = 32;
// The part that the scrypt stream covers: key id, secret key, checksum.
constexpr std::size_t kSealedBytes = SecretKey::kSize - kKeyIdAt;

// Decodes standard base64 that must fill exactly `out`.
bool decode_exact(std::string_view base64, std::span<unsigned char> out) {
    std::size_t length = 0;
    const char* end = nullptr;
    // Given an end pointer, libsodium stops at the first character that is not base64 and still
    // reports success. That is why both the length and the end are compared below: text with
    // something after its base64 would otherwise pass.
    if (::sodium_base642bin(out.data(), out.size(), base64.data(), base64.size(), nullptr, &length, &end,
                            kVariant) != 0) {
        return false;
    }
    return length == out.size() && end == base64.data() + base64.size();
}

std::string encode(std::span<const unsigned char> bytes) {
    // The length macro counts a terminating NUL, which sodium_bin2base64 writes, so the string
    // starts one longer than its text: 42 bytes give 57, cut to 56 characters at the end.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), kVariant), '\0');
    ::sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), kVariant);
    text.resize(text.size() - 1);  // the terminating NUL
    return text;
}

// Goes from the highest byte down, so the result does not depend on the machine's byte order. The
// bytes 00 00 00 02 00 00 00 00 give 0x02000000, which is 33554432, the default opslimit.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

void store_le64(unsigned char* p, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        p[i] = static_cast<unsigned char>(value & 0xFF);
        value >>= 8;
    }
}

// The untrusted comment line of a key or signature file, checked.
std::expected<void, Error> check_untrusted(std::optional<std::string_view> line, std::string_view what) {
    if (!line || !line->starts_with(kUntrusted)) {
        return std::unexpected(Error{std::string(what) + ": the first line is not \"untrusted comment: ...\""});
    }
    // The subtraction cannot wrap, because the test above has already made sure that the line is
    // at least as long as the prefix.
    if (line->size() - kUntrusted.size() > kMaxCommentBytes) {
        return std::unexpected(Error{std::string(what) + ": the untrusted comment is too long"});
    }
    return {};
}

// True for an empty rest too, so a file may end right after its last line, or with any number of
// blank lines.
bool only_line_ends(std::string_view rest) { return rest.find_first_not_of("\r\n") == std::string_view::npos; }

}  // namespace

std::string public_key_line(const PublicKey& key) {
    // 42 bytes are a whole number of three-byte groups, so this line is 56 characters with no
    // padding.
    std::array<unsigned char, 2 + 8 + 32> raw{'E', 'd'};
    std::memcpy(raw.data() + 2, key.id.data(), key.id.size());
    std::memcpy(raw.data() + 10, key.key.data(), key.key.size());
    return encode(raw);
}

std::string public_key_file_text(const PublicKey& key) {
    return std::string(kUntrusted) + "pkgindex-sign public key " + key_id_text(key.id) + "\n" + public_key_line(key) +
           "\n";
}

std::expected<SecretKey, Error> SecretKey::generate() {
    auto record = SecretBuffer::allocate(kSize);
    if (!record) return std::unexpected(record.error());
    record->set_size(kSize);
    SecretKey key(std::move(*record));
    unsigned char* r = key.record_.data();
    r[0] = 'E';
    r[1] = 'd';
    r[kChecksumAlgAt] = 'B';
    r[kChecksumAlgAt + 1] = '2';
    ::randombytes_buf(r + kSaltAt, kSaltBytes);
    ::randombytes_buf(r + kKeyIdAt, 8);
    // The call insists on writing the public key separately, but its secret key output already
    // carries it in the last 32 bytes, where public_key() finds it.
    PublicKeyBytes unused{};
    ::crypto_sign_keypair(unused.data(), r + kSecretAt);
    // Must come after the key id and the key pair are in place, since the checksum covers both,
    // and before lock(), which seals the checksum together with them.
    key.compute_checksum(r + kChecksumAt);
    return key;
}

// Checks the form of the record and nothing of its sealed part: a key returned from here may still
// be encrypted or damaged. unlock() finds that out, and for a plain key check() does.
std::expected<SecretKey, Error> SecretKey::parse_file(std::string_view text) {
    std::string_view rest = text;
    if (auto checked = check_untrusted(next_line(rest), "not a secret key file"); !checked) {
        return std::unexpected(checked.error());
    }
    const auto line = next_line(rest);
    if (!line || !only_line_ends(rest)) {
        return std::unexpected(Error{"not a secret key file: it must hold two lines"});
    }
    auto record = SecretBuffer::allocate(kSize);
    if (!record) return std::unexpected(record.error());
    record->set_size(kSize);
    if (!decode_exact(*line, record->bytes())) {
        return std::unexpected(Error{"not a secret key file: the key is not the base64 of 158 bytes"});
    }
    SecretKey key(std::move(*record));
    const unsigned char* r = key.record_.data();
    if (r[0] != 'E' || r[1] != 'd') return std::unexpected(Error{"not an Ed25519 secret key (\"Ed\")"});
    const bool scrypt = r[kKdfAt] == 'S' && r[kKdfAt + 1] == 'c';
    const bool plain = r[kKdfAt] == 0 && r[kKdfAt + 1] == 0;
    if (!scrypt && !plain) return std::unexpected(Error{"the secret key is encrypted in an unknown way"});
    if (r[kChecksumAlgAt] != 'B' || r[kChecksumAlgAt + 1] != '2') {
        return std::unexpected(Error{"the secret key has an unknown kind of checksum"});
    }
    return key;
}

// One byte is enough, since parse_file() accepts no pair but "Sc" and two zeros. Unsealing does
// not change these bytes, so this tells how the key was stored and stays true after unlock().
bool SecretKey::encrypted() const { return at(kKdfAt)[0] == 'S'; }

ScryptLimits SecretKey::limits() const { return {load_le64(at(kOpsAt)), load_le64(at(kMemAt))}; }

// Unkeyed BLAKE2b-256 over the "Ed" mark, the key id and the secret key, in that order. The kdf
// bytes, salt and costs are left out, so lock() can set them without making the checksum stale.
// The hash state has taken in the secret key and is wiped at the end.
void SecretKey::compute_checksum(unsigned char* out) const {
    crypto_generichash_state state;
    ::crypto_generichash_init(&state, nullptr, 0, kChecksumBytes);
    ::crypto_generichash_update(&state, at(0), 2);
    ::crypto_generichash_update(&state, at(kKeyIdAt), 8);
    ::crypto_generichash_update(&state, at(kSecretAt), kSecretBytes);
    ::crypto_generichash_final(&state, out, kChecksumBytes);
    ::sodium_memzero(&state, sizeof state);
}

std::expected<void, Error> check_limits(ScryptLimits limits) {
    if (limits.opslimit > kMaxLimits.opslimit || limits.memlimit > kMaxLimits.memlimit) {
        return std::unexpected(Error{"the key file asks for scrypt costs beyond what this program allows (opslimit " +
                                     std::to_string(limits.opslimit) + " of at most " +
                                     std::to_string(kMaxLimits.opslimit) + ", memlimit " +
                                     std::to_string(limits.memlimit) + " of at most " +
                                     std::to_string(kMaxLimits.memlimit) + ")"});
    }
    return {};
}

// Seals and unseals alike, since XOR with the same stream undoes itself: the same passphrase, salt
// and costs give the same 104 bytes (8 + 64 + 32). The record changes only after scrypt has
// succeeded, so an error leaves it as it was.
std::expected<void, Error> SecretKey::apply_stream(std::span<const unsigned char> passphrase, ScryptLimits limits) {
    // The costs come from the key file when unlocking, so they are bounded before scrypt sets
    // memory aside for them.
    if (auto bounded = check_limits(limits); !bounded) return bounded;
    auto stream = SecretBuffer::allocate(kSealedBytes);
    if (!stream) return std::unexpected(stream.error());
    if (::crypto_pwhash_scryptsalsa208sha256(stream->data(), kSealedBytes,
                                             reinterpret_cast<const char*>(passphrase.data()), passphrase.size(),
                                             at(kSaltAt), static_cast<unsigned long long>(limits.opslimit),
                                             static_cast<std::size_t>(limits.memlimit)) != 0) {
        return std::unexpected(Error{"scrypt could not derive the key from the passphrase (not enough memory for "
                                     "memlimit " + std::to_string(limits.memlimit) + "?)"});
    }
    unsigned char* sealed = at(kKeyIdAt);
    for (std::size_t i = 0; i < kSealedBytes; ++i) sealed[i] ^= stream->data()[i];
    return {};
}

// For a plain key the passphrase is ignored. For an encrypted one, call this once per parsed
// record: a wrong passphrase leaves the sealed part XOR-ed with the wrong stream, and a second
// call after success would seal the key again. Another try needs a freshly parsed key.
std::expected<void, Error> SecretKey::unlock(std::span<const unsigned char> passphrase) {
    if (!encrypted()) return check();
    if (auto applied = apply_stream(passphrase, limits()); !applied) return applied;
    if (!check()) return std::unexpected(Error{"wrong passphrase (the decrypted key's checksum does not match)"});
    return {};
}

std::expected<void, Error> SecretKey::check() const {
    std::array<unsigned char, kChecksumBytes> expected{};
    compute_checksum(expected.data());
    // Compared in constant time, and the computed checksum is wiped afterwards, because both
    // depend on the secret key.
    bool same = ::sodium_memcmp(expected.data(), at(kChecksumAt), kChecksumBytes) == 0;
    ::sodium_memzero(expected.data(), expected.size());
    // minisign leaves the checksum of a key it does not encrypt as zeros.
    if (!same && !encrypted()) same = ::sodium_is_zero(at(kChecksumAt), kChecksumBytes) == 1;
    if (!same) return std::unexpected(Error{"the secret key is damaged (its checksum does not match)"});
    // The public half stored in the key must be the one its seed gives,
    // whatever the checksum says.
    auto derived = SecretBuffer::allocate(crypto_sign_SECRETKEYBYTES);
    // The derivation writes out a full secret key, seed included, so its output goes into secret
    // memory as well.
    if (!derived) return std::unexpected(derived.error());
    PublicKeyBytes public_key{};
    ::crypto_sign_seed_keypair(public_key.data(), derived->data(), at(kSecretAt));
    if (::sodium_memcmp(public_key.data(), at(kSecretAt + 32), public_key.size()) != 0) {
        return std::unexpected(Error{"the secret key is damaged (its two halves do not belong together)"});
    }
    return {};
}

// The record must be plain and hold its checksum and salt already, as generate() leaves it. The
// costs are written into the record so that a later unlock() reads the same ones back and derives
// the same stream.
std::expected<void, Error> SecretKey::lock(std::span<const unsigned char> passphrase) {
    unsigned char* r = record_.data();
    r[kKdfAt] = 'S';
    r[kKdfAt + 1] = 'c';
    store_le64(r + kOpsAt, kDefaultLimits.opslimit);
    store_le64(r + kMemAt, kDefaultLimits.memlimit);
    return apply_stream(passphrase, kDefaultLimits);
}

// The id lies in the sealed part, so on a locked key this would return encrypted bytes.
KeyId SecretKey::id() const {
    KeyId id{};
    std::memcpy(id.data(), at(kKeyIdAt), id.size());
    return id;
}

PublicKey SecretKey::public_key() const {
    PublicKey key;
    key.id = id();
    // An Ed25519 secret key in libsodium's form is the seed, then the public key.
    std::memcpy(key.key.data(), at(kSecretAt + 32), key.key.size());
    return key;
}

SignatureBytes SecretKey::sign(std::span<const unsigned char> message) const {
    SignatureBytes signature{};
    ::crypto_sign_detached(signature.data(), nullptr, message.data(), message.size(), at(kSecretAt));
    return signature;
}

std::expected<SecretBuffer, Error> SecretKey::file_text(std::string_view untrusted_comment) const {
    const std::size_t encoded = sodium_base64_ENCODED_LEN(kSize, kVariant);
    // Sized for the two lines plus the NUL that the encoder writes. With a comment of c bytes, 19
    // + c + 1 + 213 + 1 bytes are set aside and one fewer is used.
    auto text = SecretBuffer::allocate(kUntrusted.size() + untrusted_comment.size() + 1 + encoded + 1);
    if (!text) return std::unexpected(text.error());
    char* out = reinterpret_cast<char*>(text->data());
    std::size_t n = 0;
    std::memcpy(out + n, kUntrusted.data(), kUntrusted.size());
    n += kUntrusted.size();
    std::memcpy(out + n, untrusted_comment.data(), untrusted_comment.size());
    n += untrusted_comment.size();
    out[n++] = '\n';
    ::sodium_bin2base64(out + n, encoded, record_.data(), kSize, kVariant);
    // Steps back onto the encoder's NUL, so that the line end overwrites it and no NUL gets into
    // the file.
    n += encoded - 1;
    out[n++] = '\n';
    text->set_size(n);
    return text;
}

namespace {

// minisign reads a signature file line by line with fgets(3), each into a
// buffer of its own size, and trims each line by cutting it at its first
// '\r' or '\n' (and, being C, at its first NUL). A line that does not end
// within its buffer is refused, the last line excepted, and nothing after
// the fourth line is read. This reader does the same, so that the two
// verifiers take and refuse the same files.
constexpr std::size_t kUntrustedLineBuffer = 1024;
// 74 bytes make 100 characters of base64. With "\r\n" that is 102, the most that fgets(3) puts in
// a buffer of 103.
constexpr std::size_t kSignatureLineBuffer = 103;
constexpr std::size_t kTrustedLineBuffer = 8192;
// 64 bytes make 88 characters, and "\r\n" brings them to 90, which just fits.
constexpr std::size_t kGlobalLineBuffer = 91;
// The 4 is one byte per buffer, which fgets(3) keeps for its NUL. The assertion ties the header's
// limit to these buffers, so both must change together.
static_assert(kSignatureFileReadBytes ==
              kUntrustedLineBuffer + kSignatureLineBuffer + kTrustedLineBuffer + kGlobalLineBuffer - 4);

// What fgets(3) would read into a buffer of `size` bytes: through the
// first '\n', at most size - 1 bytes; nothing at the end of the text.
std::optional<std::string_view> read_line(std::string_view& rest, std::size_t size) {
    if (rest.empty()) return std::nullopt;
    const std::string_view room = rest.substr(0, size - 1);
    const std::size_t end = room.find('\n');
    const std::size_t taken = end == std::string_view::npos ? room.size() : end + 1;
    const std::string_view line = rest.substr(0, taken);
    rest.remove_prefix(taken);
    return line;
}

struct Trimmed {
    std::string_view text;  // up to the first NUL, '\r' or '\n'
    bool ended = false;     // a '\n' came before any NUL: the line fit its buffer
};

Trimmed trim(std::string_view line) {
    line = line.substr(0, line.find('\0'));
    // The text stops at the first '\r' even in mid-line, while `ended` looks for a '\n' further
    // on: "ab\rcd\n" gives the text "ab" and counts as ended.
    return {line.substr(0, line.find_first_of("\r\n")), line.find('\n') != std::string_view::npos};
}

Error not_a_signature(std::string_view why) { return Error{"not a signature file: " + std::string(why)}; }

// Standard base64 as minisign decodes it, which must fill exactly `out`:
// whole groups of four characters, "=" only as the last one or two, and
// the bits that padding leaves over not looked at (libsodium refuses them
// when not zero; minisign takes them, and so does this).
bool decode_as_minisign(std::string_view base64, std::span<unsigned char> out) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (base64.empty() || base64.size() % 4 != 0) return false;
    std::size_t written = 0;
    for (std::size_t at = 0; at < base64.size(); at += 4) {
        const bool last = at + 4 == base64.size();
        // Padding is recognised in the last group alone, and a "=" in any other place fails the
        // alphabet lookup below. So "AA=A" is refused, as its last character is not "=".
        const std::size_t padding = !last ? 0 : base64[at + 3] != '=' ? 0 : base64[at + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            std::size_t value = 0;
            if (i < 4 - padding) {
                value = kAlphabet.find(base64[at + i]);
                if (value == std::string_view::npos) return false;
            }
            group = (group << 6) | static_cast<std::uint32_t>(value);
        }
        for (std::size_t i = 0; i < 3 - padding; ++i) {
            if (written == out.size()) return false;
            // The group holds 24 bits, taken from the top byte down. "QQ==" and "QR==" both give
            // the single byte 0x41: they differ only in the leftover bits, which no byte is taken
            // from.
            out[written++] = static_cast<unsigned char>(group >> (16 - 8 * i));
        }
    }
    return written == out.size();
}

}  // namespace

// The lines are read in order, each from where the one before stopped, and the decoding starts
// once all four are there. Success means that the file is well formed; whether the two signatures
// hold is for the caller to verify.
std::expected<SignatureFile, Error> parse_signature_file(std::string_view text) {
    std::string_view rest = text;
    const auto untrusted_line = read_line(rest, kUntrustedLineBuffer);
    if (!untrusted_line) return std::unexpected(not_a_signature("it is empty"));
    const Trimmed untrusted = trim(*untrusted_line);
    if (!untrusted.ended) {
        return std::unexpected(not_a_signature("the untrusted comment is too long, or holds a NUL byte"));
    }
    if (!untrusted.text.starts_with(kUntrusted)) {
        return std::unexpected(not_a_signature("the first line is not \"untrusted comment: ...\""));
    }
    const auto signature_line = read_line(rest, kSignatureLineBuffer);
    if (!signature_line) return std::unexpected(not_a_signature("it must hold four lines"));
    const Trimmed signature_text = trim(*signature_line);
    if (!signature_text.ended) return std::unexpected(not_a_signature("the signature line is too long"));
    const auto trusted_line = read_line(rest, kTrustedLineBuffer);
    if (!trusted_line) return std::unexpected(not_a_signature("it must hold four lines"));
    // Cut at the first NUL before comparing, as C would see the line. Passing this test also means
    // that the line is long enough for the prefix to be taken off below.
    if (!trusted_line->substr(0, trusted_line->find('\0')).starts_with(kTrusted)) {
        return std::unexpected(not_a_signature("the third line is not \"trusted comment: ...\""));
    }
    const Trimmed trusted = trim(trusted_line->substr(kTrusted.size()));
    if (!trusted.ended) {
        return std::unexpected(not_a_signature("the trusted comment is too long, or holds a NUL byte"));
    }
    const auto global_line = read_line(rest, kGlobalLineBuffer);
    if (!global_line) return std::unexpected(not_a_signature("it must hold four lines"));

    SignatureFile file;
    std::array<unsigned char, 2 + 8 + 64> raw{};
    if (!decode_as_minisign(signature_text.text, raw)) {
        return std::unexpected(not_a_signature("the signature is not the base64 of 74 bytes"));
    }
    if (raw[0] != 'E' || raw[1] != 'D') {
        // "Ed" is minisign's old form, a signature of the whole file rather
        // than of its BLAKE2b-512; minisign has written "ED" since 0.8.
        return std::unexpected(Error{"not a signature of a prehashed file (\"ED\"); sign again with a current signer"});
    }
    std::memcpy(file.id.data(), raw.data() + 2, file.id.size());
    std::memcpy(file.signature.data(), raw.data() + 10, file.signature.size());
    file.trusted_comment = trusted.text;
    // `ended` is not asked for here, so the last line may lack its line end. A longer line is cut
    // at 90 bytes, which is no multiple of four, and the decoder refuses it.
    if (!decode_as_minisign(trim(*global_line).text, file.global_signature)) {
        return std::unexpected(not_a_signature("the comment's signature is not the base64 of 64 bytes"));
    }
    return file;
}

// Copies both signatures as they are given. The caller must have made the global one over the
// signature and exactly this trusted comment. Neither comment may hold a line break or a NUL,
// since parse_signature_file() would end the text there.
std::string signature_file_text(const SignatureFile& signature, std::string_view untrusted_comment) {
    std::array<unsigned char, 2 + 8 + 64> raw{'E', 'D'};
    std::memcpy(raw.data() + 2, signature.id.data(), signature.id.size());
    std::memcpy(raw.data() + 10, signature.signature.data(), signature.signature.size());
    std::string text(kUntrusted);
    text += untrusted_comment;
    text += '\n';
    text += encode(raw);
    text += '\n';
    text += kTrusted;
    text += signature.trusted_comment;
    text += '\n';
    text += encode(signature.global_signature);
    text += '\n';
    return text;
}

}  // namespace pkgindex::sign
