/*
 * Turns the arguments of pkgindex-site into an Options value, or into one sentence saying what is
 * wrong, and builds the --help text. parse_options walks the arguments once from left to right,
 * and the first bad one ends the parse. An option with a value takes it after "=" or from the next
 * argument. Checks that involve two options, and the final form of the site address, wait until
 * the walk is over, so the order of the options does not matter to them. Paths are only stored
 * here; no file is opened.
 */
#include "site/options.h"

#include <charconv>
#include <optional>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::site {

namespace {

std::string quoted(std::string_view arg) {
    std::string out = "\"";
    out += display_path(arg);
    out += '"';
    return out;
}

// An http or https address of printable ASCII that a feed can name as it
// is: nothing to escape, no query or fragment.
bool plain_site_url(std::string_view url) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    // The limit of 2048 counts bytes, which equal characters here because the loop below refuses
    // anything beyond ASCII. Blanks and control characters are also left to that loop.
    if (url.size() > 2048 || url.find_first_of("\"<>\\^`{|}?#") != std::string_view::npos) return false;
    for (const char c : url) {
        // Both bounds are needed for bytes of 0x80 and up: where char is signed they are negative
        // and fail the first test, where it is unsigned they fail the second.
        if (c <= 0x20 || c >= 0x7f) return false;
    }
    return true;
}

}  // namespace

// The limit counts code points, not bytes: 80 times "é" is 160 bytes and still fits a `max` of 80.
// Since the count is compared only after the loop, a text that is both too long and holds a
// control character is refused for the control character.
std::optional<std::string> refused_page_text(std::string_view what, std::string_view text, std::size_t max) {
    // This has to come before the loop, which moves on by the decoded length and relies on that
    // length not being 0.
    if (!is_valid_utf8(text)) return std::string(what) + " is not UTF-8";
    std::size_t characters = 0;
    for (std::size_t at = 0; at < text.size(); ++characters) {
        const Utf8Char c = decode_utf8_at(text, at);
        // The second range is DEL and the C1 controls, U+007F to U+009F. The C1 controls take two
        // bytes in UTF-8, so the test is made on the decoded code point.
        if (c.code_point < 0x20 || (c.code_point >= 0x7F && c.code_point < 0xA0)) {
            return std::string(what) + " holds a control character";
        }
        at += c.length;
    }
    if (characters > max) return std::string(what) + " is longer than " + std::to_string(max) + " characters";
    return std::nullopt;
}

// Each pass handles one option together with its value: texts first, then plain strings, numbers
// and flags. A name that matches none of these groups falls through to the "unknown option" error.
// An option given twice is not an error; the later value replaces the earlier one.
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // There are no positional arguments, so "--" has nothing to separate and is refused like
        // "-" or an empty argument.
        if (!arg.starts_with('-') || arg == "-" || arg == "--") {
            return std::unexpected("unexpected argument " + quoted(arg));
        }
        // Only long options are split, at the first "=": "--title=a=b" gives the value "a=b",
        // while "-o=site" stays whole and ends as an unknown option.
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        // No value and an empty value are different: "--output" leaves this unset and looks at the
        // next argument, "--output=" sets it to an empty text and is refused.
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) value = arg.substr(equals + 1);
        const bool title = name == "--title";
        if (title || name == "--description") {
            std::optional<std::string>& text = title ? options.title : options.description;
            const std::size_t max = title ? kMaxTitleCharacters : kMaxDescriptionCharacters;
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a text");
                // Moving `i` on keeps the loop from reading the value as an option. The next
                // argument is taken whatever it looks like, so "--title --help" sets the title to
                // "--help".
                value = args[++i];
            }
            // An empty description passes, and is stored as a set but empty optional, which
            // differs from a description that was not given.
            if (title && value->empty()) return std::unexpected(std::string(name) + " needs a text");
            if (auto refused = refused_page_text(name, *value, max)) return std::unexpected(*refused);
            text = std::string(*value);
            continue;
        }
        // The options that store a plain string share one path: the name picks the member to write
        // and the noun for the error message, and the block below fetches and checks the value.
        std::string* target = nullptr;
        std::string_view needs = "a file";
        if (name == "--output" || name == "-o") {
            target = &options.output;
            needs = "a folder";
        }
        // emplace() makes the optional hold a string that `target` can point to. It is briefly
        // empty, but the parse either fills it or returns an error.
        if (name == "--config") target = &options.config.emplace();
        if (name == "--previous") target = &options.previous;
        if (name == "--previous-feed") target = &options.previous_feed;
        if (name == "--site-url") {
            target = &options.site_url;
            needs = "an address";
        }
        if (target != nullptr) {
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs " + std::string(needs));
                value = args[++i];
            }
            // An empty string in previous, previous_feed or site_url stands for "not given", so an
            // empty value must not be stored as if it were one.
            if (value->empty()) return std::unexpected(std::string(name) + " needs " + std::string(needs));
            *target = std::string(*value);
            continue;
        }
        if (name == "--search-chunk") {
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a number of packages");
                value = args[++i];
            }
            std::uint32_t packages = 0;
            const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), packages);
            // The comparison of `end` refuses trailing characters, as in "70000x", where
            // from_chars stops early without an error. An empty value, a sign or a number too
            // large for the type shows up in `error`.
            if (error != std::errc() || end != value->data() + value->size() || packages < kMinSearchChunk ||
                packages > kMaxSearchChunk) {
                return std::unexpected(std::string(name) + " needs a number of packages from " +
                                       std::to_string(kMinSearchChunk) + " to " + std::to_string(kMaxSearchChunk) +
                                       ", not " + quoted(*value));
            }
            options.search_chunk = packages;
            continue;
        }
        if (name == "--sort-memory") {
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a number of MiB");
                value = args[++i];
            }
            std::size_t mib = 0;
            const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), mib);
            // The bounds are in MiB and the member keeps that unit; a caller that wants bytes has
            // to multiply.
            if (error != std::errc() || end != value->data() + value->size() || mib < 1 || mib > 4096) {
                return std::unexpected(std::string(name) + " needs a number of MiB from 1 to 4096, not " + quoted(*value));
            }
            options.sort_memory = mib;
            continue;
        }
        bool* flag = nullptr;
        if (name == "--help" || name == "-h") flag = &options.help;
        if (name == "--version") flag = &options.version;
        // With "--colour=red" only the name "--colour" is quoted, not the value.
        if (flag == nullptr) return std::unexpected("unknown option " + quoted(value ? name : arg));
        // `value` can only come from "=" here, because flags do not take the next argument:
        // "--version=1" is refused.
        if (value) return std::unexpected(std::string(name) + " takes no value");
        *flag = true;
    }
    // Checked after the loop so that --previous-feed may stand before --previous.
    if (!options.previous_feed.empty() && options.previous.empty()) {
        return std::unexpected(std::string("--previous-feed needs --previous, the ps4.db published with it"));
    }
    if (!options.site_url.empty()) {
        if (!plain_site_url(options.site_url)) {
            return std::unexpected("--site-url " + quoted(options.site_url) +
                                   " is not an http:// or https:// address without blanks, a query or a fragment");
        }
        // The slash is added after the length check, so the stored address can be one byte longer
        // than the 2048 accepted.
        if (!options.site_url.ends_with('/')) options.site_url += '/';
    }
    return options;
}

// Limits and defaults are typed out in this text, so a change to kMaxTitleCharacters,
// kMaxDescriptionCharacters or the defaults in Options has to be repeated here.
std::string help_text() {
    std::string text(kUsage);
    // The line feed right after the opening parenthesis belongs to the text and ends the usage
    // line, as kUsage has none of its own.
    text += R"(

Writes the catalogue page of the repository in the current folder: a
static site (index.html, its scripts and style, and data files) that lists
the packages of ps4.db, searches them and shows each one. Reads ps4.db
alone, read-only. The site folder is created or replaced whole; only a
folder pkgindex-site wrote (it holds .pkgindex-site) or an empty one is
replaced; never packages/, a .pkgindex/ folder, or a path that is read or
published (ps4.db, ps4.hash, ps4.flat, a signature, a key, a manifest). On
success, one line says where the site went and how to look at it.

The page's header gives its title (--title, else the title key of
.pkgindex/site.toml or the --config file, else "Package catalogue"), a
line about the repository (--description, or the description key), when
the index was
signed (the timestamp in ps4.db.minisig's trusted comment, when it is
there and names this ps4.db) or else when ps4.db was last modified, and
the ids of the public keys beside ps4.db.

When minisign.pub and ps4.db.minisig (ps4.hash.minisig, ps4.flat.minisig)
are beside ps4.db, the page gives the command that verifies them.

The packages are sorted, and their dependencies resolved, in temporary
files of TMPDIR (or /tmp), which are gone when the program ends; the
memory used stays about the same at any number of packages, and the site
written is the same whatever memory is given.

Options:
  -o, --output=DIR        write the site into DIR (default: site)
  --title=TEXT            the page's title, at most 80 characters
  --description=TEXT      a line about the repository, at most 200 characters
  --config=FILE           read title and description from FILE, a TOML file,
                          instead of .pkgindex/site.toml
  --previous=FILE         the ps4.db published before, read-only
  --previous-feed=FILE    the feed-state.txt published with it
  --site-url=URL          the address the site is published at, for the
                          feed's id and links
  --sort-memory=MIB       memory for sorting and its buffers, besides the
                          temporary files (default: 16)
  --search-chunk=N        packages per chunk of a long list of the search
                          index (default: 65536); for tests
  --version               print the version and exit
  -h, --help              print this help and exit

The site also holds feed.xml, an Atom feed of what each publication added
and updated, compared with the ps4.db given by --previous (without it, the
first publication: every package is new), and feed-state.txt, from which
the next publication (--previous-feed) keeps the last 20 entries.

Exit status: 0 site written, 1 ps4.db or the --previous one refused
(missing, not a regular file, not a package database, a row without a
name), 2 bad arguments, an unreadable .pkgindex/site.toml or --config
file, or the site could not be written. A --previous-feed that cannot be
read is a warning: the feed starts afresh.
)";
    return text;
}

}  // namespace pkgindex::site
