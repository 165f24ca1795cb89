// The key and signature files, in minisign's formats, so that minisign
// (and the minisign libraries of other languages) read what this program
// writes and the other way round. Every binary line is standard base64;
// integers are little-endian.
//
//   public key:  "untrusted comment: ..." then base64("Ed" | key id (8) | Ed25519 public key (32))
//   secret key:  "untrusted comment: ..." then base64 of 158 bytes:
//                "Ed" | kdf ("Sc" scrypt, or two zero bytes) | "B2" | salt (32) | opslimit (8)
//                | memlimit (8) | [key id (8) | Ed25519 secret key (64) | BLAKE2b-256 checksum (32)]
//                where the bracket is XOR-ed with the scrypt stream of the passphrase when encrypted
//   signature:   "untrusted comment: ...", base64("ED" | key id | signature of the file's BLAKE2b-512),
//                "trusted comment: ...", base64(signature of the first signature | the comment's text)
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/minisign_key.h"
#include "sign/secret_memory.h"

namespace pkgindex::sign {

// Public key files are read in common/minisign_key.h, which the programs
// without libsodium share.
using pkgindex::KeyId;
using pkgindex::key_id_text;
using pkgindex::parse_public_key_file;
using pkgindex::parse_public_key_line;
using pkgindex::PublicKey;
using pkgindex::PublicKeyBytes;
using SignatureBytes = std::array<unsigned char, 64>;

std::string public_key_line(const PublicKey& key);
std::string public_key_file_text(const PublicKey& key);

// The scrypt costs of an encrypted key. minisign writes its keys with
// kDefault*; a key file may ask for more, up to kMax*, which bounds the
// memory (2 GiB) and time that a hostile key file can cost. Anything beyond
// is refused before any memory is set aside for it.
struct ScryptLimits {
    std::uint64_t opslimit = 0;
    std::uint64_t memlimit = 0;
};
inline constexpr ScryptLimits kDefaultLimits{33554432, 1073741824};
inline constexpr ScryptLimits kMaxLimits{4 * kDefaultLimits.opslimit, 2 * kDefaultLimits.memlimit};
std::expected<void, Error> check_limits(ScryptLimits limits);

// A decoded secret key record (158 bytes), in secret memory.
class SecretKey {
public:
    static constexpr std::size_t kSize = 158;

    // A new key pair, not encrypted.
    static std::expected<SecretKey, Error> generate();
    // The base64 line of a secret key file's text, decoded; `text` is in
    // secret memory and nothing of it is copied elsewhere.
    static std::expected<SecretKey, Error> parse_file(std::string_view text);

    bool encrypted() const;
    ScryptLimits limits() const;
    // Decrypts with the passphrase (limits() must be within kMaxLimits) and
    // checks the checksum: a wrong passphrase is found here.
    std::expected<void, Error> unlock(std::span<const unsigned char> passphrase);
    // Checks the checksum of a key that was never encrypted.
    std::expected<void, Error> check() const;
    // Encrypts a new key with `passphrase` at minisign's default costs.
    std::expected<void, Error> lock(std::span<const unsigned char> passphrase);

    // The key's id and public half (the key must not be locked).
    KeyId id() const;
    PublicKey public_key() const;
    // Ed25519 detached signature of `message` (the key must be unlocked).
    SignatureBytes sign(std::span<const unsigned char> message) const;

    // The secret key file's text, in secret memory.
    std::expected<SecretBuffer, Error> file_text(std::string_view untrusted_comment) const;

private:
    explicit SecretKey(SecretBuffer record) : record_(std::move(record)) {}
    const unsigned char* at(std::size_t offset) const { return record_.data() + offset; }
    unsigned char* at(std::size_t offset) { return record_.data() + offset; }
    void compute_checksum(unsigned char* out) const;
    std::expected<void, Error> apply_stream(std::span<const unsigned char> passphrase, ScryptLimits limits);

    SecretBuffer record_;
};

// A signature file.
struct SignatureFile {
    KeyId id{};
    SignatureBytes signature{};  // over the BLAKE2b-512 of the file
    std::string trusted_comment;
    SignatureBytes global_signature{};  // over signature | trusted_comment
};

inline constexpr std::size_t kMaxCommentBytes = 1024;

// The most of a signature file that its reader looks at: minisign's four
// line buffers. Whatever follows is never read, by either verifier.
inline constexpr std::size_t kSignatureFileReadBytes = 1023 + 102 + 8191 + 90;

// A signature file's text, read as minisign -V reads it: what one refuses,
// the other refuses too (the legacy "Ed" form excepted, which is refused
// here; minisign -V -H refuses it as well).
std::expected<SignatureFile, Error> parse_signature_file(std::string_view text);
std::string signature_file_text(const SignatureFile& signature, std::string_view untrusted_comment);

}  // namespace pkgindex::sign
