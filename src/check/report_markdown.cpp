// The Markdown report: what a reviewer reads in a CI job summary (GitHub's
// $GITHUB_STEP_SUMMARY and the like). A headline with the counts, a table
// of the problems, then for each ps4.db compared the packages the next run
// adds, the rows it changes (with each field's old and new value) and the
// stored rows no manifest names any more, which are shown there instead
// of among the problems.
//
// Every text that comes from a manifest, a path or ps4.db is made inert:
// first shown as display_text shows it (a line feed as \n, a byte that is
// not UTF-8 as \xNN), then each ASCII punctuation character escaped with a
// backslash and "<", ">", "&" and "|" written as character references, so
// that no name can end a table cell, start a heading, open an HTML element
// or become a link. Long tables are folded into <details>, long values are
// cut, and past a budget rows are only counted: job summaries are capped at
// about a megabyte.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "check/report_formats.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// A table longer than this is folded away under its title.
constexpr std::size_t kOpenRows = 20;
// The characters of a value shown in a cell before it is cut.
constexpr std::size_t kMaxValueChars = 120;
// Rows past this many bytes of tables are counted, not shown.
constexpr std::size_t kRowBudget = 640 * 1024;

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// `text` (already shown, so printable UTF-8) as inert Markdown.
std::string inert(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 4);
    for (const char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '|': out += "&#124;"; break;
            default:
                if (is_ascii_punctuation(c)) out += '\\';
                out += c;
                break;
        }
    }
    return out;
}

// `text` cut to `limit` characters (never inside one), with "…" when cut.
std::string cut(std::string text, std::size_t limit) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars++ == limit) {
            text.resize(i);
            text += "\u2026";
            break;
        }
    }
    return text;
}

// Raw bytes from outside, shown and made inert; a backslash is doubled by
// display_text first so that an escape it writes cannot be spelled out.
std::string cell(std::string_view bytes) {
    return inert(cut(display_text(bytes, {.escape_backslash = true}), kMaxValueChars));
}

// A path, as every other format shows it, made inert.
std::string path_cell(std::string_view path) { return inert(cut(display_path(path), kMaxValueChars)); }

std::string value_cell(const ShownValue& value) {
    switch (value.type) {
        case RowValue::Type::kNull: return "*NULL*";
        case RowValue::Type::kInteger: return std::to_string(value.integer);
        case RowValue::Type::kReal: return inert(std::to_string(value.real));
        case RowValue::Type::kText: return value.bytes.empty() ? "*empty*" : cell(value.bytes);
        case RowValue::Type::kBlob: return "*blob* " + cell(value.bytes);
    }
    return {};
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

// The rows of one table, kept while they fit the report's budget.
struct Rows {
    std::vector<std::string> shown;
    std::size_t omitted = 0;
};

class MarkdownReporter final : public Reporter {
public:
    std::string problem(const Problem& problem) override {
        // A stale row is listed once, with the changes.
        if (problem.rule == RuleId::kStalePackage) return {};
        const Rule& r = rule(problem.rule);
        std::string row = "| ";
        row += path_cell(problem.path);
        row += " | ";
        row += problem.line == 0 ? std::string() : std::to_string(problem.line);
        row += " | ";
        row += r.severity == Severity::kError ? "error" : "warning";
        row += " `" + std::string(r.code) + "` | ";
        row += inert(cut(one_line(problem.message), 400));
        row += " |\n";
        add(problems_, std::move(row));
        return {};
    }

    std::string change(const Change& change) override {
        Tables& tables = databases_[change.database];
        std::string row = "| ";
        row += cell(change.name);
        row += " | ";
        switch (change.kind) {
            case Change::Kind::kAdded:
                row += "\u2014 | ";
                row += value_cell(change.new_version);
                row += " | *new package* |\n";
                add(tables.added, std::move(row));
                break;
            case Change::Kind::kChanged: {
                row += value_cell(change.old_version);
                row += " | ";
                row += value_cell(change.new_version);
                row += " | ";
                for (std::size_t i = 0; i < change.fields.size(); ++i) {
                    const FieldChange& field = change.fields[i];
                    if (i > 0) row += "<br>";
                    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict)
                    // about an inlined "literal" + std::string, wrongly.
                    row += '`';
                    row += field.field;
                    row += "`: ";
                    row += value_cell(field.old_value);
                    row += " \u2192 ";
                    row += value_cell(field.new_value);
                }
                if (change.fields.empty()) row += "*could not be read again*";
                row += " |\n";
                add(tables.changed, std::move(row));
                break;
            }
            case Change::Kind::kStale:
                row.resize(row.size() - 1);  // "| name |"
                row += '\n';
                add(tables.stale, std::move(row));
                break;
        }
        return {};
    }

    std::string fatal(const Fatal& fatal) override {
        std::string line = "- ";
        if (!fatal.path.empty()) {
            line += path_cell(fatal.path);
            line += "\\: ";
        }
        line += inert(one_line(fatal.message));
        if (fatal.hint) {
            line += " (hint\\: ";
            line += inert(one_line(*fatal.hint));
            line += ')';
        }
        line += '\n';
        fatal_ += line;
        return {};
    }

    std::string finish(const Counts& counts) override {
        // A check that was not made says so, and only that.
        if (!fatal_.empty()) return "## pkgindex-check: nothing was checked\n\n" + fatal_ + '\n';
        std::string out = "## pkgindex-check: ";
        if (counts.errors == 0 && counts.warnings == 0) {
            out += "no problems";
        } else {
            out += counted(counts.errors, "error", "errors") + ", " + counted(counts.warnings, "warning", "warnings");
        }
        out += " in " + counted(counts.manifests, "manifest", "manifests") + "\n\n";
        for (const ChangeSummary& db : counts.changes) {
            out += "What the next `pkgindex` run changes in " + path_cell(db.database) + ": **" +
                   std::to_string(db.added) + " added, " + std::to_string(db.changed) + " changed**, " +
                   std::to_string(db.unchanged) + " unchanged, " + std::to_string(db.stale) + " stale" +
                   (db.incomplete.empty() ? "" : " (incomplete)") + ".\n\n";
        }

        if (problems_count_ > 0) {
            out += table("Problems", counted(problems_count_, "problem", "problems"),
                         "| path | line | rule | message |\n|---|--:|---|---|\n", problems_);
        }
        for (const ChangeSummary& db : counts.changes) {
            const Tables& tables = databases_[db.database];
            out += "### Changes to " + path_cell(db.database) + "\n\n";
            for (const std::string& why : db.incomplete) {
                out += "> **Incomplete:** " + inert(why) + "\n\n";
            }
            if (db.added + db.changed + db.stale == 0) out += "Nothing changes.\n\n";
            const std::string_view head = "| name | old version | new version | fields that change |\n|---|---|---|---|\n";
            if (db.added > 0) out += table("Added", counted(db.added, "package", "packages"), head, tables.added);
            if (db.changed > 0) out += table("Changed", counted(db.changed, "package", "packages"), head, tables.changed);
            if (db.stale > 0) {
                out += table("Stale: stored, but no manifest names them", counted(db.stale, "package", "packages"),
                             "| name |\n|---|\n", tables.stale);
            }
        }
        return out;
    }

private:
    struct Tables {
        Rows added;
        Rows changed;
        Rows stale;
    };

    void add(Rows& rows, std::string row) {
        if (&rows == &problems_) ++problems_count_;
        if (budget_used_ + row.size() > kRowBudget) {
            ++rows.omitted;
            return;
        }
        budget_used_ += row.size();
        rows.shown.push_back(std::move(row));
    }

    // A titled table; folded under its title when long, with the rows
    // past the budget counted at its end.
    static std::string table(std::string_view title, const std::string& count, std::string_view head,
                             const Rows& rows) {
        std::string body(head);
        for (const std::string& row : rows.shown) body += row;
        if (rows.omitted > 0) {
            body += "\n*" + counted(rows.omitted, "more row", "more rows") +
                    " not shown here: `pkgindex-check --format=json` lists them all.*\n";
        }
        const std::size_t total = rows.shown.size() + rows.omitted;
        if (total <= kOpenRows) return "#### " + std::string(title) + " (" + count + ")\n\n" + body + "\n";
        return "<details><summary>" + std::string(title) + " (" + count + ")</summary>\n\n" + body +
               "\n</details>\n\n";
    }

    Rows problems_;
    std::string fatal_;  // a list item for each fault that stopped the check
    std::size_t problems_count_ = 0;
    std::map<std::string, Tables> databases_;
    std::size_t budget_used_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_markdown_reporter() { return std::make_unique<MarkdownReporter>(); }

}  // namespace pkgindex::check
