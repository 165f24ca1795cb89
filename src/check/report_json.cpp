// One JSON document, one problem per line, each written as it is handed
// over, then (when they were compared with the published ones) the trusted
// keys added, changed or removed, one per line, then the changes of each
// ps4.db compared, one package per line, each list by name in byte order.
// Columns are the reader's, in bytes, as in the gcc format; "fatal" lists
// the faults that kept the check from being made, empty when it was.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "check/json.h"
#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// Lines count from 1, so 0 stands for no position: 0 gives null, 12 gives 12.
std::string json_position(std::uint64_t value) { return value == 0 ? "null" : std::to_string(value); }

// Writes the document in pieces whose order is fixed, so the calls must follow it: fatal gathers
// the faults, start writes the opening with them and the counts, problem extends the open
// "problems" array, and finish closes it and adds the keys and changes. Changes are held per
// database as ready-made JSON objects, because their section comes after the problems; change and
// fatal therefore return an empty string.
class JsonReporter final : public Reporter {
    // A change's name and its line of the document.
    using Named = std::pair<std::string, std::string>;

public:
    std::string problem(const Problem& problem) override {
        std::string line = "{\"path\": ";
        append_json_string(line, display_path(problem.path, Invisibles::kAll));
        line += ", \"line\": " + json_position(problem.line);
        // Without a line the column has no meaning and is null whatever its value; with one, a
        // column of 0 is shown as 1.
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
        // The separator goes in front because the number of problems to come is not known here:
        // the first object gets a line break alone, each later one a comma too. A trailing comma,
        // which JSON forbids, thus cannot arise, and finish needs just the closing bracket.
        line.insert(0, problems_ == 0 ? "\n  " : ",\n  ");
        ++problems_;
        return line;
    }

    std::string change(const Change& change) override {
        std::string line = "{\"name\": ";
        append_json_string(line, change.name);
        // An entry found on one side alone has a single version: the new one when added, the old
        // one otherwise. It goes to the added or the stale list of its database and has no field
        // list.
        if (change.kind != Change::Kind::kChanged) {
            const bool added = change.kind == Change::Kind::kAdded;
            line += ", \"version\": ";
            append_json_value(line, added ? change.new_version : change.old_version);
            line += '}';
            (added ? added_ : stale_)[change.database].emplace_back(change.name, std::move(line));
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
        // Filed under the database's path exactly as given, not its display form; finish looks the
        // lists up by the same path.
        changed_[change.database].emplace_back(change.name, std::move(line));
        return {};
    }

    std::string fatal(const Fatal& fatal) override {
        std::string line = "{\"path\": ";
        if (fatal.path.empty()) {
            line += "null";
        } else {
            append_json_string(line, display_path(fatal.path, Invisibles::kAll));
        }
        // Where in that file, for a settings file's fault; null otherwise.
        const auto place = [](std::uint64_t at) { return at == 0 ? std::string("null") : std::to_string(at); };
        line += ", \"line\": " + place(fatal.line) + ", \"column\": " + place(fatal.column);
        line += ", \"message\": ";
        append_json_string(line, fatal.message);
        line += ", \"hint\": ";
        if (fatal.hint) {
            append_json_string(line, *fatal.hint);
        } else {
            line += "null";
        }
        line += '}';
        // Held back because the "fatal" array stands in the opening; a fault has to arrive before
        // start to be listed there.
        fatal_.push_back(std::move(line));
        return {};
    }

    // Everything before the first problem.
    std::string start(const Counts& counts) override {
        // Tells finish that the opening is out, so that it is not written twice.
        started_ = true;
        std::string out = "{\"format\": 2, \"tool\": ";
        append_json_string(out, kToolName);
        out += ", \"version\": ";
        append_json_string(out, PKGINDEX_VERSION);
        // The counts come ahead of the problems they count, so the caller must have the final
        // numbers when it calls start.
        out += ",\n \"counts\": {\"manifests\": " + std::to_string(counts.manifests) +
               ", \"errors\": " + std::to_string(counts.errors) + ", \"warnings\": " + std::to_string(counts.warnings) +
               ", \"stale_unchecked\": " + std::to_string(counts.stale_unchecked) + "},\n \"fatal\": [";
        append_lines(out, fatal_);
        out += fatal_.empty() ? "],\n" : "\n ],\n";
        // The array is left open on purpose: problem adds its objects to it and finish closes it.
        out += " \"problems\": [";
        return out;
    }

    std::string finish(const Counts& counts) override {
        // A check that never called start still gets a whole document, as the opening is made here
        // from the same counts.
        std::string out = started_ ? std::string() : start(counts);
        out += problems_ == 0 ? "]" : "\n ]";
        // No comparison of keys leaves "keys" out altogether, while a comparison that found no
        // difference writes an empty array, so a reader can tell the two apart.
        if (counts.key_changes) append_keys(out, *counts.key_changes);
        out += ",\n \"changes\": {\"databases\": [";
        for (std::size_t i = 0; i < counts.changes.size(); ++i) {
            // The summaries set which databases appear and in what order; the held lists are just
            // looked up by path.
            const ChangeSummary& db = counts.changes[i];
            out += i == 0 ? "\n  " : ",\n  ";
            out += "{\"path\": ";
            append_json_string(out, display_path(db.database, Invisibles::kAll));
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
            // Indexing the map makes an empty list for a database without changes of that kind,
            // which is then written as [] rather than left out.
            append_list(out, "added", added_[db.database]);
            append_list(out, "changed", changed_[db.database]);
            append_list(out, "stale", stale_[db.database]);
            out += '}';
        }
        // Closes the "databases" array, the "changes" object and the document itself.
        out += counts.changes.empty() ? "]}}\n" : "\n ]}}\n";
        return out;
    }

private:
    // The trusted keys that differ from the published ones, one per line.
    static void append_keys(std::string& out, const std::vector<KeyChange>& changes) {
        out += ",\n \"keys\": [";
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const KeyChange& change = changes[i];
            out += i == 0 ? "\n  " : ",\n  ";
            out += "{\"path\": ";
            append_json_string(out, display_path(change.path, Invisibles::kAll));
            out += ", \"change\": ";
            append_json_string(out, key_change_word(change.kind));
            // Both ids are written alike, through pointers so that neither string is copied. An
            // empty id becomes null, not "".
            for (const auto& [key, id] : {std::pair{"old_id", &change.old_id}, std::pair{"new_id", &change.new_id}}) {
                out += ", \"";
                out += key;
                out += "\": ";
                if (id->empty()) {
                    out += "null";
                } else {
                    append_json_string(out, *id);
                }
            }
            out += ", \"message\": ";
            if (change.why.empty()) {
                out += "null";
            } else {
                append_json_string(out, change.why);
            }
            out += '}';
        }
        out += changes.empty() ? "]" : "\n ]";
    }

    // The entries of one list, by name in byte order.
    static void append_list(std::string& out, std::string_view key, std::vector<Named>& items) {
        // Sorting waits until the list is written, so changes may arrive in any order. Strings
        // compare byte by byte, which puts "Zlib" before "abc".
        std::ranges::sort(items, {}, &Named::first);  // names are unique in a list
        out += ",\n   \"";
        out += key;
        out += "\": [";
        for (std::size_t i = 0; i < items.size(); ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            out += items[i].second;
        }
        out += items.empty() ? "]" : "\n   ]";
    }

    // A value of a row: null, a number, or a string.
    static void append_json_value(std::string& out, const ShownValue& value) {
        switch (value.type) {
            case RowValue::Type::kNull: out += "null"; return;
            case RowValue::Type::kInteger: out += std::to_string(value.integer); return;
            case RowValue::Type::kReal: {
                // JSON has no infinities; SQLite can hold them.
                if (!std::isfinite(value.real)) {
                    // Infinities are written as the strings "Inf" and "-Inf", so a reader may meet
                    // a string where a real was stored.
                    append_json_string(out, value.real > 0 ? "Inf" : "-Inf");
                    return;
                }
                char text[32];
                // Seventeen significant digits are enough to read the same double back, at the
                // price of 0.1 showing as 0.10000000000000001. A whole number such as 2.0 shows as
                // 2. The longest result, with sign and exponent, is 24 characters and fits the
                // buffer.
                std::snprintf(text, sizeof text, "%.17g", value.real);
                out += text;
                return;
            }
            // Text and blobs take the same path, so the document does not tell them apart.
            case RowValue::Type::kText:
            case RowValue::Type::kBlob: append_json_string(out, value.bytes); return;
        }
    }

    static void append_lines(std::string& out, const std::vector<std::string>& lines) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            out += i == 0 ? "\n  " : ",\n  ";
            out += lines[i];
        }
    }

    bool started_ = false;
    std::size_t problems_ = 0;  // written so far
    // By database: each change's name and its line of the document.
    std::map<std::string, std::vector<Named>> added_;
    std::map<std::string, std::vector<Named>> changed_;
    std::map<std::string, std::vector<Named>> stale_;
    std::vector<std::string> fatal_;
};

}  // namespace

// The style is ignored: the document is the same with or without colour or quiet.
std::unique_ptr<Reporter> make_json_reporter(ReportStyle) { return std::make_unique<JsonReporter>(); }

}  // namespace pkgindex::check
