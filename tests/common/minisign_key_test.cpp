// minisign public keys read without a crypto library: the strict base64
// decoder under them, a key's id as minisign prints it, and the files that
// are not keys. The same reader serves pkgindex-sign, whose tests check it
// against the real minisign.
#include "common/base64.h"
#include "common/minisign_key.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace pkgindex {
namespace {

using Bytes = std::vector<unsigned char>;

TEST(Base64, OnlyCanonicalStandardBase64IsRead) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<Bytes> bytes;
    };
    const Case cases[] = {
        {"empty", "", Bytes{}},
        {"one byte, two pads", "/w==", Bytes{0xFF}},
        {"two bytes, one pad", "AP8=", Bytes{0x00, 0xFF}},
        {"three bytes, no pad", "+/+/", Bytes{0xFB, 0xFF, 0xBF}},
        {"url-safe alphabet", "-_-_", std::nullopt},
        {"missing padding", "/w", std::nullopt},
        {"padding inside", "/w==AAAA", std::nullopt},
        {"three pads", "A===", std::nullopt},
        {"a space", "AP8 ", std::nullopt},
        {"a line end", "AP8=\n", std::nullopt},
        {"bits left over that are not zero", "/x==", std::nullopt},
        {"a NUL", std::string("AP8\0", 4), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decode_base64(c.text), c.bytes);
    }
}

TEST(MinisignKey, IdsAndRefusals) {
    // "Ed", the id bytes 01..08, then 32 bytes of 0x11: minisign shows the
    // id as the little-endian number.
    const std::string line = "RWQBAgMEBQYHCBERERERERERERERERERERERERERERERERERERERERER";
    struct Case {
        const char* what;
        std::string text;
        std::string id_or_error;
    };
    const Case cases[] = {
        {"a key file", "untrusted comment: minisign public key 807060504030201\n" + line + "\n", "807060504030201"},
        {"CRLF line ends and no final one", "untrusted comment: x\r\n" + line, "807060504030201"},
        {"high id bytes", "untrusted comment: \nRWT+/v7+/v7+/kRERERERERERERERERERERERERERERERERERERERERE\n",
         "FEFEFEFEFEFEFEFE"},
        {"no comment line", line + "\n", "not a public key file: the first line is not \"untrusted comment: ...\""},
        {"a comment too long", "untrusted comment: " + std::string(1025, 'c') + "\n" + line + "\n",
         "not a public key file: the untrusted comment is too long"},
        {"a third line", "untrusted comment: x\n" + line + "\nmore\n", "not a public key file: it must hold two lines"},
        {"a signature's algorithm",
         "untrusted comment: x\nRUQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n",
         "not a public key: not an Ed25519 key (\"Ed\")"},
        {"one byte short", "untrusted comment: x\n" + line.substr(0, 52) + "\n",
         "not a public key: the key is not the base64 of 42 bytes"},
        {"a secret key's line", "untrusted comment: x\n" + std::string(212, 'A') + "\n",
         "not a public key: the key is not the base64 of 42 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto key = parse_public_key_file(c.text);
        EXPECT_EQ(key ? key_id_text(key->id) : key.error().description, c.id_or_error);
        if (key) {
            EXPECT_NE(public_key_base64(c.text), "");
        }
    }
    EXPECT_EQ(public_key_base64("untrusted comment: x\n" + line + "\n"), line);
    // The line alone, as `--public-key` takes it; its id's leading zero is
    // dropped, as minisign prints ids.
    const auto alone = parse_public_key_line(line);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(key_id_text(alone->id), "807060504030201");
    EXPECT_EQ(key_id_text(KeyId{}), "0");
    PublicKeyBytes elevens{};
    elevens.fill(0x11);
    EXPECT_EQ(alone->key, elevens);
}

}  // namespace
}  // namespace pkgindex
