/*
 * Turns the argument list into one Options value, or into a message that main prints with the
 * usage text. parse_options works in two stages: a loop reads the arguments in whatever order they
 * come and checks each on its own, then a switch on the command refuses what is missing and what
 * does not go with it. The second stage has to wait for the loop to end, because an option may
 * stand before its command. Nothing here opens a file or a descriptor, so a value that passes is
 * well formed but may still fail in use.
 */
#include "sign/options.h"

#include <charconv>
#include <climits>

#include "common/text_display.h"

namespace pkgindex::sign {

namespace {

constexpr const char* kUsage =
    "usage: pkgindex-sign generate --public-key FILE --secret-key FILE [--unencrypted] [--passphrase-fd N]\n"
    "       pkgindex-sign sign [--secret-key FILE] [--passphrase-fd N]\n"
    "       pkgindex-sign verify --public-key FILE|BASE64 [--public-key ...] [--max-age DAYS] [--state FILE]\n"
    "       pkgindex-sign --help | --version\n";

}  // namespace

// The raw string begins with a line break, which leaves a blank line after the usage lines.
// Escapes are not processed in it, so the \t of the trusted comment is shown as those two
// characters. The exit statuses are spelled out by hand and have to be kept in step with the kExit
// constants in options.h.
std::string help_text() {
    return std::string(kUsage) + R"(
Signs the index files of a package repository (ps4.db, ps4.hash, ps4.flat)
with minisign's formats, and checks them. sign and verify work in the
current folder, the repository folder where pkgindex ran.

Commands:
  generate   make a key pair; never overwrites an existing file. The secret
             key is encrypted with a passphrase (asked twice on the terminal
             without echo, or read from --passphrase-fd) unless --unencrypted
             is given, which is meant for a CI secret store.
  sign       write ps4.db.minisig, ps4.hash.minisig and ps4.flat.minisig,
             each with the trusted comment
             "timestamp:<seconds>\tfile:<name>\tps4.db-sha512:<digest>".
             The secret key comes from --secret-key FILE or, without it,
             from the environment variable PKGINDEX_SECRET_KEY, which holds
             the key file's whole text (and is cleared at start).
  verify     check the three signatures against the public keys given, that
             each trusted comment names its file and this ps4.db, and that
             ps4.hash is the digest of ps4.db; with --state, that the index
             is not older than the newest accepted before.

No output is ever a file that is read or published: ps4.db, ps4.hash,
ps4.flat, a signature other than sign's own three, a manifest, a key file
(but for generate's), or anything in packages/.

Options:
  --public-key FILE|BASE64  generate: where to write the public key;
                            verify: a public key file, or the key's base64
                            line itself; give it again for more keys
  --secret-key FILE         the secret key file (written by generate)
  --unencrypted             generate: do not encrypt the secret key
  --passphrase-fd N         read the passphrase's first line from file
                            descriptor N instead of the terminal
  --max-age DAYS            verify: refuse signatures older than DAYS days,
                            and signatures dated more than 10 minutes ahead
  --state FILE              verify: remember in FILE the newest index
                            accepted (its ps4.db signature's time and
                            digest), and refuse an older one, or another
                            one of the same time: a mirror serving an old
                            index. A missing FILE is a first use; FILE is
                            written, whole, only when all verified
  -h, --help                show this help and exit
  --version                 show the version and exit

Exit status:
  0  done: the key pair written, the files signed, or all verified
  1  a signature, or the signature of its trusted comment, does not verify
  2  the command line is wrong
  3  a file was signed with a key that none of the public keys given has
  4  a trusted comment does not have the form above, names another file,
     or names another ps4.db
  5  ps4.hash is not the SHA-512 of ps4.db
  6  signed longer ago than --max-age, dated in the future, or older than
     the index --state recorded
  7  a file is missing, a link or special file, too large, not well formed,
     cannot be read or written, or (generate) already exists; or an output
     would be a file that is read or published (ps4.db, ps4.hash,
     ps4.flat, a signature, a manifest, a key file other than generate's,
     anything in packages/)
  8  the secret key cannot be used: not well formed, no passphrase, wrong
     passphrase, or scrypt costs beyond the bound
)";
}

namespace {

// Arguments repeated in an error message go through here, and so through display_path, before they
// reach the terminal.
std::string quoted(std::string_view arg) {
    std::string out = "\"";
    out += display_path(arg);
    out += '"';
    return out;
}

// Accepts plain decimal digits from 0 to `max` and nothing around them: "30" gives 30, while "",
// "+30", "-1" and "30d" give no value.
template <typename T>
std::optional<T> parse_number(std::string_view text, T max) {
    T value{};
    // The empty test comes first because front() needs at least one character. The sign test is
    // needed for int, where from_chars would take "-0" or "-1".
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops quietly at the first character that is no digit, so "30d" is caught only by
    // comparing `end`. A number too large for T is reported in `ec`, and `value` is compared with
    // `max` only once it is known to be set.
    if (ec != std::errc{} || end != text.data() + text.size() || value > max) return std::nullopt;
    return value;
}

}  // namespace

std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        // Only noted here, not acted on: the loop goes on, so "--help --bogus" is still an error.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            continue;
        }
        if (arg == "--version") {
            options.version = true;
            continue;
        }
        // An empty argument also comes here and is refused as an unknown command. A second bare
        // word is refused even when it repeats the first.
        if (!arg.starts_with('-')) {
            if (options.command != Command::kNone) return std::unexpected("unexpected argument " + quoted(arg));
            if (arg == "generate") {
                options.command = Command::kGenerate;
            } else if (arg == "sign") {
                options.command = Command::kSign;
            } else if (arg == "verify") {
                options.command = Command::kVerify;
            } else {
                return std::unexpected("unknown command " + quoted(arg) + " (one of generate, sign, verify)");
            }
            continue;
        }
        // Compared whole, before the split at '=', so "--unencrypted=yes" is not taken for this
        // flag and ends as an unknown option.
        if (arg == "--unencrypted") {
            options.unencrypted = true;
            continue;
        }
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Splits at the first '=' only, so "--public-key=abc=" keeps the value "abc=" with its
        // base64 padding. "--state=" has an empty value, which is not the same as having none.
        if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        // Checked before a value is looked for, so a mistyped option is reported as unknown and
        // does not swallow the next argument. The last else below relies on this list: whatever
        // reaches it is --max-age, so a new name added here needs a branch of its own.
        if (name != "--public-key" && name != "--secret-key" && name != "--passphrase-fd" && name != "--max-age" &&
            name != "--state") {
            return std::unexpected("unknown option " + quoted(arg));
        }
        if (!value) {
            if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a value");
            // Moves the loop's own index on, so the value is not read again as an argument. It is
            // taken whatever it looks like: "--state --help" names a file "--help".
            value = args[++i];
        }
        if (name == "--public-key") {
            options.public_keys.emplace_back(*value);
        } else if (name == "--secret-key") {
            // Only --public-key collects several values. A repeated --state, --passphrase-fd or
            // --max-age replaces the earlier one.
            if (options.secret_key) return std::unexpected("--secret-key given twice");
            options.secret_key = std::string(*value);
        } else if (name == "--state") {
            if (value->empty()) return std::unexpected(std::string("--state needs a file name"));
            options.state = std::string(*value);
        } else if (name == "--passphrase-fd") {
            const auto fd = parse_number<int>(*value, INT_MAX);
            if (!fd) return std::unexpected("bad value " + quoted(*value) + " for --passphrase-fd (a file descriptor)");
            options.passphrase_fd = *fd;
        } else {
            // 0 is a valid age and differs from the option not being given, so later code has to
            // test whether the optional holds a value, not whether the number is zero.
            const auto days = parse_number<std::uint64_t>(*value, kMaxAgeDaysLimit);
            if (!days) {
                return std::unexpected("bad value " + quoted(*value) + " for --max-age (whole days, 0 to " +
                                       std::to_string(kMaxAgeDaysLimit) + ")");
            }
            options.max_age_days = *days;
        }
    }
    // Leaves before the command is checked, so --help and --version work without a command or
    // beside an incomplete one. The command may then still be kNone, which is why main looks at
    // these two flags before its switch.
    if (options.help || options.version) return options;

    // Builds the message for two things that exclude each other; the second may be a command or,
    // as for --unencrypted, another option.
    const auto refuse = [](std::string_view option, std::string_view command) {
        return std::unexpected(std::string(option) + " does not go with " + std::string(command));
    };
    switch (options.command) {
        case Command::kNone: return std::unexpected(std::string("no command given"));
        case Command::kGenerate:
            // The list is shared with verify, which takes several keys; generate writes one file,
            // so both none and two are refused.
            if (options.public_keys.size() != 1) return std::unexpected(std::string("generate needs one --public-key FILE"));
            if (!options.secret_key) return std::unexpected(std::string("generate needs --secret-key FILE"));
            if (options.max_age_days) return refuse("--max-age", "generate");
            if (options.state) return refuse("--state", "generate");
            // With no encryption there is no passphrase to read, so a descriptor for one
            // contradicts the request.
            if (options.unencrypted && options.passphrase_fd) return refuse("--passphrase-fd", "--unencrypted");
            // Both keys are written to files, and one name for both would leave room for only one
            // of them. The names are compared as typed.
            if (options.public_keys.front() == *options.secret_key) {
                return std::unexpected(std::string("the public and the secret key need two different files"));
            }
            break;
        // A missing --secret-key is no error here, because main also hands run_sign the key taken
        // from the environment.
        case Command::kSign:
            if (!options.public_keys.empty()) return refuse("--public-key", "sign");
            if (options.unencrypted) return refuse("--unencrypted", "sign");
            if (options.max_age_days) return refuse("--max-age", "sign");
            if (options.state) return refuse("--state", "sign");
            break;
        // Verifying uses public keys alone, so whatever concerns a secret key or its passphrase is
        // refused.
        case Command::kVerify:
            if (options.public_keys.empty()) return std::unexpected(std::string("verify needs --public-key"));
            if (options.secret_key) return refuse("--secret-key", "verify");
            if (options.unencrypted) return refuse("--unencrypted", "verify");
            if (options.passphrase_fd) return refuse("--passphrase-fd", "verify");
            break;
    }
    return options;
}

}  // namespace pkgindex::sign
