// ::error file=...,line=...,col=...,title=...::message, the workflow
// command GitHub turns into an annotation.
#include <memory>
#include <string>

#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

class GithubReporter final : public Reporter {
public:
    explicit GithubReporter(ReportStyle style) : style_(style) {}

    std::string problem(const Problem& problem) override {
        std::string out = "::";
        out += severity_name(severity_of(problem));
        out += " file=" + github_property(display_path(problem.path));
        if (problem.line != 0) {
            out += ",line=" + std::to_string(problem.line);
            out += ",col=" + std::to_string(problem.column == 0 ? 1 : problem.column);
        }
        out += ",title=" + github_property(std::string(kToolName) + ": " + std::string(rule(problem.rule).code));
        out += "::" + github_message(problem.message) + '\n';
        return out;
    }

    std::string finish(const Counts& counts) override {
        return style_.quiet ? std::string() : summary(counts) + '\n';
    }

private:
    ReportStyle style_;
};

}  // namespace

std::unique_ptr<Reporter> make_github_reporter(ReportStyle style) {
    return std::make_unique<GithubReporter>(style);
}

}  // namespace pkgindex::check
