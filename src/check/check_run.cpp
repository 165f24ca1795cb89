// The check itself. The builder stops at its first failure; this keeps
// calling next_manifest after one (the walk stays usable), parses every
// manifest the walk hands over, and turns each failure and each finding of
// check/lint.h into a problem for the reporter.
//
// next_manifest drops the walk's refusals silently, the root's included,
// because the builder treats a missing "packages/" as an empty walk. The
// checker must tell "nothing to check" from "nothing could be checked", so
// before any walk it examines every path given, and each folder's root
// with a DirectoryWalk of its own: the root's entry, then the refusal to
// open its listing if there is one. One path that cannot be checked means
// no report at all.
#include "check/check_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check/change_set.h"
#include "check/columns.h"
#include "check/display.h"
#include "check/duplicates.h"
#include "check/file_place.h"
#include "check/key_changes.h"
#include "check/lint.h"
#include "check/look_alike_rule.h"
#include "check/name_table.h"
#include "check/notes.h"
#include "check/output_files.h"
#include "check/problem_order.h"
#include "check/reporter.h"
#include "check/review/check_config.h"
#include "check/review/references.h"
#include "check/review/review_package.h"
#include "check/review/version_order.h"
#include "check/tree_safety.h"
#include "check/value_place.h"
#include "common/error.h"
#include "common/file_io.h"
#include "common/output_path.h"
#include "common/text_display.h"
#include "common/utf8.h"
#include "discovery/directory_walk.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"
#include "manifest/record_memory.h"

namespace pkgindex::check {

namespace {

constexpr std::string_view kRoot = "packages/";

// Why `root` cannot be walked at all, or nothing when it can. The probe is
// closed before the real walk starts, so the two never hold handles
// together.
std::optional<Error> root_fault(const std::string& root) {
    DirectoryWalk probe(root);
    auto first = probe.next();
    if (!first) return std::move(first.error().error);
    if (!*first) return os_error(ENOENT);  // a walk always produces its root; be safe all the same
    // With its trailing "/" the root is examined through a final link, so
    // anything but a directory has already failed above; a root the walk
    // would not descend into is still no folder to check.
    if ((*first)->type != EntryType::kDirectory) return os_error(ENOTDIR);
    // Opening the listing, if it fails, is the item right after the root.
    auto second = probe.next();
    if (!second && second.error().path == root) return std::move(second.error().error);
    return std::nullopt;
}

// `path` without the slashes it ends in ("/" stays "/").
std::string_view trim_slashes(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    return path;
}

std::string_view last_component(std::string_view path) {
    path = trim_slashes(path);
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Whether `dir` (the current folder when empty) looks like a packages/
// folder rather than the repository folder that holds one: it is named
// "packages", or it has manifests in it or one folder down. Only looked at after the
// check has failed, and never far: a few levels and a few thousand
// entries, so a large wrong folder costs no time.
bool looks_like_packages(const std::string& dir) {
    if (dir.empty()) {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size()) != nullptr && last_component(cwd.c_str()) == "packages") return true;
    } else if (last_component(dir) == "packages") {
        return true;
    }
    constexpr std::size_t kMaxDepth = 2;
    constexpr std::size_t kMaxEntries = 5000;
    DirectoryWalk walk(dir.empty() ? std::string("./") : join_shown(dir, ""));
    for (std::size_t seen = 0; seen < kMaxEntries; ++seen) {
        auto item = walk.next();
        if (!item) continue;
        if (!*item) break;
        const WalkEntry& entry = **item;
        if (entry.depth > 0 && is_hidden(entry)) {
            if (entry.type == EntryType::kDirectory) walk.skip_current_dir();
            continue;
        }
        if (entry.depth > 0 && is_manifest_name(entry.name)) return true;
        if (entry.type == EntryType::kDirectory && entry.depth >= kMaxDepth) walk.skip_current_dir();
    }
    return false;
}

// The folder above `dir`, as the user would type it.
std::string parent_of(std::string_view dir) {
    const std::string_view trimmed = trim_slashes(dir);
    const std::string_view last = last_component(trimmed);
    if (trimmed.empty()) return "..";
    if (last == "." || last == "..") return std::string(trimmed) + "/..";
    const std::size_t slash = trimmed.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(trimmed.substr(0, slash));
}

void write_stderr_line(std::string_view line) {
    // Escaped before, as the builder shows text; the reviewer's checker
    // also shows every invisible character.
    std::string text = one_line(line, Invisibles::kAll);
    text += '\n';
    (void)write_all(STDERR_FILENO, text);  // nowhere left to report this to
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest folder above `dir` (the current folder when empty) that
// holds a packages/ folder, as the user would type it, and whether `dir`
// lies below that packages/ folder rather than being it or beside it.
// Never more than a few dozen folders up, and never past the root.
struct RepositoryAbove {
    std::string path;
    bool below_packages = false;
};

std::optional<RepositoryAbove> repository_above(const std::string& dir) {
    constexpr int kMaxLevels = 64;
    std::string below = dir.empty() ? std::string(".") : dir;
    for (int level = 0; level < kMaxLevels; ++level) {
        const std::string candidate = parent_of(below == "." ? std::string_view("") : std::string_view(below));
        struct stat here {};
        struct stat there {};
        if (::stat(below.c_str(), &here) != 0 || ::stat(candidate.c_str(), &there) != 0) return std::nullopt;
        if (here.st_dev == there.st_dev && here.st_ino == there.st_ino) return std::nullopt;  // the root
        const std::string packages = join_shown(candidate, kRoot);
        if (is_directory(packages)) {
            // Came up through that packages/ folder, from a folder below it.
            struct stat folder {};
            const bool through = level > 0 && ::stat(packages.c_str(), &folder) == 0 &&
                                 folder.st_dev == here.st_dev && folder.st_ino == here.st_ino;
            return RepositoryAbove{candidate, through};
        }
        below = candidate;
    }
    return std::nullopt;
}

// The hint for a folder whose packages/ cannot be walked: the user is most
// likely in the wrong folder. Names the nearest folder above that holds a
// packages/ folder when there is one.
std::string wrong_folder_hint(const std::string& dir) {
    const std::optional<RepositoryAbove> above = repository_above(dir);
    const std::string shown = dir.empty() ? std::string("the current folder") : '"' + display_path(dir) + '"';
    if (above && above->below_packages) {
        const std::string repository = display_path(above->path);
        return shown + " is a folder inside the packages/ folder of the repository \"" + repository +
               "\"; give the repository folder: pkgindex-check " + repository;
    }
    if (looks_like_packages(dir)) {
        return shown + " looks like a packages/ folder itself; give the repository folder that holds it: "
                       "pkgindex-check " + display_path(above ? above->path : parent_of(dir));
    }
    if (above) {
        return shown + " has no packages/ folder; the nearest folder above that holds one is \"" +
               display_path(above->path) + "\": pkgindex-check " + display_path(above->path);
    }
    if (dir.empty()) {
        return "the current folder has no packages/ folder; run pkgindex-check in the repository folder, "
               "or give that folder: pkgindex-check DIR";
    }
    return shown + " has no packages/ folder; give the repository folder, the one that holds packages/: "
                   "pkgindex-check DIR";
}

// What a run checks: a repository folder, or one manifest file.
struct Target {
    std::string path;  // as given; empty for the current folder
    bool folder = true;
};

// Standard output, written at once. A reader that went away is told apart
// from every other failure: it ends the check quietly.
class Output {
public:
    bool write(std::string_view text) {
        if (failed_) return false;
        while (!text.empty()) {
            const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed_ = true;
                errnum_ = n < 0 ? errno : EIO;
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    bool failed() const { return failed_; }
    bool reader_gone() const { return failed_ && errnum_ == EPIPE; }
    int errnum() const { return errnum_; }

private:
    bool failed_ = false;
    int errnum_ = 0;
};

class Checker {
public:
    // `summary_file`, when open, receives the Markdown report at the end.
    // `configs` holds the review settings of each repository folder
    // checked, and of the current folder ("") for files given alone.
    Checker(const Options& options, bool color, FileHandle summary_file, std::map<std::string, ReviewConfig> configs)
        : configs_(std::move(configs)),
          strict_(options.strict),
          quiet_(options.quiet),
          reporter_(make_reporter(options.format, {options.quiet, color})),
          published_keys_(options.published_keys),
          summary_file_(std::move(summary_file)),
          summary_(summary_file_.is_open() ? make_markdown_reporter() : nullptr),
          document_(options.format == Format::kJson || options.format == Format::kSarif) {
        counts_.strict = strict_;
        if (published_keys_) counts_.key_changes.emplace();
        loose_names_.references.emplace(config_of(""), false);
    }

    bool stopped() const { return output_.failed(); }

    void report(Problem problem) {
        // A warning the repository's configuration turns off for this
        // file is not found at all; an error is never turned off.
        if (config_ != nullptr && !config_->applies(problem.rule, relative_path(problem.path))) return;
        // The messages quote values as the reader and the builder do; the
        // checker's reports also show every invisible character.
        problem.message = one_line(problem.message, Invisibles::kAll);
        if (problem.note) problem.note->message = one_line(problem.note->message, Invisibles::kAll);
        if (rule(problem.rule).severity == Severity::kError) {
            ++counts_.errors;
            failing_ = true;
        } else {
            ++counts_.warnings;
            failing_ = failing_ || strict_;
        }
        // Held until the end, so that every format lists the problems in
        // one order whatever order the file system lists entries in.
        problems_.add(std::move(problem));
    }

    // Every manifest below `dir`'s packages/, then the files a past
    // pkgindex run left beside it.
    void check_folder(const std::string& dir) {
        if (published_keys_) {
            for (KeyChange& change : compare_keys(dir, *published_keys_)) counts_.key_changes->push_back(std::move(change));
        }
        const std::string db = join_shown(dir, "ps4.db");
        const std::string hash = join_shown(dir, "ps4.hash");
        // Rows are digested only when there is a stored index to compare.
        struct stat db_info{};
        const bool compare = ::lstat(db.c_str(), &db_info) == 0;
        use_config(dir);
        Names names;
        names.digests = compare;
        names.references.emplace(*config_, true);
        const std::size_t manifests_before = counts_.manifests;
        const bool db_unsafe = check_tree_safety(dir);
        ManifestWalk walk(join_shown(dir, kRoot));
        walk.on_passed_over([this](const WalkEntry& entry) {
            if (is_misnamed_manifest(entry.name)) report_misnamed(entry.path);
        });
        walk.on_walk_error([this](const WalkError& error) { report_walk_error(error); });
        walk.on_manifest_link([this, &dir](const WalkEntry& entry) {
            // The manifest's folder is entry.depth folders below the
            // repository folder (packages/ is one).
            if (auto finding = link_outside_repository(dir, entry.path, entry.depth)) {
                report(Problem{entry.path, 0, 0, finding->rule, one_line(finding->message), std::nullopt});
            }
        });
        Batch batch;
        while (!stopped()) {
            auto next = walk.next_manifest();
            if (!next) {
                if (is_manifest_name(next.error().path)) {
                    ++counts_.manifests;
                    ++names.unknown;
                }
                report_failure(next.error());
                continue;
            }
            if (!next->has_value()) break;
            batch.add(**next, walk);
            if (batch.full()) check_batch(batch, names);
        }
        if (!batch.empty()) check_batch(batch, names);
        report_duplicates(names);
        report_references(names);
        if (stopped()) return;
        if (counts_.manifests == manifests_before) {
            report(Problem{join_shown(dir, kRoot), 0, 0, RuleId::kNoManifests,
                           "no manifest found below packages/: pkgindex would store no package and write an empty "
                           "ps4.flat",
                           std::nullopt});
        }
        if (stopped()) return;

        // What would stop the run at its own files; a ps4.db it cannot
        // build on has no stored index worth comparing. A link or a special
        // file there (reported above) leads to no index of this repository.
        bool db_refused = db_unsafe;
        const bool stores_packages = names.table.size() != 0;
        for (OutputFinding& refusal : foresee_output_failures(db, join_shown(dir, "ps4.flat"), hash, stores_packages)) {
            db_refused = db_refused || refusal.path == db;
            report(Problem{refusal.path, 0, 0, refusal.finding.rule, one_line(refusal.finding.message), std::nullopt});
            if (stopped()) return;
        }
        if (db_refused) return;
        const auto report_index = [&](const Finding& finding) {
            report(Problem{db, 0, 0, finding.rule, one_line(finding.message), std::nullopt});
        };
        if (!compare) {
            // Nothing to compare: ps4.db was not there when the walk began.
            const auto named = [](std::string_view, const RowValues&) { return true; };
            for (const Finding& finding : lint_stored_index(db.c_str(), named)) {
                report_index(finding);
                if (stopped()) return;
            }
            return;
        }
        // With a name unknown, any stored package may be that one: the
        // change set says so and calls no row stale.
        ChangeSet changes(db, names.table, digest_, names.unknown);
        std::vector<LookAlikeFinding> look_alikes;
        const auto emit = [&](const Change& change) {
            if (change.kind == Change::Kind::kStale) names.look_alikes.stale(change.name);
            if (change.kind == Change::Kind::kChanged) {
                if (auto ref = names.table.find(change.name)) {
                    LookAlikeRule::changed(names.table, *ref, change, look_alikes);
                }
            }
            report_change(change);
            review_change(change, names);
        };
        const auto findings =
            lint_stored_index(db.c_str(), [&](std::string_view name, const RowValues& row) {
                return changes.visit(name, row, emit);
            });
        // A database that cannot be read is compared with nothing.
        const bool read_whole = std::ranges::none_of(
            findings, [](const Finding& finding) { return finding.rule == RuleId::kDatabaseUnreadable; });
        if (read_whole) {
            changes.added([&](const Change& change) {
                if (auto ref = names.table.find(change.name)) names.look_alikes.added(names.table, *ref, look_alikes);
                emit(change);
            });
            counts_.changes.push_back(changes.summary());
            report_look_alikes(std::move(look_alikes));
        }
        for (const Finding& finding : findings) {
            report_index(finding);
            if (stopped()) return;
        }
        // The stale rows went unchecked: the summary says so.
        if (names.unknown != 0 && read_whole) ++counts_.stale_unchecked;
    }

    // One file named on its own, placed as the walk would meet it
    // (check/file_place.h): read and checked only when pkgindex would read
    // it, and only once however often it is given. Loose files share one
    // table of names.
    void check_file(const std::string& path) {
        use_config("");
        const FilePlace place = place_file(path, current_folder());
        if (!files_seen_.insert(place.key).second) return;
        switch (place.kind) {
            case FilePlace::Kind::kOutside:
                note(path, "pkgindex never reads this file: it is not below packages/ of the current folder, the "
                           "repository; not checked");
                return;
            case FilePlace::Kind::kHidden:
                note(path, "pkgindex never reads this file: it passes over the hidden " + display_path(place.at) +
                               "; not checked");
                return;
            case FilePlace::Kind::kOtherName:
                note(path, "pkgindex never reads this file: its name does not end in \".SRCINFO\"; not checked");
                return;
            case FilePlace::Kind::kMisnamed:
                report_misnamed(path);
                return;
            case FilePlace::Kind::kNameNotUtf8:
                ++counts_.manifests;
                report_failure(WalkFailure{place.at == place.key ? path : place.at, Error{},
                                           WalkFailure::Kind::kNameNotUtf8});
                return;
            case FilePlace::Kind::kManifest:
                break;
        }
        std::string text;
        if (auto read = read_manifest_file(path, text); !read) {
            ++counts_.manifests;
            report_failure(read.error());
            return;
        }
        check_text(path, text, loose_names_);
    }

    // Writes the problems, by path, line, column and message, then ends the report
    // unless it was cut short. Whether every problem was written.
    bool finish() {
        use_config("");
        report_duplicates(loose_names_);
        report_references(loose_names_);
        // The counts are final: the reports can open. A document's
        // problems are part of the one document that ends the report, so
        // a reader gone meanwhile leaves the check complete, as a line
        // format is when only its summary line is missing.
        if (!output_.write(reporter_->start(counts_)) && !document_) return false;
        if (summary_) (void)summary_->start(counts_);
        auto drained = problems_.drain([this](const Problem& problem) {
            const std::string text = reporter_->problem(problem);
            if (!text.empty() && !output_.write(text) && !document_) return false;
            if (summary_) (void)summary_->problem(problem);
            return true;
        });
        if (!drained) {
            order_error_ = std::move(drained.error());
            return false;
        }
        if (stopped() && !document_) return false;
        output_.write(reporter_->finish(counts_));
        if (summary_) {
            if (auto written = write_all(summary_file_.get(), summary_->finish(counts_)); !written) {
                summary_error_ = std::move(written.error());
            }
        }
        return true;
    }

    // The exit status once the check has ended; `complete` when every
    // problem was written and only the end of the report may be missing.
    int status(bool complete) const {
        if (order_error_) {
            write_stderr_line("pkgindex-check: cannot read back the problems held in a temporary file: " +
                              one_line(order_error_->description));
            return kExitNotChecked;
        }
        if (references_error_) {
            write_stderr_line("pkgindex-check: cannot read back the references held in a temporary file: " +
                              one_line(references_error_->description));
            return kExitNotChecked;
        }
        if (summary_error_) {
            write_stderr_line("pkgindex-check: cannot write the summary: " + one_line(summary_error_->description));
            return kExitNotChecked;
        }
        if (output_.failed() && !output_.reader_gone()) {
            write_stderr_line("pkgindex-check: cannot write the report to standard output: " +
                              os_error(output_.errnum()).description);
            return kExitNotChecked;
        }
        if (failing_) return kExitProblems;
        // A check cut short never says all is well.
        return complete ? kExitClean : kExitNotChecked;
    }

private:
    struct Names {
        // Each name stored so far, the path of the manifest that stored it
        // last (the one whose row a later manifest would replace) and the
        // digest of that row. The database compares names byte for byte,
        // and so does this table.
        NameTable table;
        // The manifests that failed, each a name not known.
        std::size_t unknown = 0;
        // Whether rows are digested: only when they are compared.
        bool digests = false;
        // The names given more than once, reported when all are known.
        Duplicates duplicates;
        // The names and descriptions that look like another's, found when
        // all are known.
        LookAlikeRule look_alikes;
        // What the manifests' references name, settled when all are known.
        std::optional<References> references;
    };

    // The settings of the repository folder `dir` ("" for the current
    // folder), which the problems found from now on are held to.
    void use_config(const std::string& dir) {
        config_ = &config_of(dir);
        config_prefix_ = join_shown(dir, "");
    }

    const ReviewConfig& config_of(const std::string& dir) {
        // Every folder checked has its entry; the defaults otherwise.
        auto found = configs_.find(dir);
        if (found == configs_.end()) found = configs_.emplace(dir, ReviewConfig{}).first;
        return found->second;
    }

    // A problem's path as .pkgindex/check.toml's patterns see it: relative
    // to the repository folder.
    std::string_view relative_path(std::string_view path) const {
        if (path.starts_with(config_prefix_)) path.remove_prefix(config_prefix_.size());
        while (path.starts_with("./")) path.remove_prefix(2);
        return path;
    }

    // The findings that needed the whole tree, each placed in its
    // manifest, read again once for its findings together.
    void report_references(Names& names) {
        if (!names.references) return;
        std::string read_path;
        std::string text;
        std::optional<ValueLocator> locator;  // over `text`, while it is read_path's
        auto settled = names.references->finish(names.table, [&](const std::string& path, Finding finding) {
            if (stopped()) return;
            if (path != read_path || !locator) {
                read_path = path;
                locator.reset();
                if (read_manifest_file(path, text)) locator.emplace(text);
            }
            report_finding(path, locator ? std::string_view(text) : std::string_view(), std::move(finding),
                           locator ? &*locator : nullptr);
        });
        if (!settled && !references_error_) references_error_ = std::move(settled.error());
    }

    // A changed package whose version sorts lower than the stored one.
    void review_change(const Change& change, const Names& names) {
        if (change.kind != Change::Kind::kChanged || !config_->enabled(RuleId::kVersionDowngrade)) return;
        if (change.old_version.type != RowValue::Type::kText || change.new_version.type != RowValue::Type::kText) {
            return;  // the manifest could not be read again, or the stored version is no text
        }
        std::optional<Finding> finding = downgrade(change.old_version.bytes, change.new_version.bytes);
        if (!finding) return;
        const auto ref = names.table.find(change.name);
        if (!ref) return;
        const std::string path = names.table.path(*ref);
        std::string text;
        if (!read_manifest_file(path, text)) {
            report_finding(path, {}, std::move(*finding), nullptr);
            return;
        }
        ValueLocator locator(text);
        report_finding(path, text, std::move(*finding), &locator);
    }

    // A finding about the manifest at `path`, placed by `locator` over
    // `text` (its contents; none when they could not be read) with its
    // note.
    void report_finding(const std::string& path, std::string_view text, Finding finding, ValueLocator* locator) {
        Problem problem{path, 0, 0, finding.rule, one_line(finding.message), std::nullopt};
        if (!finding.field.empty() && locator != nullptr) {
            place(problem, text,
                  finding.item == kWholeValue ? locator->find(finding.field)
                                              : locator->find(finding.field, finding.item));
        }
        add_note(problem, finding);
        report(std::move(problem));
    }

    static void add_note(Problem& problem, const Finding& finding) {
        if (finding.note.empty()) return;
        problem.note = ProblemNote{one_line(finding.note), problem.line, problem.column,
                                   problem.char_column == 0 ? 1 : problem.char_column,
                                   problem.utf16_column == 0 ? 1 : problem.utf16_column};
    }

    void report_duplicates(Names& names) {
        for (DuplicateFinding& found : names.duplicates.take()) {
            if (stopped()) return;
            Problem problem{std::move(found.path), found.position.line, found.position.column, RuleId::kDuplicateName,
                            std::move(found.message), std::nullopt};
            problem.char_column = found.position.char_column;
            problem.utf16_column = found.position.utf16_column;
            report(std::move(problem));
        }
        report_look_alikes(names.look_alikes.take(names.table));
    }

    void report_look_alikes(std::vector<LookAlikeFinding> found) {
        for (LookAlikeFinding& finding : found) {
            if (stopped()) return;
            Problem problem{std::move(finding.path), finding.line, finding.column, RuleId::kLookAlike,
                            std::move(finding.message), std::nullopt};
            problem.char_column = finding.char_column;
            problem.utf16_column = finding.utf16_column;
            problem.note = ProblemNote{std::move(finding.note), problem.line, problem.column, problem.char_column,
                                       problem.utf16_column};
            report(std::move(problem));
        }
    }

    void report_change(const Change& change) {
        if (stopped()) return;
        const std::string text = reporter_->change(change);
        if (!text.empty()) output_.write(text);
        if (summary_) (void)summary_->change(change);
    }

    void report_failure(const WalkFailure& failure) {
        switch (failure.kind) {
            case WalkFailure::Kind::kNameNotUtf8:
                report(Problem{failure.path, 0, 0, RuleId::kNameNotUtf8, "the name is not valid UTF-8", std::nullopt});
                return;
            case WalkFailure::Kind::kContentsNotUtf8: {
                Problem problem{failure.path, 0, 0, RuleId::kManifestNotUtf8, one_line(failure.error.description),
                                std::nullopt};
                place_first_bad_byte(problem);
                report(std::move(problem));
                return;
            }
            case WalkFailure::Kind::kUnreadable:
                report(Problem{failure.path, 0, 0, RuleId::kUnreadableManifest, one_line(failure.error.description),
                               std::nullopt});
                return;
        }
    }

    // Places a manifest that is not UTF-8 at its first byte that is not,
    // with a note that names the byte. The walk keeps no text it refused,
    // so the file is read again: only a failed manifest costs this.
    static void place_first_bad_byte(Problem& problem) {
        std::string text;
        auto read = read_manifest_file(problem.path, text);
        if (read || read.error().kind != WalkFailure::Kind::kContentsNotUtf8) return;  // changed meanwhile
        std::optional<FaultNote> bad = not_utf8_note(text);
        if (!bad) return;
        place(problem, text, TextPlace{bad->line, bad->column});
        problem.note = ProblemNote{std::move(bad->message), problem.line, problem.column, problem.char_column,
                                   problem.utf16_column};
    }

    // The outputs pkgindex would refuse, and `packages` itself as a link
    // that leads out of the repository, which the walk follows. Whether
    // ps4.db is one of them.
    bool check_tree_safety(const std::string& dir) {
        bool db_refused = false;
        for (PathFinding& output : unsafe_outputs(dir)) {
            db_refused = db_refused || output.path == join_shown(dir, "ps4.db");
            report(Problem{std::move(output.path), 0, 0, output.finding.rule, one_line(output.finding.message),
                           std::nullopt});
        }
        const std::string packages = join_shown(dir, "packages");
        struct stat st {};
        if (::lstat(packages.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            if (auto finding = link_outside_repository(dir, packages, 0)) {
                report(Problem{packages, 0, 0, finding->rule, one_line(finding->message), std::nullopt});
            }
        }
        return db_refused;
    }

    void report_walk_error(const WalkError& error) {
        report(Problem{error.path, 0, 0, RuleId::kUnreadableEntry,
                       "cannot be read (" + one_line(error.error.description) +
                           "): pkgindex leaves out every manifest below it without a word",
                       std::nullopt});
    }

    void report_misnamed(const std::string& path) {
        report(Problem{path, 0, 0, RuleId::kMisnamedManifest,
                       "pkgindex passes this file over: its name does not end in \".SRCINFO\" exactly; "
                       "rename it if it is a manifest",
                       std::nullopt});
    }

    void check_text(const std::string& path, std::string_view text, Names& names) {
        record_memory_.release();  // the last manifest's record is gone
        check_record(path, text, parse_manifest(text, record_memory_.resource()), names);
    }

    // The manifests of a walk, a few at a time: each read first, then each
    // parsed, then each checked. Reading, parsing and checking each run
    // their own code, and a manifest's turn through all three at once
    // would keep none of it in the processor's instruction cache.
    class Batch {
    public:
        static constexpr std::size_t kManifests = 16;
        // The texts held at once: past it the batch is checked at once, and
        // a buffer grown past it is let go, so that large manifests are
        // held one at a time, as the walk reads them.
        static constexpr std::size_t kBytes = 256U << 10;

        bool full() const { return size_ == kManifests || bytes_ >= kBytes; }
        bool empty() const { return size_ == 0; }

        // The walk's next manifest: its text taken from the walk's buffer,
        // which would be overwritten at the next step.
        void add(Manifest& manifest, ManifestWalk& walk) {
            if (size_ == paths_.size()) {
                paths_.emplace_back();
                texts_.emplace_back();
            }
            paths_[size_] = std::move(manifest.path);
            walk.take_text(texts_[size_]);
            bytes_ += texts_[size_].size();
            ++size_;
        }

        // Parses them all, checks each in the order added, and forgets them.
        // `ahead` is shown each record just before the one before it is
        // checked.
        template <typename Check, typename Ahead>
        void check(RecordMemory& memory, Check&& check, Ahead&& ahead) {
            memory.release();  // the last batch's records are gone
            records_.clear();
            for (std::size_t i = 0; i < size_; ++i) records_.push_back(parse_manifest(texts_[i], memory.resource()));
            for (std::size_t i = 0; i < size_; ++i) {
                if (i + 1 < size_) ahead(records_[i + 1]);
                check(paths_[i], texts_[i], records_[i]);
            }
            records_.clear();
            for (std::string& text : texts_) {
                if (text.capacity() > kBytes) std::string().swap(text);
            }
            memory.release();  // a large record's memory with it
            size_ = 0;
            bytes_ = 0;
        }

    private:
        std::size_t size_ = 0;
        std::size_t bytes_ = 0;  // of the texts held
        std::vector<std::string> paths_;  // kept with their capacity from batch to batch
        std::vector<std::string> texts_;
        std::vector<std::expected<PackageInfo, ManifestError>> records_;
    };

    void check_batch(Batch& batch, Names& names) {
        batch.check(
            record_memory_,
            [&](const std::string& path, std::string_view text,
                const std::expected<PackageInfo, ManifestError>& package) {
                if (!stopped()) check_record(path, text, package, names);
            },
            // The name table's memory for the next name, asked for while
            // this manifest is checked: the table is large, and a lookup in
            // it would wait for its memory.
            [&](const std::expected<PackageInfo, ManifestError>& next) {
                if (next) names.table.prefetch(next->name);
            });
    }

    // One manifest's text, parsed into `package`.
    void check_record(const std::string& path, std::string_view text,
                      const std::expected<PackageInfo, ManifestError>& package, Names& names) {
        ++counts_.manifests;
        if (!package) {
            ++names.unknown;
            report_invalid(path, text, package.error());
            return;
        }
        std::vector<Finding> findings = lint_package(*package);
        review_.review(*package, findings);
        const std::uint64_t digest = names.digests ? digest_.of(*package) : 0;
        if (auto earlier = names.table.add(package->name, path, digest)) {
            duplicate(package->name, *earlier, path, text, names);
        }
        names.look_alikes.add(names.table.newest(), package->name, package->description);
        if (names.references) names.references->add(*package, path, names.table, findings);
        if (!findings.empty()) report_findings(path, text, findings);
    }

    // What a clean manifest never runs, each part marked cold so that the
    // code it does run stays small: the problem of a manifest that cannot
    // be read, and below the handling of a name met twice and of findings.
    [[gnu::cold]] void report_invalid(const std::string& path, std::string_view text, const ManifestError& fault) {
        Problem problem{path, fault.line, fault.column, RuleId::kInvalidManifest, one_line(fault.message),
                        describe(fault)};
        const Columns columns = columns_at(text, fault.line, fault.column);
        problem.char_column = columns.characters;
        problem.utf16_column = columns.utf16;
        if (auto note = note_for(text, fault)) {
            const Columns at = columns_at(text, note->line, note->column);
            problem.note = ProblemNote{std::move(note->message), note->line, note->column, at.characters, at.utf16};
        }
        report(std::move(problem));
    }

    // A manifest that gives the name of one met before, at `earlier`.
    [[gnu::cold]] void duplicate(std::string_view name, const std::string& earlier, const std::string& path,
                                 std::string_view text, Names& names) {
        // The earlier manifest's text is gone: read again, and only the
        // first time its name is met again.
        NamePosition earlier_position;
        if (!names.duplicates.known(name)) {
            std::string earlier_text;
            if (read_manifest_file(earlier, earlier_text)) earlier_position = name_position(earlier_text);
        }
        names.duplicates.add(name, earlier, earlier_position, path, name_position(text));
    }

    [[gnu::cold]] void report_findings(const std::string& path, std::string_view text,
                                       std::vector<Finding>& findings) {
        // Placed only when there is something to place: the text is
        // scanned again, which a clean manifest never pays for.
        ValueLocator locator(text);
        for (Finding& finding : findings) {
            Problem problem{path, 0, 0, finding.rule, one_line(finding.message), std::nullopt};
            if (!finding.field.empty()) {
                place(problem, text,
                      finding.item == kWholeValue ? locator.find(finding.field)
                                                  : locator.find(finding.field, finding.item));
            }
            add_note(problem, finding);
            report(std::move(problem));
        }
    }

    // Sets `problem`'s position to `at` in `text`, when found.
    static void place(Problem& problem, std::string_view text, std::optional<TextPlace> at) {
        if (!at) return;
        problem.line = at->line;
        problem.column = at->column;
        const Columns columns = columns_at(text, at->line, at->column);
        problem.char_column = columns.characters;
        problem.utf16_column = columns.utf16;
    }

    static NamePosition name_position(std::string_view text) {
        Problem placed{std::string(), 0, 0, RuleId::kDuplicateName, std::string(), std::nullopt};
        place(placed, text, ValueLocator(text).find("name"));
        return {placed.line, placed.column, placed.char_column, placed.utf16_column};
    }

    // "<path>: note: <text>" on standard error, outside the report: what
    // was passed over is no problem, so no format counts it.
    void note(const std::string& path, const std::string& text) const {
        if (!quiet_) write_stderr_line(display_path(path) + ": note: " + one_line(text));
    }

    // The current folder, the repository a file given alone belongs to.
    static std::string current_folder() {
        std::string cwd(4096, '\0');
        if (::getcwd(cwd.data(), cwd.size()) == nullptr) return "/";
        cwd.resize(std::char_traits<char>::length(cwd.c_str()));
        return cwd;
    }

    std::map<std::string, ReviewConfig> configs_;
    const ReviewConfig* config_ = nullptr;  // the settings problems are held to now
    std::string config_prefix_;             // the folder they belong to, as paths begin
    bool strict_;
    bool quiet_;
    std::unique_ptr<Reporter> reporter_;
    std::optional<std::string> published_keys_;
    FileHandle summary_file_;
    std::unique_ptr<Reporter> summary_;  // the Markdown report, when asked for
    bool document_;                      // the report is one document (json, sarif)
    std::optional<Error> summary_error_;
    RowDigest digest_;
    RecordMemory record_memory_;
    PackageReview review_;
    Output output_;
    Counts counts_;
    ProblemOrder problems_;
    std::optional<Error> order_error_;  // the held problems could not all be read back
    std::optional<Error> references_error_;  // nor the waiting references
    bool failing_ = false;
    Names loose_names_;
    std::unordered_set<std::string> files_seen_;
};

}  // namespace

namespace {

// What report_not_checked does, and the Markdown summary too when its file
// is open.
int not_checked(const Options& options, bool color, std::vector<Fatal> faults, const FileHandle& summary_file) {
    // Built as the builder shows text; the checker shows every invisible
    // character too.
    for (Fatal& fault : faults) {
        fault.message = one_line(fault.message, Invisibles::kAll);
        if (fault.hint) fault.hint = one_line(*fault.hint, Invisibles::kAll);
    }
    // The lines on standard error stay whatever the format: a person
    // reading the log sees them first.
    for (const Fatal& fault : faults) {
        if (fault.path.empty()) {
            write_stderr_line("pkgindex-check: " + fault.message);
        } else if (fault.line != 0) {
            write_stderr_line(display_path(fault.path) + ':' + std::to_string(fault.line) + ':' +
                              std::to_string(fault.column) + ": error: " + fault.message);
        } else {
            write_stderr_line(display_path(fault.path) + ": fatal error: " + fault.message);
        }
        if (fault.hint) write_stderr_line("pkgindex-check: hint: " + *fault.hint);
    }
    // And the report says so in its own format, so that what reads it
    // sees a failed check rather than nothing.
    auto reporter = make_reporter(options.format, {options.quiet, color});
    Output output;
    for (const Fatal& fault : faults) output.write(reporter->fatal(fault));
    output.write(reporter->finish(Counts{}));
    // The job summary too, when it can be written.
    if (summary_file.is_open()) {
        auto summary = make_markdown_reporter();
        for (const Fatal& fault : faults) (void)summary->fatal(fault);
        (void)write_all(summary_file.get(), summary->finish(Counts{}));  // the status says it already
    }
    return kExitNotChecked;
}

}  // namespace

int report_not_checked(const Options& options, bool color, const std::vector<Fatal>& faults) {
    return not_checked(options, color, faults, FileHandle());
}

int run_check(const Options& options, bool color) {
    // Every path is examined before anything is checked: one that cannot
    // be checked means no verdict, and a report that says only that.
    std::vector<Target> targets;
    std::vector<Fatal> faults;
    // Opened before anything is checked, so a summary that cannot be
    // written is known before the work; appended to, as CI job summaries
    // are written by each step.
    FileHandle summary_file;
    if (options.summary) {
        // Never a file the check reads or the index publishes, of the
        // current folder or of any repository folder given.
        std::vector<std::string> repositories = {"."};
        for (const std::string& path : options.paths) {
            struct stat st {};
            if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) repositories.push_back(path);
        }
        if (auto refused = refused_output_path(*options.summary, OutputRole::kReport, repositories)) {
            return not_checked(options, color, {{"", "--summary: " + refused->description, std::nullopt}},
                               summary_file);
        }
        if (auto opened = open_for_append_no_follow(options.summary->c_str())) {
            summary_file = std::move(*opened);
        } else {
            faults.push_back({*options.summary, "cannot open the summary file: " + one_line(opened.error().description),
                              std::nullopt});
        }
    }
    if (options.published_keys) {
        struct stat st {};
        if (::stat(options.published_keys->c_str(), &st) != 0) {
            faults.push_back({*options.published_keys,
                              "cannot read the published keys: " + one_line(os_error(errno).description), std::nullopt});
        } else if (!S_ISDIR(st.st_mode)) {
            faults.push_back({*options.published_keys,
                              "cannot read the published keys: it is not a folder (give the folder that holds the "
                              "*.pub published with the index)",
                              std::nullopt});
        }
    }
    if (options.paths.empty()) targets.push_back({"", true});
    for (const std::string& path : options.paths) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) {
            faults.push_back({path, "cannot check the path: " + one_line(os_error(errno).description), std::nullopt});
            continue;
        }
        targets.push_back({path, S_ISDIR(st.st_mode)});
    }
    for (const Target& target : targets) {
        if (!target.folder) continue;
        const std::string root = join_shown(target.path, kRoot);
        if (auto fault = root_fault(root)) {
            Fatal fatal{root, "cannot walk the manifest folder: " + one_line(fault->description), std::nullopt};
            struct stat st {};
            if ((::stat(root.c_str(), &st) != 0 && errno == ENOENT) || looks_like_packages(target.path)) {
                fatal.hint = wrong_folder_hint(target.path);
            }
            faults.push_back(std::move(fatal));
        }
    }
    // The review rules' settings of every repository folder, and of the
    // current folder for files given alone: one that cannot be read or
    // holds a typo means no verdict, so that no rule is off by mistake.
    std::map<std::string, ReviewConfig> configs;
    if (!options.no_config) {
        std::vector<std::string> folders;
        for (const Target& target : targets) folders.push_back(target.folder ? target.path : std::string());
        for (const std::string& folder : folders) {
            if (configs.contains(folder)) continue;
            const std::string path = options.config ? *options.config : join_shown(folder, kConfigPath);
            auto config = read_check_config(path, options.config.has_value());
            if (!config) {
                Fatal fatal{path, config.error().message, std::nullopt};
                fatal.line = config.error().line;
                fatal.column = config.error().column;
                faults.push_back(std::move(fatal));
                if (options.config) break;  // the same file for every folder
                continue;
            }
            configs.emplace(folder, std::move(*config));
        }
    }
    if (!faults.empty()) return not_checked(options, color, faults, summary_file);

    Checker checker(options, color, std::move(summary_file), std::move(configs));
    for (const Target& target : targets) {
        if (checker.stopped()) break;
        if (target.folder) {
            checker.check_folder(target.path);
        } else {
            checker.check_file(target.path);
        }
    }
    const bool complete = checker.finish();
    return checker.status(complete);
}

}  // namespace pkgindex::check
