// One JSON document, one problem per line.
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
        line += ", \"column\": " + (problem.line == 0 ? std::string("null")
                                                     : std::to_string(problem.column == 0 ? 1 : problem.column));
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
        line += '}';
        problems_.push_back(std::move(line));
        return {};
    }

    std::string finish(const Counts& counts) override {
        std::string out = "{\"format\": 1, \"tool\": ";
        append_json_string(out, kToolName);
        out += ", \"version\": ";
        append_json_string(out, PKGINDEX_VERSION);
        out += ",\n \"counts\": {\"manifests\": " + std::to_string(counts.manifests) +
               ", \"errors\": " + std::to_string(counts.errors) + ", \"warnings\": " + std::to_string(counts.warnings) +
               "},\n \"problems\": [";
        for (std::size_t i = 0; i < problems_.size(); ++i) {
            out += i == 0 ? "\n  " : ",\n  ";
            out += problems_[i];
        }
        out += problems_.empty() ? "]}\n" : "\n ]}\n";
        return out;
    }

private:
    std::vector<std::string> problems_;
};

}  // namespace

std::unique_ptr<Reporter> make_json_reporter(ReportStyle) { return std::make_unique<JsonReporter>(); }

}  // namespace pkgindex::check
