// path:line:column: error: message [code], coloured as GCC colours its own,
// and a "path:line:column: note: ..." line after it as compilers write one.
// The column is the reader's, in bytes, the one pkgindex itself shows.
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
        const std::string location = source_location(problem.path, problem.line, problem.column, Invisibles::kAll) + ':';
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
        if (problem.note) {
            const ProblemNote& note = *problem.note;
            const std::string where = source_location(problem.path, note.line, note.column, Invisibles::kAll) + ':';
            out += style_.color ? "\x1b[1m" + where + "\x1b[0m \x1b[1;36mnote:\x1b[0m " : where + " note: ";
            out += note.message;
            out += '\n';
        }
        return out;
    }

    // The fault's line is on standard error already.
    std::string fatal(const Fatal&) override {
        fatal_ = true;
        return {};
    }

    std::string finish(const Counts& counts) override {
        return style_.quiet || fatal_ ? std::string() : summary_lines(counts);
    }

private:
    ReportStyle style_;
    bool fatal_ = false;
};

}  // namespace

std::unique_ptr<Reporter> make_gcc_reporter(ReportStyle style) { return std::make_unique<GccReporter>(style); }

}  // namespace pkgindex::check
