// pkgindex-site: writes the catalogue page of a repository, a static site
// its users browse before they open the console's store, from ps4.db
// alone (never the manifests), into site/ or the folder --output names.
//
//   pkgindex-site [--output=DIR] [--sort-memory=MIB]
//
// Every refusal is one line on standard error, "pkgindex-site: ...", and an
// exit status (site/options.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/output_path.h"
#include "common/process.h"
#include "common/text_display.h"
#include "outputs/digest_file.h"
#include "site/catalogue.h"
#include "site/options.h"
#include "site/site_folder.h"
#include "site/site_writer.h"

namespace {

using namespace pkgindex::site;

constexpr const char* kDatabase = "ps4.db";

int print(const std::string& text) {
    (void)pkgindex::write_all(STDOUT_FILENO, text);
    return kExitWritten;
}

int refuse(int status, std::string_view message) {
    std::string line = "pkgindex-site: ";
    line += pkgindex::one_line(message);
    line += '\n';
    (void)pkgindex::write_all(STDERR_FILENO, line);
    return status;
}

// A path as a shell word that can be pasted: quoted unless plain.
std::string shell_word(const std::string& path) {
    if (path.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._/-") ==
            std::string::npos &&
        !path.starts_with('-')) {
        return path;
    }
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

int run(const Options& options) {
    // The database: a regular file, never a link or a FIFO (which would
    // block the read).
    struct stat info{};
    if (::lstat(kDatabase, &info) != 0) {
        if (errno == ENOENT) return refuse(kExitDatabaseRefused, "no ps4.db in this folder; run pkgindex first");
        return refuse(kExitDatabaseRefused, "ps4.db cannot be examined: " + pkgindex::os_error(errno).description);
    }
    if (S_ISLNK(info.st_mode)) {
        return refuse(kExitDatabaseRefused, "ps4.db is a symbolic link; pkgindex-site reads only a regular file");
    }
    if (!S_ISREG(info.st_mode)) {
        return refuse(kExitDatabaseRefused,
                      "ps4.db is not a regular file: " + std::string(pkgindex::special_file_kind(info.st_mode)));
    }
    auto digest = pkgindex::digest_database(kDatabase);
    if (!digest) return refuse(kExitDatabaseRefused, "ps4.db cannot be read: " + digest.error().error.description);
    digest->source.reset();
    const std::size_t memory = options.sort_memory << 20;
    auto catalogue = read_packages(kDatabase, memory);
    if (!catalogue) {
        return refuse(kExitDatabaseRefused, "ps4.db is not a package database this page can show: " +
                                                catalogue.error().description);
    }
    const IndexFacts facts{std::move(digest->hex), verify_facts(AT_FDCWD)};
    for (const std::string& left_out : facts.verify.left_out) (void)refuse(kExitWritten, "warning: " + left_out);

    if (auto refused = pkgindex::refused_output_path(options.output, pkgindex::OutputRole::kReport)) {
        return refuse(kExitNotWritten, "site not written: --output: " + refused->description);
    }
    auto folder = SiteFolder::prepare(options.output);
    if (!folder) return refuse(kExitNotWritten, "site not written: " + folder.error().description);
    if (auto written = write_site(folder->dir(), *catalogue, facts, memory); !written) {
        return refuse(kExitNotWritten, "site not written: " + written.error().description);
    }
    auto committed = folder->commit();
    if (!committed) return refuse(kExitNotWritten, "site not written: " + committed.error().description);
    if (*committed) (void)refuse(kExitWritten, "warning: " + **committed);
    const std::string shown = shell_word(pkgindex::display_path(options.output));
    (void)pkgindex::write_all(STDOUT_FILENO, "pkgindex-site: wrote the catalogue of " +
                                                 std::to_string(catalogue->count()) + " packages to " + shown +
                                                 "; publish that folder, or look at it first with: python3 -m "
                                                 "http.server --bind 127.0.0.1 --directory " + shown +
                                                 " (then open http://127.0.0.1:8000/)\n");
    return kExitWritten;
}

}  // namespace

int main(int argc, char** argv) {
    pkgindex::prepare_process();
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) return refuse(kExitNotWritten, options.error() + "; " + std::string(kUsage));
    if (options->help) return print(help_text());
    if (options->version) return print("pkgindex-site " PKGINDEX_VERSION "\n");
    try {
        return run(*options);
    } catch (const std::bad_alloc&) {
        return refuse(kExitNotWritten, "out of memory; the site was not written");
    }
}
