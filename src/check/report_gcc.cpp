// path:line:column: error: message [code], coloured as GCC colours its own.
#include <memory>
#include <string>

#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

class GccReporter final : public Reporter {
public:
    explicit GccReporter(ReportStyle style) : style_(style) {}

    std::string problem(const Problem& problem) override {
        const Severity severity = severity_of(problem);
        const std::string location = source_location(problem.path, problem.line, problem.column) + ':';
        const std::string label = std::string(severity_name(severity)) + ':';
        std::string out;
        if (style_.color) {
            out += "\x1b[1m" + location + "\x1b[0m ";
            out += severity == Severity::kError ? "\x1b[1;31m" : "\x1b[1;35m";
            out += label + "\x1b[0m ";
        } else {
            out += location + ' ' + label + ' ';
        }
        out += problem.message;
        out += " [";
        out += rule(problem.rule).code;
        out += "]\n";
        return out;
    }

    std::string finish(const Counts& counts) override {
        return style_.quiet ? std::string() : summary(counts) + '\n';
    }

private:
    ReportStyle style_;
};

}  // namespace

std::unique_ptr<Reporter> make_gcc_reporter(ReportStyle style) { return std::make_unique<GccReporter>(style); }

}  // namespace pkgindex::check
