#include "site/options.h"

#include <charconv>
#include <optional>

#include "common/text_display.h"

namespace pkgindex::site {

namespace {

std::string quoted(std::string_view arg) {
    std::string out = "\"";
    out += display_path(arg);
    out += '"';
    return out;
}

}  // namespace

std::expected<Options, std::string> parse_options(const std::vector<std::string_view>& args) {
    Options options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (!arg.starts_with('-') || arg == "-" || arg == "--") {
            return std::unexpected("unexpected argument " + quoted(arg));
        }
        const std::size_t equals = arg.starts_with("--") ? arg.find('=') : std::string_view::npos;
        const std::string_view name = arg.substr(0, equals);
        std::optional<std::string_view> value;
        if (equals != std::string_view::npos) value = arg.substr(equals + 1);
        if (name == "--output" || name == "-o") {
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a folder");
                value = args[++i];
            }
            if (value->empty()) return std::unexpected(std::string(name) + " needs a folder");
            options.output = std::string(*value);
            continue;
        }
        if (name == "--sort-memory") {
            if (!value) {
                if (i + 1 == args.size()) return std::unexpected(std::string(name) + " needs a number of MiB");
                value = args[++i];
            }
            std::size_t mib = 0;
            const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), mib);
            if (error != std::errc() || end != value->data() + value->size() || mib < 1 || mib > 4096) {
                return std::unexpected(std::string(name) + " needs a number of MiB from 1 to 4096, not " + quoted(*value));
            }
            options.sort_memory = mib;
            continue;
        }
        bool* flag = nullptr;
        if (name == "--help" || name == "-h") flag = &options.help;
        if (name == "--version") flag = &options.version;
        if (flag == nullptr) return std::unexpected("unknown option " + quoted(value ? name : arg));
        if (value) return std::unexpected(std::string(name) + " takes no value");
        *flag = true;
    }
    return options;
}

std::string help_text() {
    std::string text(kUsage);
    text += R"(

Writes the catalogue page of the repository in the current folder: a
static site (index.html, its scripts and style, and data files) that lists
the packages of ps4.db, searches them and shows each one. Reads ps4.db
alone, read-only. The site folder is created or replaced whole; only a
folder pkgindex-site wrote (it holds .pkgindex-site) or an empty one is
replaced; never packages/, a .pkgindex/ folder, or a path that is read or
published (ps4.db, ps4.hash, ps4.flat, a signature, a key, a manifest). On
success, one line says where the site went and how to look at it.

When minisign.pub and ps4.db.minisig (ps4.hash.minisig, ps4.flat.minisig)
are beside ps4.db, the page gives the command that verifies them.

The packages are sorted, and their dependencies resolved, in temporary
files of TMPDIR (or /tmp), which are gone when the program ends; the
memory used stays about the same at any number of packages, and the site
written is the same whatever memory is given.

Options:
  -o, --output=DIR  write the site into DIR (default: site)
  --sort-memory=MIB memory for sorting and its buffers, besides the
                    temporary files (default: 16)
  --version         print the version and exit
  -h, --help        print this help and exit

Exit status: 0 site written, 1 ps4.db refused (missing, not a regular
file, not a package database, a row without a name), 2 bad arguments or
the site could not be written.
)";
    return text;
}

}  // namespace pkgindex::site
