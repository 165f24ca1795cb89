/*
 * Reads minisign public key files and prints key ids. The text is cut into lines by next_line,
 * key_line checks the two-line form and yields the base64 line, and parse_public_key_line decodes
 * that into id and key. public_key_base64 repeats only the form check, so a line it returns has
 * not been decoded.
 */
#include "common/minisign_key.h"

#include <cstring>
#include <optional>

#include "common/base64.h"

namespace pkgindex {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
// The longest untrusted comment, in bytes, as for signature files.
constexpr std::size_t kMaxCommentBytes = 1024;

bool only_line_ends(std::string_view rest) { return rest.find_first_not_of("\r\n") == std::string_view::npos; }

// The base64 line of a public key file, or why the text is no such file.
std::expected<std::string_view, Error> key_line(std::string_view text) {
    std::string_view rest = text;
    const auto comment = next_line(rest);
    if (!comment || !comment->starts_with(kUntrusted)) {
        return std::unexpected(Error{"not a public key file: the first line is not \"untrusted comment: ...\""});
    }
    // The prefix was checked just above, so this subtraction cannot wrap; only the text after it
    // counts towards the limit.
    if (comment->size() - kUntrusted.size() > kMaxCommentBytes) {
        return std::unexpected(Error{"not a public key file: the untrusted comment is too long"});
    }
    const auto line = next_line(rest);
    // Further line ends after the key are accepted, anything else is not: a third line of text
    // makes the file invalid.
    if (!line || !only_line_ends(rest)) {
        return std::unexpected(Error{"not a public key file: it must hold two lines"});
    }
    return *line;
}

}  // namespace

std::string key_id_text(const KeyId& id) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    // Goes from the last byte to the first, since the id is little-endian: bytes 01 02 followed by
    // six zeros give "0000000000000201", shown as "201". Counting down inside the condition keeps
    // the unsigned index from passing zero.
    for (std::size_t i = id.size(); i-- > 0;) {
        text += kDigits[id[i] >> 4];
        text += kDigits[id[i] & 0x0F];
    }
    // minisign prints the number without leading zeros; an id shown here
    // must read the same as the comment of the key file minisign wrote.
    const std::size_t first = text.find_first_not_of('0');
    return first == std::string::npos ? "0" : text.substr(first);
}

std::expected<PublicKey, Error> parse_public_key_line(std::string_view base64) {
    std::array<unsigned char, 2 + 8 + 32> raw{};
    if (!decode_base64_exact(base64, raw)) {
        return std::unexpected(Error{"not a public key: the key is not the base64 of 42 bytes"});
    }
    if (raw[0] != 'E' || raw[1] != 'd') {
        return std::unexpected(Error{"not a public key: not an Ed25519 key (\"Ed\")"});
    }
    PublicKey key;
    // The 42 bytes are laid out as the algorithm at 0 to 1, the id at 2 to 9 and the key at 10 to
    // 41.
    std::memcpy(key.id.data(), raw.data() + 2, key.id.size());
    std::memcpy(key.key.data(), raw.data() + 10, key.key.size());
    return key;
}

std::expected<PublicKey, Error> parse_public_key_file(std::string_view text) {
    const auto line = key_line(text);
    if (!line) return std::unexpected(line.error());
    return parse_public_key_line(*line);
}

std::string_view public_key_base64(std::string_view text) {
    const auto line = key_line(text);
    return line ? *line : std::string_view{};
}

std::optional<std::string_view> next_line(std::string_view& rest) {
    if (rest.empty()) return std::nullopt;
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // "a\r\nb" yields "a" and leaves "b". A final "\n" leaves `rest` empty, so no extra empty line
    // follows; a last line without "\n" is still returned.
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

}  // namespace pkgindex
