#include "check/reporter.h"

#include <cstddef>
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
        return style_.quiet ? std::string() : summary(counts) + '\n';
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
        return style_.quiet ? std::string() : summary(counts) + '\n';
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

    std::string finish(const Counts& counts) override {
        std::string out = "{\"format\": 1, \"tool\": ";
        append_json_string(out, kToolName);
        out += ", \"version\": ";
        append_json_string(out, PKGINDEX_VERSION);
        out += ",\n \"counts\": {\"manifests\": " + std::to_string(counts.manifests) +
               ", \"errors\": " + std::to_string(counts.errors) + ", \"warnings\": " + std::to_string(counts.warnings) +
               ", \"stale_unchecked\": " + std::to_string(counts.stale_unchecked) + "},\n \"problems\": [";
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
    std::string line = "checked " + plural(counts.manifests, "manifest") + ": " + plural(counts.errors, "error") +
                       ", " + plural(counts.warnings, "warning");
    if (counts.stale_unchecked > 0) line += "; stale packages not checked: a manifest failed";
    return line;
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
