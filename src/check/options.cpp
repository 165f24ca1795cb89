/*
 * Turns the arguments into Options in one pass from left to right, stopping at the first problem
 * with a message that names it. Values with a fixed set of spellings go through choose() and its
 * tables, and the rest are copied into strings, so the result does not depend on the argument
 * views. format_asked() is a separate, forgiving scan for the format alone, which still gives an
 * answer when parse_options() refuses the same arguments.
 */
#include "check/options.h"

#include <array>
#include <optional>
#include <utility>

#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// One accepted spelling and the value it stands for. A template, so that choose() serves both
// tables below.
template <typename T>
struct Choice {
    std::string_view name;
    T value;
};

// The order here is the order in which an error message lists the names. kUsage and help_text()
// spell the names out by themselves, so a new format has to be added there too.
constexpr std::array<Choice<Format>, 4> kFormats = {{
    {"gcc", Format::kGcc},
    {"json", Format::kJson},
    {"github", Format::kGithub},
    {"sarif", Format::kSarif},
}};

// As with the formats, kUsage and help_text() repeat these names.
constexpr std::array<Choice<ColorMode>, 3> kColors = {{
    {"auto", ColorMode::kAuto},
    {"always", ColorMode::kAlways},
    {"never", ColorMode::kNever},
}};

// Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict) about the
// inlined `"\"" + std::string`, wrongly.
std::string quoted(std::string_view arg) {
    std::string out = "\"";
    out += display_path(arg);
    out += '"';
    return out;
}

// Matches the spelling exactly, case included. The names are gathered while searching, so the list
// is complete once nothing has matched: a bad format ends in "for --format (one of gcc, json,
// github, sarif)".
template <typename T, std::size_t N>
std::expected<T, std::string> choose(const std::array<Choice<T>, N>& choices, std::string_view option,
                                     std::string_view value) {
    std::string names;
    for (const auto& choice : choices) {
        if (choice.name == value) return choice.value;
        if (!names.empty()) names += ", ";
        names += choice.name;
    }
    return std::unexpected("bad value " + quoted(value) + " for " + std::string(option) + " (one of " + names + ")");
}

}  // namespace

// A bad value is passed over and leaves the earlier choice standing: "--format=json --format=xml"
// gives kJson.
std::optional<Format> format_asked(const std::vector<std::string_view>& args) {
    std::optional<Format> format;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == "--") break;
        std::optional<std::string_view> value;
        if (arg.starts_with("--format=")) {
            value = arg.substr(std::string_view("--format=").size());
        } else if (arg == "--format" && i + 1 < args.size()) {
            // Steps over the value as parse_options() does, so a "--" given as the value does not
            // end the scan.
            value = args[++i];
        }
        // Reached by other arguments, and by a "--format" that comes last with nothing after it.
        if (!value) continue;
        if (auto chosen = choose(kFormats, "--format", *value)) format = *chosen;
    }
    return format;
}

// Flags such as --help do not end the pass, so a bad option after them is still refused. When an
// option with a value is repeated, the last one wins.
std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args) {
    Options options;
    bool options_end = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Anything else that begins with "-" before "--" is refused rather
        // than taken for a path ("-" too: there is no standard input to
        // check), so a typo never checks the wrong place and passes.
        if (options_end || !arg.starts_with('-')) {
            // An empty argument does not begin with "-", so it arrives here even before "--".
            if (arg.empty()) return std::unexpected(std::string("a path is empty"));
            options.paths.emplace_back(arg);
            continue;
        }
        // Needs its own test: with no letters after the dash, the short-flag loop below would run
        // zero times and accept it silently.
        if (arg == "-") return std::unexpected(std::string("unknown option \"-\""));
        // Only the first "--" gets here. A later one is taken as a path above, because options_end
        // is already set.
        if (arg == "--") {
            options_end = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            // Grouped short flags; none of them takes a value.
            for (const char flag : arg.substr(1)) {
                if (flag == 'q') {
                    options.quiet = true;
                } else if (flag == 'h') {
                    options.help = true;
                } else {
                    // One unknown letter refuses the whole argument, and the message shows it
                    // whole: "-qx" is named, not "x".
                    return std::unexpected("unknown option " + quoted(arg));
                }
            }
            continue;
        }
        // Splits at the first "=", so a value may hold more of them: "--summary=a=b" gives the
        // value "a=b". Without any "=", the name is the whole argument.
        const std::size_t equals = arg.find('=');
        const std::string_view name = arg.substr(0, equals);
        std::optional<std::string_view> value;
        // "--summary=" gives a value that is present but empty, which is kept apart from no value
        // at all: it does not take the next argument.
        if (equals != std::string_view::npos) value = arg.substr(equals + 1);

        if (name == "--format" || name == "--color" || name == "--summary" || name == "--published-keys" ||
            name == "--config") {
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a value");
                // Takes the next argument whatever it looks like, even one that begins with "-",
                // and moves past it so that it is not read again as an option or a path.
                value = args[++i];
            }
            if (name == "--summary") {
                if (value->empty()) return std::unexpected(std::string("--summary needs a file name"));
                options.summary = std::string(*value);
            } else if (name == "--config") {
                if (value->empty()) return std::unexpected(std::string("--config needs a file name"));
                options.config = std::string(*value);
            } else if (name == "--published-keys") {
                if (value->empty()) return std::unexpected(std::string("--published-keys needs a folder"));
                options.published_keys = std::string(*value);
            } else if (name == "--format") {
                auto format = choose(kFormats, name, *value);
                if (!format) return std::unexpected(std::move(format.error()));
                options.format = *format;
            } else {
                // --color is the one name of the outer condition left at this point. A name added
                // to that condition needs its own branch before this one.
                auto color = choose(kColors, name, *value);
                if (!color) return std::unexpected(std::move(color.error()));
                options.color = *color;
            }
            continue;
        }
        // Points at the field to set, so that the two refusals below are written once for all of
        // these flags. It stays null for an unknown name.
        bool* flag = nullptr;
        if (name == "--strict") flag = &options.strict;
        if (name == "--quiet") flag = &options.quiet;
        if (name == "--help") flag = &options.help;
        if (name == "--version") flag = &options.version;
        if (name == "--no-config") flag = &options.no_config;
        // Tested before the value, so "--foo=1" is reported as an unknown option, by its name
        // without the "=1".
        if (flag == nullptr) return std::unexpected("unknown option " + quoted(value ? name : arg));
        // A flag takes no value in any form: "--strict=no" is refused rather than read as
        // switching it on or off.
        if (value) return std::unexpected(std::string(name) + " takes no value");
        *flag = true;
    }
    // Checked after the loop, so the pair is refused in whichever order the two were given.
    if (options.config && options.no_config) {
        return std::unexpected(std::string("--config and --no-config cannot be given together"));
    }
    return options;
}

std::string help_text() {
    // kUsage has no line feed of its own; the raw string opens with one, which ends the synopsis,
    // and a second leaves a blank line below it.
    std::string text(kUsage);
    text += R"(

Reports every problem of the manifests below PATH/packages/ at once, as
pkgindex would meet them, and writes nothing. A PATH that is a folder is a
repository folder (default: the current folder); a PATH that is a file is
a file of the repository in the current folder (as pre-commit gives them),
checked only where pkgindex would read it.

Options:
  --format=FORMAT  gcc (default: path:line:column: error: message [code]),
                   json, github (GitHub Actions annotations) or sarif
  --strict         warnings fail the check too
  -q, --quiet      no summary line, no note for a file passed over
  --color=WHEN     colour the gcc format: auto (default: on a terminal,
                   unless NO_COLOR is set or TERM is dumb), always or
                   never
  --summary=FILE   also append a Markdown report to FILE (for example
                   "$GITHUB_STEP_SUMMARY"): the problems, and what the next
                   pkgindex run would change in ps4.db. Never a file that
                   is read or published (ps4.db, ps4.hash, ps4.flat, a
                   signature, a key, a manifest, anything in packages/)
  --published-keys=DIR
                   compare the public keys committed in PATH/.pkgindex/
                   with the *.pub published with the index, in DIR:
                   each key added, changed or removed is reported first
  --config=FILE    read the review rules' settings from FILE instead of
                   each repository's .pkgindex/check.toml (which is read
                   when it is there)
  --no-config      read no settings: every review rule on, nothing
                   provided from outside the repository
  --version        print the version and exit
  -h, --help       print this help and exit

Exit status: 0 no errors (with --strict, no warnings either), 1 problems
found, 2 nothing could be checked.
)";
    return text;
}

}  // namespace pkgindex::check
