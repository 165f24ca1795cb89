// pkgindex-site: writes the catalogue page of a repository, a static site
// its users browse before they open the console's store, from ps4.db
// alone (never the manifests), into site/ or the folder --output names.
//
//   pkgindex-site [--output=DIR] [--title=TEXT] [--description=TEXT] [--config=FILE]
//                 [--previous=FILE [--previous-feed=FILE]] [--site-url=URL] [--sort-memory=MIB]
//                 [--search-chunk=N]
//
// Every refusal is one line on standard error, "pkgindex-site: ...", and an
// exit status (site/options.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_io.h"
#include "common/output_path.h"
#include "common/process.h"
#include "common/text_display.h"
#include "outputs/digest_file.h"
#include "site/catalogue.h"
#include "site/feed_writer.h"
#include "site/index_changes.h"
#include "site/options.h"
#include "site/page_facts.h"
#include "site/site_folder.h"
#include "site/site_writer.h"

namespace {

using namespace pkgindex::site;

constexpr const char* kDatabase = "ps4.db";

int print(const std::string& text) {
    (void)pkgindex::write_all(STDOUT_FILENO, text);
    return kExitWritten;
}

// Also prints warnings: those callers begin the message with "warning: " and drop the returned
// status, and the run goes on.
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
    // Within single quotes the shell takes everything as it is except the quote itself, so a quote
    // closes the word, adds an escaped one and opens it again: it's becomes 'it'\''s'.
    std::string word = "'";
    for (const char c : path) word += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return word + "'";
}

// Why the database at `path` (`shown` in messages) is not read, or nothing:
// it must be a regular file, never a link or a FIFO (which would block the
// read).
// Whether `path` lies below the folder `output` (both as they resolve now):
// replacing the output folder would delete what was read from it.
bool inside_folder(const std::string& path, const std::string& output) {
    char* folder = ::realpath(output.c_str(), nullptr);
    if (folder == nullptr) return false;  // no such folder yet: nothing inside it
    char* file = ::realpath(path.c_str(), nullptr);
    const std::string_view prefix(folder);
    // The character after the prefix must be a slash, or /srv/site2/a would count as inside
    // /srv/site. The root is a case of its own, as its prefix already ends in the slash. A path
    // that does not resolve is not inside.
    const bool inside = file != nullptr && std::string_view(file).starts_with(prefix) &&
                        (prefix == "/" || std::string_view(file).substr(prefix.size()).starts_with('/'));
    // Freed only after `inside` is worked out, since the views point into both buffers. realpath
    // allocated them, and free accepts the null of a failed call.
    std::free(file);
    std::free(folder);
    return inside;
}

std::optional<std::string> refused_database(const char* path, const std::string& shown, std::string_view missing,
                                            struct stat& info) {
    // lstat looks at a link itself rather than at its target, which is what lets the link be
    // refused below. On success `info` is filled for the caller; run takes the modification time
    // from it.
    if (::lstat(path, &info) != 0) {
        if (errno == ENOENT) return std::string(missing);
        return shown + " cannot be examined: " + pkgindex::os_error(errno).description;
    }
    if (S_ISLNK(info.st_mode)) return shown + " is a symbolic link; pkgindex-site reads only a regular file";
    if (!S_ISREG(info.st_mode)) {
        return shown + " is not a regular file: " + std::string(pkgindex::special_file_kind(info.st_mode));
    }
    return std::nullopt;
}

// The feed state at `path`, or why it is not read. Read whole, at most
// kMaxStateBytes, never through a link or from a FIFO.
std::expected<FeedState, std::string> read_feed_state(const std::string& path) {
    auto text = pkgindex::read_small_file(path.c_str(), kMaxStateBytes);
    if (!text) return std::unexpected(text.error().description);
    // There are two layers: the outer one holds a read error, and the inner one is empty when the
    // file is over the limit.
    if (!*text) return std::unexpected("it is larger than " + std::to_string(kMaxStateBytes) + " bytes");
    auto state = parse_feed_state(**text);
    if (!state) return std::unexpected(state.error().description);
    return std::move(*state);
}

// The feed with this publication's entry: what it changed since
// `previous_sha512`'s (empty: nothing published before) on top of the
// entries kept in `options.previous_feed`.
std::expected<FeedState, std::string> next_feed(const Options& options, const std::string& sha512,
                                                const std::string& previous_sha512, const std::string& published) {
    FeedState state;
    // A state that cannot be read costs the older entries but not the publication: `state` stays
    // empty and the run goes on after the warning. A database that cannot be compared does end it.
    if (!options.previous_feed.empty()) {
        if (auto read = read_feed_state(options.previous_feed)) {
            state = std::move(*read);
        } else {
            (void)refuse(kExitWritten, "warning: the feed starts afresh: --previous-feed " +
                                           pkgindex::display_path(options.previous_feed) + " is not read: " +
                                           read.error());
        }
    }
    const bool first = options.previous.empty();
    auto changes = compare_indexes(first ? nullptr : options.previous.c_str(), kDatabase);
    if (!changes) return std::unexpected(changes.error().description);
    // A publication that only removes packages, or changes nothing, gets no entry, and the kept
    // ones stay as they were. The first gets one even with no packages.
    if (first || changes->added_count > 0 || changes->updated_count > 0) {
        // The id depends on the two digests and not on the time, so running again with the same
        // pair of databases gives the same id, and add_feed_entry then replaces the entry instead
        // of adding another. The first publication hashes its own digest alone.
        const std::string id = name_uuid("publication " + (first ? std::string() : previous_sha512 + " ") + sha512);
        // `changes` is moved from here, so its counts have to be read before this line.
        add_feed_entry(state, FeedEntry{id, published, first, std::move(*changes)});
    }
    // The site's address wins over a kept id. Without an address the kept id stays, so that
    // readers go on seeing the same feed, and a new one is made from the digest only when there is
    // none.
    if (!options.site_url.empty()) {
        state.id = options.site_url + kFeedName;
    } else if (state.id.empty()) {
        state.id = name_uuid("feed " + sha512);
    }
    return state;
}

// Does everything that can be refused from the input first: databases, configuration and feed are
// read and both feed texts made before the output folder is touched. The site is then written into
// a prepared folder and put in place by the commit at the end, so a return before that leaves the
// commit undone.
int run(const Options& options) {
    struct stat info{};
    if (auto refused = refused_database(kDatabase, "ps4.db", "no ps4.db in this folder; run pkgindex first", info)) {
        return refuse(kExitDatabaseRefused, *refused);
    }
    std::string previous_sha512;
    if (!options.previous.empty()) {
        struct stat previous_info{};
        const std::string shown = "--previous " + pkgindex::display_path(options.previous);
        if (auto refused = refused_database(options.previous.c_str(), shown, shown + " does not exist", previous_info)) {
            return refuse(kExitDatabaseRefused, *refused);
        }
        auto previous = pkgindex::digest_database(options.previous.c_str());
        if (!previous) return refuse(kExitDatabaseRefused, shown + " cannot be read: " + previous.error().error.description);
        previous_sha512 = std::move(previous->hex);
    }
    auto digest = pkgindex::digest_database(kDatabase);
    if (!digest) return refuse(kExitDatabaseRefused, "ps4.db cannot be read: " + digest.error().error.description);
    digest->source.reset();
    // The option is in MiB: 64 gives 64 << 20 = 67108864 bytes. The same limit goes to reading the
    // packages and to writing the site.
    const std::size_t memory = options.sort_memory << 20;
    auto catalogue = read_packages(kDatabase, memory);
    if (!catalogue) {
        return refuse(kExitDatabaseRefused, "ps4.db is not a package database this page can show: " +
                                                catalogue.error().description);
    }
    auto config = read_site_config(options.config);
    if (!config) return refuse(kExitNotWritten, "site not written: " + config.error().description);
    PageFacts page;
    // The command line goes before the configuration file; with neither, the title PageFacts
    // starts with stays.
    if (auto title = options.title ? options.title : config->title) page.title = std::move(*title);
    page.description = options.description ? options.description : config->description;
    // A starting value, replaced below if there is a signature time.
    page.published.seconds = static_cast<std::int64_t>(info.st_mtim.tv_sec);
    // Three outcomes: an error warns and keeps the modification time, an empty value keeps it
    // without a word, and a time replaces it.
    auto signature = signature_time(digest->hex);
    if (!signature) {
        (void)refuse(kExitWritten, "warning: the page gives ps4.db's modification time, not the signature's: "
                                   "ps4.db.minisig: " + signature.error().description);
    } else if (*signature) {
        page.published = std::move(**signature);
    }
    // The publication's time, as the page's header gives it: when its
    // signature was made, or else when its ps4.db was written.
    const std::string published = atom_time(static_cast<std::time_t>(page.published.seconds));
    auto feed = next_feed(options, digest->hex, previous_sha512, published);
    if (!feed) return refuse(kExitDatabaseRefused, "the feed cannot be made: " + feed.error());
    // Has to come before `facts` is built, which moves the page, title included, and the digest's
    // hex text.
    const std::string feed_xml = atom_feed(*feed, page.title, options.site_url, published);
    const std::string feed_state = feed_state_text(*feed);
    const IndexFacts facts{std::move(digest->hex), verify_facts(AT_FDCWD), std::move(page), options.search_chunk};
    for (const std::string& left_out : facts.verify.left_out) (void)refuse(kExitWritten, "warning: " + left_out);

    if (auto refused = pkgindex::refused_output_path(options.output, pkgindex::OutputRole::kReport)) {
        return refuse(kExitNotWritten, "site not written: --output: " + refused->description);
    }
    for (const auto& [option, path] : {std::pair{"--previous", &options.previous},
                                       std::pair{"--previous-feed", &options.previous_feed}}) {
        // Must be checked before the folder is prepared and committed, as the files the user named
        // would be lost with the old folder. An option not given has an empty path and is passed
        // over.
        if (!path->empty() && inside_folder(*path, options.output)) {
            return refuse(kExitNotWritten, std::string("site not written: ") + option + " " +
                                               pkgindex::display_path(*path) +
                                               " is inside the output folder, which is replaced whole: copy it out first");
        }
    }
    auto folder = SiteFolder::prepare(options.output);
    if (!folder) return refuse(kExitNotWritten, "site not written: " + folder.error().description);
    if (auto written = write_site(folder->dir(), *catalogue, facts, memory); !written) {
        return refuse(kExitNotWritten, "site not written: " + written.error().description);
    }
    // The feed files go into the same prepared folder as the pages, before the commit, so page and
    // feed are put in place together. The pairs hold pointers, which saves copying the texts.
    for (const auto& [name, bytes] : {std::pair{kFeedName, &feed_xml}, std::pair{kFeedStateName, &feed_state}}) {
        if (auto written = write_new_file(folder->dir(), name, *bytes); !written) {
            return refuse(kExitNotWritten,
                          "site not written: cannot write " + std::string(name) + ": " + written.error().description);
        }
    }
    auto committed = folder->commit();
    if (!committed) return refuse(kExitNotWritten, "site not written: " + committed.error().description);
    // A commit can succeed and still have something to report; the exit status then stays that of
    // a written site.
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
    // Leaves out the program's name. The views point into argv, which lasts as long as main does.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) return refuse(kExitNotWritten, options.error() + "; " + std::string(kUsage));
    if (options->help) return print(help_text());
    if (options->version) return print("pkgindex-site " PKGINDEX_VERSION "\n");
    // Running out of memory in the run ends as a one-line refusal with an exit status, like other
    // failures, rather than as an abort. Other exceptions are not caught here.
    try {
        return run(*options);
    } catch (const std::bad_alloc&) {
        return refuse(kExitNotWritten, "out of memory; the site was not written");
    }
}
