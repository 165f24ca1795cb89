// What every format shares (the summary line, GitHub's escaping, paths as
// URI references) and the choice of format. Each format lives in a file
// of its own, report_<format>.cpp.
#include "check/reporter.h"

#include <cstddef>

#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// Plurals are made only by appending "s", so `word` must be a singular that takes one; zero counts
// as plural: 0 gives "0 errors", 1 gives "1 error".
std::string plural(std::size_t n, std::string_view word) {
    std::string out = std::to_string(n);
    out += ' ';
    out += word;
    if (n != 1) out += 's';
    return out;
}

// Escapes in one pass over the input, so the '%' of an escape just written is never escaped again:
// "50%" and a line feed become "50%25%0A". A raw line feed would end the workflow command early.
std::string github_escape(std::string_view text, bool property) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            // In a workflow command ',' separates properties and "::" ends them, so both
            // characters are escaped there; in the message they have no such meaning and stay
            // readable.
            case ':':
                out += property ? "%3A" : ":";
                break;
            case ',':
                out += property ? "%2C" : ",";
                break;
            default: out += c; break;
        }
    }
    return out;
}

}  // namespace

std::string summary(const Counts& counts) {
    std::string out = "checked " + plural(counts.manifests, "manifest") + ": " + plural(counts.errors, "error") +
                      ", " + plural(counts.warnings, "warning");
    // Errors fail the check with or without --strict, so the clause appears only when warnings
    // alone decide: one warning gives "0 errors, 1 warning, which fails the check under --strict".
    if (counts.strict && counts.errors == 0 && counts.warnings != 0) {
        out += counts.warnings == 1 ? ", which fails" : ", which fail";
        out += " the check under --strict";
    }
    if (counts.stale_unchecked > 0) out += "; stale packages not checked: a manifest failed";
    return out;
}

std::string change_line(const ChangeSummary& changes) {
    std::string out = "compared with " + display_path(changes.database, Invisibles::kAll) + ": " +
                      std::to_string(changes.added) +
                      " added, " + std::to_string(changes.changed) + " changed, " + std::to_string(changes.unchanged) +
                      " unchanged, " + std::to_string(changes.stale) + " stale";
    // The first reason opens the parenthesis and the test after the loop closes it: reasons "a"
    // and "b" give " (incomplete: a; b)", and an empty list adds nothing.
    for (std::size_t i = 0; i < changes.incomplete.size(); ++i) {
        out += i == 0 ? " (incomplete: " : "; ";
        out += changes.incomplete[i];
    }
    if (!changes.incomplete.empty()) out += ')';
    return out;
}

// Every line ends in a line feed, the last one included, so callers need not add one.
std::string summary_lines(const Counts& counts) {
    std::string out = summary(counts) + '\n';
    for (const ChangeSummary& changes : counts.changes) out += change_line(changes) + '\n';
    return out;
}

std::string github_message(std::string_view text) { return github_escape(text, false); }
std::string github_property(std::string_view text) { return github_escape(text, true); }

std::unique_ptr<Reporter> make_reporter(Format format, ReportStyle style) {
    switch (format) {
        case Format::kGcc: return make_gcc_reporter(style);
        case Format::kGithub: return make_github_reporter(style);
        case Format::kJson: return make_json_reporter(style);
        case Format::kSarif: return make_sarif_reporter(style);
    }
    return make_gcc_reporter(style);
}

}  // namespace pkgindex::check
