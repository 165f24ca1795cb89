// SARIF 2.1.0: one run, every rule in the driver, one result per problem,
// each written as it is handed over.
// Columns are in UTF-16 code units, SARIF's default, which the run also
// declares. A note is a related location and part of the message, which
// is all that some viewers show; a fatal fault makes the run's invocation
// unsuccessful, with a notification that says why.
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "check/json.h"
#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

class SarifReporter final : public Reporter {
public:
    std::string problem(const Problem& problem) override {
        const auto index = static_cast<std::size_t>(problem.rule);
        std::string out = "{\"ruleId\": ";
        append_json_string(out, rule(problem.rule).code);
        out += ", \"ruleIndex\": " + std::to_string(index);
        out += ", \"level\": ";
        append_json_string(out, severity_name(severity_of(problem)));
        out += ", \"message\": {\"text\": ";
        std::string message = problem.message;
        if (problem.note) {
            message += "\nnote: " + problem.note->message;
            if (note_elsewhere(problem)) {
                message += " (line " + std::to_string(problem.note->line) + ", column " +
                           std::to_string(problem.note->utf16_column) + ")";
            }
        }
        append_json_string(out, message);
        out += "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
        append_json_string(out, uri_reference(problem.path));
        // A problem of the file as a whole is put on its first line: code
        // scanning places every result on a line, and validators warn of a
        // location without a region.
        out += "}, \"region\": {\"startLine\": ";
        if (problem.line != 0) {
            out += std::to_string(problem.line) + ", \"startColumn\": " + std::to_string(utf16_column(problem));
        } else {
            out += '1';
        }
        out += "}}}]";
        if (problem.note) {
            const ProblemNote& note = *problem.note;
            out += ", \"relatedLocations\": [{\"id\": 1, \"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
            append_json_string(out, uri_reference(problem.path));
            out += "}, \"region\": {\"startLine\": " + std::to_string(note.line) +
                   ", \"startColumn\": " + std::to_string(note.utf16_column) + "}}, \"message\": {\"text\": ";
            append_json_string(out, note.message);
            out += "}}]";
        }
        out += '}';
        out.insert(0, results_ == 0 ? "\n  " : ",\n  ");
        ++results_;
        return out;
    }

    std::string fatal(const Fatal& fatal) override {
        std::string text;
        if (!fatal.path.empty()) text += display_path(fatal.path, Invisibles::kAll) + ": ";
        text += fatal.message;
        std::string out = "{\"level\": \"error\", \"message\": {\"text\": ";
        append_json_string(out, text);
        out += "}}";
        notifications_.push_back(std::move(out));
        if (fatal.hint) {
            out = "{\"level\": \"note\", \"message\": {\"text\": ";
            append_json_string(out, "hint: " + *fatal.hint);
            out += "}}";
            notifications_.push_back(std::move(out));
        }
        return {};
    }

    // Everything before the first result.
    std::string start(const Counts&) override {
        started_ = true;
        std::string out = "{\"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n";
        out += " \"version\": \"2.1.0\",\n";
        out += " \"runs\": [{\"tool\": {\"driver\": {\"name\": ";
        append_json_string(out, kToolName);
        out += ", \"version\": ";
        append_json_string(out, PKGINDEX_VERSION);
        out += ", \"informationUri\": ";
        append_json_string(out, PKGINDEX_HOMEPAGE);
        out += ", \"rules\": [";
        for (std::size_t i = 0; i < kRules.size(); ++i) {
            const Rule& r = kRules[i];
            out += i == 0 ? "\n  " : ",\n  ";
            out += "{\"id\": ";
            append_json_string(out, r.code);
            out += ", \"shortDescription\": {\"text\": ";
            append_json_string(out, r.summary);
            out += "}, \"fullDescription\": {\"text\": ";
            append_json_string(out, std::string(r.summary) + ' ' + std::string(r.help));
            out += "}, \"help\": {\"text\": ";
            append_json_string(out, r.help);
            out += "}, \"defaultConfiguration\": {\"level\": ";
            append_json_string(out, severity_name(r.severity));
            out += "}}";
        }
        out += "\n ]}},\n";
        if (notifications_.empty()) {
            out += " \"invocations\": [{\"executionSuccessful\": true}],";
        } else {
            // Status 2: the check was not made.
            out += " \"invocations\": [{\"executionSuccessful\": false, \"exitCode\": 2, "
                   "\"toolExecutionNotifications\": [";
            for (std::size_t i = 0; i < notifications_.size(); ++i) {
                out += i == 0 ? "\n  " : ",\n  ";
                out += notifications_[i];
            }
            out += "\n ]}],";
        }
        out += " \"columnKind\": \"utf16CodeUnits\",\n \"results\": [";
        return out;
    }

    std::string finish(const Counts& counts) override {
        std::string out = started_ ? std::string() : start(counts);
        out += results_ == 0 ? "]}]}\n" : "\n ]}]}\n";
        return out;
    }

private:
    bool started_ = false;
    std::size_t results_ = 0;  // written so far
    std::vector<std::string> notifications_;
};

}  // namespace

std::unique_ptr<Reporter> make_sarif_reporter(ReportStyle) { return std::make_unique<SarifReporter>(); }

}  // namespace pkgindex::check
