// How pkgindex-check writes what it finds, in each of its formats: a
// reporter turns what the check hands it into text and leaves the writing
// to the caller. gcc and github give each problem's text at once, so a
// report cut short still holds every problem found until then; json and
// sarif are one document, given whole at the end.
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

#include "check/options.h"
#include "check/rules.h"

namespace pkgindex::check {

// One problem, as found.
struct Problem {
    // The path as walked, with the folder the user gave in front: raw
    // bytes, which each format shows in its own way.
    std::string path;
    std::uint64_t line = 0;  // 0 when there is no position
    std::uint64_t column = 0;
    RuleId rule = RuleId::kInvalidManifest;
    std::string message;  // one line, already safe to show
    // For a manifest fault, the builder's own text for it (describe()).
    std::optional<std::string> description;
};

struct Counts {
    std::size_t manifests = 0;
    std::size_t errors = 0;
    std::size_t warnings = 0;
};

// The calls come in this order: problem() for each problem as it is
// found, then finish() once, unless the report was cut short.
class Reporter {
public:
    virtual ~Reporter() = default;
    // What to write for `problem` now; empty for the document formats.
    virtual std::string problem(const Problem& problem) = 0;
    // What ends the report: the summary line (none when quiet), or the
    // whole document.
    virtual std::string finish(const Counts& counts) = 0;
};

struct ReportStyle {
    bool quiet = false;
    bool color = false;  // gcc only
};

std::unique_ptr<Reporter> make_reporter(Format format, ReportStyle style);

// The summary line, without its line feed:
// "checked N manifests: E errors, W warnings".
std::string summary(const Counts& counts);

// GitHub workflow command escaping: of a message ("%", CR, LF), and of a
// property value (those, ":" and ",").
std::string github_message(std::string_view text);
std::string github_property(std::string_view text);

// `path` as a relative URI reference: every byte outside the unreserved
// characters and "/" percent-encoded, bytes that are not UTF-8 included.
std::string uri_reference(std::string_view path);

}  // namespace pkgindex::check
