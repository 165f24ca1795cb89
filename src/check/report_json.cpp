// One JSON document, one problem per line. Columns are the reader's, in
// bytes, as in the gcc format; "fatal" lists the faults that kept the check
// from being made, empty when it was.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check/json.h"
#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

std::string json_position(std::uint64_t value) { return value == 0 ? "null" : std::to_string(value); }

class JsonReporter final : public Reporter {
public:
    std::string problem(const Problem& problem) override {
        std::string line = "{\"path\": ";
        append_json_string(line, display_path(problem.path));
        line += ", \"line\": " + json_position(problem.line);
        line += ", \"column\": " + (problem.line == 0 ? std::string("null") : std::to_string(shown_column(problem.column)));
        line += ", \"severity\": ";
        append_json_string(line, severity_name(severity_of(problem)));
        line += ", \"code\": ";
        append_json_string(line, rule(problem.rule).code);
        line += ", \"message\": ";
        append_json_string(line, problem.message);
        line += ", \"description\": ";
        if (problem.description) {
            append_json_string(line, *problem.description);
        } else {
            line += "null";
        }
        line += ", \"note\": ";
        if (problem.note) {
            line += "{\"message\": ";
            append_json_string(line, problem.note->message);
            line += ", \"line\": " + std::to_string(problem.note->line);
            line += ", \"column\": " + std::to_string(shown_column(problem.note->column)) + '}';
        } else {
            line += "null";
        }
        line += '}';
        problems_.push_back(std::move(line));
        return {};
    }

    std::string fatal(const Fatal& fatal) override {
        std::string line = "{\"path\": ";
        if (fatal.path.empty()) {
            line += "null";
        } else {
            append_json_string(line, display_path(fatal.path));
        }
        line += ", \"message\": ";
        append_json_string(line, fatal.message);
        line += ", \"hint\": ";
        if (fatal.hint) {
            append_json_string(line, *fatal.hint);
        } else {
            line += "null";
        }
        line += '}';
        fatal_.push_back(std::move(line));
        return {};
    }

    std::string finish(const Counts& counts) override {
        std::string out = "{\"format\": 1, \"tool\": ";
        append_json_string(out, kToolName);
        out += ", \"version\": ";
        append_json_string(out, PKGINDEX_VERSION);
        out += ",\n \"counts\": {\"manifests\": " + std::to_string(counts.manifests) +
               ", \"errors\": " + std::to_string(counts.errors) + ", \"warnings\": " + std::to_string(counts.warnings) +
               "},\n \"fatal\": [";
        append_lines(out, fatal_);
        out += fatal_.empty() ? "],\n" : "\n ],\n";
        out += " \"problems\": [";
        append_lines(out, problems_);
        out += problems_.empty() ? "]}\n" : "\n ]}\n";
        return out;
    }

private:
    static void append_lines(std::string& out, const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += i == 0 ? "\n  " : ",\n  ";
            out += lines[i];
        }
    }

    std::vector<std::string> problems_;
    std::vector<std::string> fatal_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(ReportStyle) { return std::make_unique<JsonReporter>(); }

}  // namespace pkgindex::check
