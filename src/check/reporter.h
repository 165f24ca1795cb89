// How pkgindex-check writes what it finds, in each of its formats: a
// reporter turns what the check hands it into text and leaves the writing
// to the caller. The check holds its problems until the walk is done
// (check/problem_order.h) and hands them over by path, line, column and
// message, so every format lists them in one order whatever order the file
// system lists entries in. Every format gives each problem's text as it is
// handed over, so that no report holds its problems: json and sarif open
// their document when the counts are known and close it at the end.
// Changes come as found; each format that shows them puts them in the
// order of names.
//
// Each format is one file, report_<format>.cpp, behind this one
// interface: everything a report shows reaches the format through a call
// of Reporter, so a new kind of finding is a new call here and a new
// format is a new file (and a line in make_reporter).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <vector>

#include "check/change_set.h"
#include "check/key_changes.h"
#include "check/options.h"
#include "check/rules.h"

namespace pkgindex::check {

// A note that follows a problem: what most likely caused it, and where.
struct ProblemNote {
    std::string message;  // one line, already safe to show
    std::uint64_t line = 0;
    std::uint64_t column = 0;         // as the reader counts: bytes
    std::uint64_t char_column = 1;    // in characters, from 1
    std::uint64_t utf16_column = 1;   // in UTF-16 code units, from 1
};

// One problem, as found.
struct Problem {
    // The six facts every problem has; the rest is added where known.
    Problem(std::string path_, std::uint64_t line_, std::uint64_t column_, RuleId rule_, std::string message_,
            std::optional<std::string> description_)
        : path(std::move(path_)),
          line(line_),
          column(column_),
          rule(rule_),
          message(std::move(message_)),
          description(std::move(description_)) {}

    // The path as walked, with the folder the user gave in front: raw
    // bytes, which each format shows in its own way.
    std::string path;
    std::uint64_t line = 0;  // 0 when there is no position
    // As the reader counts it: the bytes before the position on its line.
    std::uint64_t column = 0;
    RuleId rule = RuleId::kInvalidManifest;
    std::string message;  // one line, already safe to show
    // For a manifest fault, the builder's own text for it (describe()).
    std::optional<std::string> description;
    // The column again in characters and in UTF-16 code units, from 1, set
    // where the manifest's text was at hand; 0 when not, and a format that
    // counts so falls back to `column`.
    std::uint64_t char_column = 0;
    std::uint64_t utf16_column = 0;
    std::optional<ProblemNote> note;
};

struct Counts {
    std::size_t manifests = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
    bool strict = false;  // warnings fail the check (--strict)
    // Folders whose ps4.db was not checked for stale packages because a
    // manifest failed (its name might be any stored one).
    std::size_t stale_unchecked = 0;
    // One for each ps4.db compared, in the order checked.
    std::vector<ChangeSummary> changes;
    // The trusted keys added, changed or removed, when they were compared
    // with the published ones (--published-keys), each folder's in turn.
    std::optional<std::vector<KeyChange>> key_changes;
};

// A fault that leaves nothing to check (status 2): a path that cannot be
// checked, bad usage. No problem is reported after one.
struct Fatal {
    // The path concerned, raw, as given; empty when none is.
    std::string path;
    std::string message;  // one line, e.g. "cannot check the path: os error 2 ..."
    // What the user most likely meant, when it can be told.
    std::optional<std::string> hint;
    // Where in the file at `path` the fault is (a configuration's), from
    // 1; 0 when nowhere in particular.
    std::uint64_t line = 0;
    std::uint64_t column = 0;
};

// The calls come in this order: change() for each change as it is found,
// then start() and problem() for each problem in order, or fatal() for
// each fault that stops the check before any problem; then finish() once,
// unless the report was cut short.
class Reporter {
public:
    virtual ~Reporter() = default;
    // What to write before the first problem, once the counts are final.
    // A format whose finish() comes without a start() writes it there.
    virtual std::string start(const Counts&) { return {}; }
    // What to write for `problem` now.
    virtual std::string problem(const Problem& problem) = 0;
    // What to write for a change the next run would make; the formats that
    // show changes gather them for the end.
    virtual std::string change(const Change&) { return {}; }
    // What to write for `fatal` now (empty for gcc, whose readers have the
    // line on standard error, and for the document formats).
    virtual std::string fatal(const Fatal& fatal) = 0;
    // What ends the report: the summary line (none when quiet, and none
    // after a fatal fault), or the whole document, which after a fatal
    // fault says that the check was not made.
    virtual std::string finish(const Counts& counts) = 0;
};

struct ReportStyle {
    bool quiet = false;
    bool color = false;  // gcc only
};

std::unique_ptr<Reporter> make_reporter(Format format, ReportStyle style);

// The Markdown report for a CI job summary (report_markdown.cpp), which
// --summary writes beside the report of --format.
std::unique_ptr<Reporter> make_markdown_reporter();

// The summary line, without its line feed:
// "checked N manifests: E errors, W warnings", and when the warnings alone
// fail the check, ", which fail the check under --strict"; then
// "; stale packages not checked: a manifest failed" when that happened.
std::string summary(const Counts& counts);

// The line of one compared ps4.db, without its line feed:
// "compared with PATH: A added, C changed, U unchanged, S stale", then why
// the comparison is incomplete when it is.
std::string change_line(const ChangeSummary& changes);

// The summary line and a change line for each ps4.db compared, each ending
// in a line feed: what the line formats end with.
std::string summary_lines(const Counts& counts);


// GitHub workflow command escaping: of a message ("%", CR, LF), and of a
// property value (those, ":" and ",").
std::string github_message(std::string_view text);
std::string github_property(std::string_view text);

}  // namespace pkgindex::check
