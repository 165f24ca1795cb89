// ::error file=...,line=...,col=...,title=...::message, the workflow
// command GitHub turns into an annotation. GitHub counts `col` in
// characters; a note follows the message on a line of its own.
#include <memory>
#include <string>

#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// Turns each problem or fault into one workflow command, returned at once. The one thing
// remembered between calls is whether a fault was reported, which keeps the summary out of finish.
class GithubReporter final : public Reporter {
public:
    explicit GithubReporter(ReportStyle style) : style_(style) {}

    std::string problem(const Problem& problem) override {
        std::string out = "::";
        out += severity_name(severity_of(problem));
        out += " file=" + github_property(display_path(problem.path, Invisibles::kAll));
        if (problem.line != 0) {
            out += ",line=" + std::to_string(problem.line);
            out += ",col=" + std::to_string(char_column(problem));
        }
        out += ",title=" + github_property(std::string(kToolName) + ": " + std::string(rule(problem.rule).code));
        std::string message = problem.message;
        // The note is joined with a plain newline before github_message handles the whole text, as
        // a raw line break in the output would end the workflow command. Its position is spelled
        // out when it differs from the problem's, since the command carries one place.
        if (problem.note) {
            message += "\nnote: " + problem.note->message;
            if (note_elsewhere(problem)) {
                message += " (line " + std::to_string(problem.note->line) + ", column " +
                           std::to_string(problem.note->char_column) + ")";
            }
        }
        out += "::" + github_message(message) + '\n';
        return out;
    }

    // An annotation of the run itself: no file holds the fault.
    std::string fatal(const Fatal& fatal) override {
        fatal_ = true;
        std::string message;
        if (!fatal.path.empty()) message += display_path(fatal.path, Invisibles::kAll) + ": ";
        message += fatal.message;
        if (fatal.hint) message += "\nhint: " + *fatal.hint;
        return "::error title=" + github_property(std::string(kToolName) + ": fatal error") +
               "::" + github_message(message) + '\n';
    }

    std::string finish(const Counts& counts) override {
        // After a fault the counts are left out, quiet or not.
        return style_.quiet || fatal_ ? std::string() : summary_lines(counts);
    }

private:
    ReportStyle style_;
    bool fatal_ = false;
};

}  // namespace

std::unique_ptr<Reporter> make_github_reporter(ReportStyle style) {
    return std::make_unique<GithubReporter>(style);
}

}  // namespace pkgindex::check
