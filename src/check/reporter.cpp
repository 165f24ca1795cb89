#include "check/reporter.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <vector>

#include "check/json.h"
#include "common/text_display.h"

#ifndef PKGINDEX_VERSION
#error "PKGINDEX_VERSION comes from the build (src/check/CMakeLists.txt)"
#endif
#ifndef PKGINDEX_HOMEPAGE
#error "PKGINDEX_HOMEPAGE comes from the build (src/check/CMakeLists.txt)"
#endif

namespace pkgindex::check {

namespace {

constexpr std::string_view kToolName = "pkgindex-check";

Severity severity_of(const Problem& problem) { return rule(problem.rule).severity; }

std::string_view severity_name(Severity severity) {
    return severity == Severity::kError ? "error" : "warning";
}

std::string plural(std::size_t n, std::string_view word) {
    std::string out = std::to_string(n);
    out += ' ';
    out += word;
    if (n != 1) out += 's';
    return out;
}

// path:line:column: error: message [code], coloured as GCC colours its own.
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
        return style_.quiet ? std::string() : summary_lines(counts);
    }

private:
    ReportStyle style_;
};

// ::error file=...,line=...,col=...,title=...::message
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
        return style_.quiet ? std::string() : summary_lines(counts);
    }

private:
    ReportStyle style_;
};

std::string json_position(std::uint64_t value) { return value == 0 ? "null" : std::to_string(value); }

// One document, one problem per line.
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

    std::string change(const Change& change) override {
        // Stale rows are the stale-package problems, listed once there.
        if (change.kind == Change::Kind::kStale) return {};
        std::string line = "{\"name\": ";
        append_json_string(line, change.name);
        if (change.kind == Change::Kind::kAdded) {
            line += ", \"version\": ";
            append_json_value(line, change.new_version);
            line += '}';
            added_[change.database].push_back(std::move(line));
            return {};
        }
        line += ", \"old_version\": ";
        append_json_value(line, change.old_version);
        line += ", \"new_version\": ";
        append_json_value(line, change.new_version);
        line += ", \"fields\": [";
        for (std::size_t i = 0; i < change.fields.size(); ++i) {
            const FieldChange& field = change.fields[i];
            if (i > 0) line += ", ";
            line += "{\"field\": ";
            append_json_string(line, field.field);
            line += ", \"old\": ";
            append_json_value(line, field.old_value);
            line += ", \"new\": ";
            append_json_value(line, field.new_value);
            line += '}';
        }
        line += "]}";
        changed_[change.database].push_back(std::move(line));
        return {};
    }

    std::string finish(const Counts& counts) override {
        std::string out = "{\"format\": 2, \"tool\": ";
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
        out += problems_.empty() ? "]" : "\n ]";
        out += ",\n \"changes\": {\"databases\": [";
        for (std::size_t i = 0; i < counts.changes.size(); ++i) {
            const ChangeSummary& db = counts.changes[i];
            out += i == 0 ? "\n  " : ",\n  ";
            out += "{\"path\": ";
            append_json_string(out, display_path(db.database));
            out += ", \"complete\": ";
            out += db.incomplete.empty() ? "true" : "false";
            out += ", \"incomplete\": [";
            for (std::size_t j = 0; j < db.incomplete.size(); ++j) {
                if (j > 0) out += ", ";
                append_json_string(out, db.incomplete[j]);
            }
            out += "],\n   \"counts\": {\"added\": " + std::to_string(db.added) +
                   ", \"changed\": " + std::to_string(db.changed) + ", \"unchanged\": " + std::to_string(db.unchanged) +
                   ", \"stale\": " + std::to_string(db.stale) + "}";
            append_list(out, "added", added_[db.database]);
            append_list(out, "changed", changed_[db.database]);
            out += '}';
        }
        out += counts.changes.empty() ? "]}}\n" : "\n ]}}\n";
        return out;
    }

private:
    static void append_list(std::string& out, std::string_view key, const std::vector<std::string>& items) {
        out += ",\n   \"";
        out += key;
        out += "\": [";
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            out += items[i];
        }
        out += items.empty() ? "]" : "\n   ]";
    }

    std::vector<std::string> problems_;
    // By database: each change as one line of the document.
    std::map<std::string, std::vector<std::string>> added_;
    std::map<std::string, std::vector<std::string>> changed_;
};

std::string_view sarif_level(Severity severity) { return severity == Severity::kError ? "error" : "warning"; }

// SARIF 2.1.0: one run, every rule in the driver, one result per problem.
class SarifReporter final : public Reporter {
public:
    std::string problem(const Problem& problem) override {
        const auto index = static_cast<std::size_t>(problem.rule);
        std::string out = "{\"ruleId\": ";
        append_json_string(out, rule(problem.rule).code);
        out += ", \"ruleIndex\": " + std::to_string(index);
        out += ", \"level\": ";
        append_json_string(out, sarif_level(severity_of(problem)));
        out += ", \"message\": {\"text\": ";
        append_json_string(out, problem.message);
        out += "}, \"locations\": [{\"physicalLocation\": {\"artifactLocation\": {\"uri\": ";
        append_json_string(out, uri_reference(problem.path));
        // A problem of the file as a whole is put on its first line: code
        // scanning places every result on a line, and validators warn of a
        // location without a region.
        out += "}, \"region\": {\"startLine\": ";
        if (problem.line != 0) {
            out += std::to_string(problem.line) +
                   ", \"startColumn\": " + std::to_string(problem.column == 0 ? 1 : problem.column);
        } else {
            out += '1';
        }
        out += "}}}]}";
        results_.push_back(std::move(out));
        return {};
    }

    std::string finish(const Counts&) override {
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
            append_json_string(out, sarif_level(r.severity));
            out += "}}";
        }
        out += "\n ]}},\n \"results\": [";
        for (std::size_t i = 0; i < results_.size(); ++i) {
            out += i == 0 ? "\n  " : ",\n  ";
            out += results_[i];
        }
        out += results_.empty() ? "]}]}\n" : "\n ]}]}\n";
        return out;
    }

private:
    std::vector<std::string> results_;
};

// Percent-encodings in upper case, as URIs normally write them.
void append_percent(std::string& out, unsigned char byte) {
    constexpr char kUpperHex[] = "0123456789ABCDEF";
    out += '%';
    out += kUpperHex[byte >> 4];
    out += kUpperHex[byte & 0xF];
}

std::string github_escape(std::string_view text, bool property) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '%': out += "%25"; break;
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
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
    return "checked " + plural(counts.manifests, "manifest") + ": " + plural(counts.errors, "error") + ", " +
           plural(counts.warnings, "warning");
}

std::string change_line(const ChangeSummary& changes) {
    std::string out = "compared with " + display_path(changes.database) + ": " + std::to_string(changes.added) +
                      " added, " + std::to_string(changes.changed) + " changed, " + std::to_string(changes.unchanged) +
                      " unchanged, " + std::to_string(changes.stale) + " stale";
    for (std::size_t i = 0; i < changes.incomplete.size(); ++i) {
        out += i == 0 ? " (incomplete: " : "; ";
        out += changes.incomplete[i];
    }
    if (!changes.incomplete.empty()) out += ')';
    return out;
}

std::string summary_lines(const Counts& counts) {
    std::string out = summary(counts) + '\n';
    for (const ChangeSummary& changes : counts.changes) out += change_line(changes) + '\n';
    return out;
}

void append_json_value(std::string& out, const ShownValue& value) {
    switch (value.type) {
        case RowValue::Type::kNull: out += "null"; return;
        case RowValue::Type::kInteger: out += std::to_string(value.integer); return;
        case RowValue::Type::kReal: {
            // JSON has no infinities; SQLite can hold them.
            if (!std::isfinite(value.real)) {
                append_json_string(out, value.real > 0 ? "Inf" : "-Inf");
                return;
            }
            char text[32];
            std::snprintf(text, sizeof text, "%.17g", value.real);
            out += text;
            return;
        }
        case RowValue::Type::kText:
        case RowValue::Type::kBlob: append_json_string(out, value.bytes); return;
    }
}

std::string github_message(std::string_view text) { return github_escape(text, false); }
std::string github_property(std::string_view text) { return github_escape(text, true); }

std::string uri_reference(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~' || byte == '/';
        if (unreserved) {
            out += c;
        } else {
            append_percent(out, byte);
        }
    }
    return out;
}

std::unique_ptr<Reporter> make_reporter(Format format, ReportStyle style) {
    switch (format) {
        case Format::kGcc: return std::make_unique<GccReporter>(style);
        case Format::kGithub: return std::make_unique<GithubReporter>(style);
        case Format::kJson: return std::make_unique<JsonReporter>();
        case Format::kSarif: return std::make_unique<SarifReporter>();
    }
    return std::make_unique<GccReporter>(style);
}

}  // namespace pkgindex::check
