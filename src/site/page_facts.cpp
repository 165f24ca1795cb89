/*
 * Gathers what the page's header shows and writes it as members of a JSON object. read_site_config
 * takes the title and description from a TOML file, signature_time takes the publishing time and
 * key id from ps4.db.minisig, and EmptyColumns notes which columns stay blank while packages are
 * fed to it. append_page_facts then writes the combined facts, so the packages must have gone
 * through EmptyColumns::add before it runs. A missing optional file is an empty result, while a
 * file that is there but unusable is an error with its reason.
 */
#include "site/page_facts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>

#include "common/base64.h"
#include "common/file_io.h"
#include "common/json_string.h"
#include "common/minisign_key.h"
#include "common/text_display.h"
#include "site/options.h"

// toml++ as headers alone, without exceptions: nothing here throws, and a
// parse error is a value like every other.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#define TOML_ENABLE_FORMATTERS 0
#include <toml++/toml.h>

namespace pkgindex::site {

namespace {

constexpr const char* kSignature = "ps4.db.minisig";
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// A signature is read only when it is at most this large; minisign's own
// are far smaller.
constexpr std::size_t kSignatureReadBytes = 16384;
// The latest second a browser's Date shows: 8.64e15 ms after 1970.
constexpr std::int64_t kLatestSecond = 8'640'000'000'000;

}  // namespace

// Without `path` a missing file is normal and gives an empty PageText; with `path` it is an error,
// since the user asked for that file. The first bad key ends the reading, so no partly filled
// result is returned.
std::expected<PageText, Error> read_site_config(const std::optional<std::string>& path) {
    const std::string shown = path ? display_path(*path) : std::string(kSiteConfig);
    const auto config_error = [&](std::string_view why) { return Error{shown + ": " + std::string(why)}; };
    if (!path) {
        struct stat folder{};
        // lstat looks at .pkgindex itself, so a link there is noticed instead of followed. The
        // check is made only for the default path, and any failure of lstat counts as no
        // configuration.
        if (::lstat(".pkgindex", &folder) != 0) return PageText{};
        if (S_ISLNK(folder.st_mode)) return std::unexpected(config_error(".pkgindex is a symbolic link; it is not read"));
        if (!S_ISDIR(folder.st_mode)) return PageText{};
    }
    auto text = read_small_file(path ? path->c_str() : kSiteConfig, kMaxSiteConfigBytes);
    if (!text) {
        // Error carries a description, so a missing file is recognised by comparing that text with
        // the one os_error gives for ENOENT.
        if (text.error().description != os_error(ENOENT).description) {
            return std::unexpected(config_error(text.error().description));
        }
        if (path) return std::unexpected(config_error("no such file"));
        return PageText{};
    }
    // The result has two layers: the outer one holds a read error, the inner one is empty when the
    // file exceeds the limit.
    if (!*text) return std::unexpected(config_error("larger than " + std::to_string(kMaxSiteConfigBytes) + " bytes"));
    toml::parse_result parsed = toml::parse(**text);
    // With exceptions turned off a syntax error comes back in the result, so this test must
    // precede any use of table(). The message has the form "file:line:column: reason".
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return std::unexpected(Error{shown + ":" + std::to_string(error.source().begin.line) + ":" +
                                     std::to_string(error.source().begin.column) + ": " +
                                     display_text(error.description(), DisplayOptions{})});
    }
    PageText page;
    // `into` is a reference to a member of `page`, so assigning to it in the loop fills the result
    // directly.
    const struct {
        const char* key;
        std::optional<std::string>& into;
        std::size_t max;
    } keys[] = {{"title", page.title, kMaxTitleCharacters}, {"description", page.description, kMaxDescriptionCharacters}};
    for (const auto& [key, into, max] : keys) {
        const toml::node* node = parsed.table().get(key);
        if (node == nullptr) continue;
        const std::optional<std::string_view> value = node->value<std::string_view>();
        if (!node->is_string() || !value) return std::unexpected(config_error(std::string(key) + " is not a string"));
        if (auto refused = refused_page_text(key, *value, max)) return std::unexpected(config_error(*refused));
        // An empty string in the file counts as no key at all, leaving the member unset. The copy
        // is needed because `value` only views text owned by `parsed`.
        if (!value->empty()) into = std::string(*value);
    }
    return page;
}

// For "timestamp:1700000000<tab>file:ps4.db" the digits end at the first tab, giving 1700000000,
// and the remaining fields are then checked one by one. Fields with other prefixes are skipped,
// and a comment without a file or hash field is accepted.
std::optional<std::int64_t> comment_time(std::string_view comment, std::string_view sha512) {
    constexpr std::string_view kTimestamp = "timestamp:";
    if (!comment.starts_with(kTimestamp)) return std::nullopt;
    comment.remove_prefix(kTimestamp.size());
    const std::size_t end = comment.find('\t');
    const std::string_view digits = comment.substr(0, end);
    std::int64_t seconds = 0;
    const auto [stop, error] = std::from_chars(digits.data(), digits.data() + digits.size(), seconds);
    // from_chars accepts a minus sign for a signed type, so it is refused separately, "-0"
    // included. The empty test comes first because front() needs at least one character.
    if (digits.empty() || error != std::errc{} || stop != digits.data() + digits.size() || digits.front() == '-' ||
        seconds > kLatestSecond) {
        return std::nullopt;
    }
    std::string_view fields = end == std::string_view::npos ? std::string_view{} : comment.substr(end + 1);
    while (!fields.empty()) {
        const std::size_t tab = fields.find('\t');
        const std::string_view field = fields.substr(0, tab);
        fields = tab == std::string_view::npos ? std::string_view{} : fields.substr(tab + 1);
        if (field.starts_with("file:") && field != "file:ps4.db") return std::nullopt;
        // 14 is the length of "ps4.db-sha512:". The hash is compared as text, so `sha512` must be
        // written in the same form and letter case as in the comment.
        if (field.starts_with("ps4.db-sha512:") && field.substr(14) != sha512) return std::nullopt;
    }
    return seconds;
}

// There are three outcomes: a time, an empty optional when there is no signature file, and an
// error when the file cannot be used.
std::expected<std::optional<Published>, Error> signature_time(std::string_view sha512) {
    auto text = read_small_file(kSignature, kSignatureReadBytes);
    if (!text) {
        if (text.error().description == os_error(ENOENT).description) return std::nullopt;
        return std::unexpected(text.error());
    }
    if (!*text) return std::unexpected(Error{"it is larger than " + std::to_string(kSignatureReadBytes) + " bytes"});
    std::string_view rest = **text;
    // The three calls take successive lines from the same `rest`, so their order is the order of
    // the lines in the file. Nothing after the trusted comment is examined.
    const auto untrusted = next_line(rest);
    const auto signature = next_line(rest);
    const auto trusted = next_line(rest);
    if (!untrusted || !untrusted->starts_with(kUntrusted) || !signature || !trusted || !trusted->starts_with(kTrusted)) {
        return std::unexpected(Error{"it is not a signature in minisign's format"});
    }
    // The decoded line is 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the
    // signature. Only "ED", minisign's mark for a signature over the hashed file, is accepted.
    std::array<unsigned char, 2 + 8 + 64> raw{};
    if (!decode_base64_exact(*signature, raw) || raw[0] != 'E' || raw[1] != 'D') {
        return std::unexpected(Error{"its signature line is not the base64 of a minisign signature"});
    }
    const auto seconds = comment_time(trusted->substr(kTrusted.size()), sha512);
    if (!seconds) {
        return std::unexpected(Error{"its trusted comment gives no time, or names another file or another ps4.db"});
    }
    KeyId id{};
    std::copy_n(raw.begin() + 2, id.size(), id.begin());
    return Published{*seconds, true, key_id_text(id)};
}

// A column once marked filled stays so, and its value is not fetched again for later packages.
// Before the first call every column counts as empty.
void EmptyColumns::add(const PackageView& package) {
    for (std::size_t column = 0; column < kRowColumns; ++column) {
        if (filled_[column]) continue;
        const auto value = package.value(column);
        filled_[column] = value && !value->empty();
    }
}

// `meta` must already hold an open object with at least one member, because the text begins with a
// comma. The object is left open for the caller to close.
void append_page_facts(std::string& meta, const PageFacts& facts, const EmptyColumns& empty) {
    meta += ",\"title\":";
    append_json_string(meta, facts.title);
    meta += ",\"description\":";
    if (facts.description) {
        append_json_string(meta, *facts.description);
    } else {
        meta += "null";
    }
    // For a time taken from the file's modification this gives
    // "published":{"time":1700000000,"from":"modified","key":null}.
    meta += ",\"published\":{\"time\":" + std::to_string(facts.published.seconds) + ",\"from\":";
    meta += facts.published.from_signature ? "\"signature\",\"key\":" : "\"modified\",\"key\":";
    if (facts.published.from_signature) {
        append_json_string(meta, facts.published.signed_by);
    } else {
        meta += "null";
    }
    meta += "},\"empty_columns\":[";
    bool first = true;
    for (std::size_t column = 0; column < kRowColumns; ++column) {
        if (!empty.empty(column)) continue;
        if (!first) meta += ',';
        first = false;
        append_json_string(meta, kRowColumnNames[column]);
    }
    meta += ']';
}

}  // namespace pkgindex::site
