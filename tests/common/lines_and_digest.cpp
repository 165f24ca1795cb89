/*
 * Cuts a text into lines, and hashes a file with OpenSSL's EVP calls. The two functions share no
 * state. The digest streams the file through one buffer into a context, then writes the result as
 * hex; a step that fails throws.
 */
#include "common/lines_and_digest.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace pkgindex::testing {

std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(start, end - start));
        // Steps over the line end: "a\n" leaves start at the size, so no empty line follows, while
        // "a\n\nb" keeps its empty middle line.
        start = end + 1;
    }
    return lines;
}

std::string sha512_hex_of_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), EVP_sha512(), nullptr) != 1) {
        throw std::runtime_error("SHA-512 digest init failed");
    }
    // Large reads: ps4.db of a benchmark repository runs to tens of megabytes.
    std::string buffer(1 << 20, '\0');
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last read usually falls short and fails the stream, yet its bytes still count and
        // must be hashed.
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0 && EVP_DigestUpdate(ctx.get(), buffer.data(), got) != 1) {
            throw std::runtime_error("SHA-512 digest update failed");
        }
    }
    // A read error ends the loop too; only end of file means every byte was hashed.
    if (!in.eof()) throw std::runtime_error("cannot read " + path.string());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) throw std::runtime_error("SHA-512 digest final failed");
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so 0x0A gives "0a".
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0xF];
    }
    return hex;
}

}  // namespace pkgindex::testing
