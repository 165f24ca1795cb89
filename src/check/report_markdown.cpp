// The Markdown report: what a reviewer reads in a CI job summary (GitHub's
// $GITHUB_STEP_SUMMARY and the like). A headline with the counts, the
// trusted keys a change adds, changes or removes when they were compared
// (--published-keys), the verdict, a table of the problems with their notes, then for each ps4.db
// compared the packages the next run adds (with what they store), the
// rows it changes (with each field's old and new value) and the stored
// rows no manifest names any more, which are shown there instead of among
// the problems. Every table is in the order of its paths or names.
//
// A text from a manifest, a path or ps4.db is shown exactly as stored, in
// a <code> element: each ASCII punctuation character is written as a
// numeric character reference, which GitHub-flavoured Markdown decodes to
// the character itself and never reads as syntax, so no text can end a
// table cell, start a heading, open an HTML element or become a link. A
// character that cannot be shown (a line feed, a control, a byte that is
// not UTF-8), and a space that starts or ends a value, is written as
// display_text escapes it, in a <kbd> element of its own so it cannot pass
// for the same letters typed. Long unbroken runs
// get <wbr> break points, long values are cut (check/cut.h), and past a
// budget rows are only counted: job summaries are capped near a megabyte.
#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "check/cut.h"
#include "check/look_alike.h"
#include "check/report_formats.h"
#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::check {

namespace {

// A table longer than this is folded away under its title.
constexpr std::size_t kOpenRows = 20;
// The characters of a value shown in a cell before it is cut.
constexpr std::size_t kMaxValueChars = 120;
// The characters of a value shown in a fold of every stored value.
constexpr std::size_t kMaxFoldChars = 2000;
// A break point after this many characters without a space.
constexpr std::size_t kBreakAfter = 20;
// Rows past this many bytes of tables are counted, not shown.
constexpr std::size_t kRowBudget = 640 * 1024;

bool is_ascii_punctuation(char c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// The length of the character at the start of `bytes`: a well-formed
// UTF-8 sequence, or a single byte that is not one.
std::size_t character_length(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 1 || length > bytes.size() || !is_valid_utf8(bytes.substr(0, length))) return 1;
    return length;
}

// The bytes [from, to) of a value to spell out code point by code point:
// where it differs from a look-alike (check/look_alike.h). Empty for most.
struct Spelled {
    std::size_t from = 0;
    std::size_t to = 0;
};

// Plain text of one line (a message, already shown) or raw bytes (in
// <code>), as Markdown that shows exactly those characters, the bytes of
// `spelled` spelled out.
std::string inert(std::string_view text, bool code, Spelled spelled = {}) {
    std::string out;
    out.reserve(text.size() + text.size() / 2 + 16);
    bool in_code = false;
    std::size_t run = 0;  // characters since the last space or break point
    const auto open = [&] {
        if (code && !in_code) out += "<code>";
        in_code = code;
    };
    const auto close = [&] {
        if (in_code) out += "</code>";
        in_code = false;
    };
    bool first = true;
    std::size_t at = 0;  // the offset of `character` in the text
    while (!text.empty()) {
        const std::size_t length = character_length(text);
        const std::string_view character = text.substr(0, length);
        text.remove_prefix(length);
        const bool spell = at >= spelled.from && at < spelled.to;
        at += length;
        // A space that starts or ends a value would not be seen ("a" and
        // "a " would look alike): it is marked as an escape too.
        const bool edge_space = code && character == " " && (first || text.empty());
        first = false;
        // Printable ASCII is shown as it is; anything else is asked of
        // display_text, the one judge of what can be shown.
        const bool plain =
            !code || (!edge_space && !spell && length == 1 && character[0] >= ' ' && character[0] <= '~');
        std::string shown;
        if (edge_space) {
            shown = "\\u{20}";
        } else if (!plain) {
            shown = display_text(character, {.invisibles = Invisibles::kAll, .spell_code_points = spell});
        }
        if (!plain && shown != character) {
            // Not printable: its escape, marked as one.
            close();
            out += "<kbd>";
            out += inert(shown, false);
            out += "</kbd>";
            run = 0;
            continue;
        }
        open();
        if (run == kBreakAfter) {
            out += "<wbr>";
            run = 0;
        }
        const char c = character[0];
        if (c == ' ') {
            run = 0;
            out += ' ';
        } else if (length == 1 && is_ascii_punctuation(c)) {
            ++run;
            out += "&#" + std::to_string(static_cast<int>(c)) + ';';
        } else {
            ++run;
            out += character;
        }
    }
    close();
    return out;
}

// What is kept of a value, with "…" on each side that was cut; `spelled`
// counts from the start of what is kept.
std::string shown_cut(const CutText& cut, Spelled spelled = {}) {
    std::string out;
    if (cut.cut_before) out += "\u2026";
    out += inert(cut.kept, true, spelled);
    if (cut.cut_after) out += "\u2026";
    return out;
}

// Raw bytes from outside: a name, a path.
std::string cell(std::string_view bytes, std::size_t limit = kMaxValueChars) {
    return shown_cut(cut_start(bytes, limit));
}

bool has_bytes(const ShownValue& value) {
    return value.type == RowValue::Type::kText || value.type == RowValue::Type::kBlob;
}

// The part of `bytes` [from, to) to spell out, counted from the start of
// `kept`, a part of `bytes`.
Spelled spelled_in(std::string_view bytes, const CutText& kept, std::size_t from, std::size_t to) {
    const auto start = static_cast<std::size_t>(kept.kept.data() - bytes.data());
    const std::size_t end = start + kept.kept.size();
    from = std::clamp(from, start, end);
    to = std::clamp(to, from, end);
    return {from - start, to - start};
}

// A value, with its bytes already cut.
std::string value_cell(const ShownValue& value, const CutText& kept, Spelled spelled = {}) {
    switch (value.type) {
        case RowValue::Type::kNull: return "*NULL*";
        case RowValue::Type::kInteger: return std::to_string(value.integer);
        case RowValue::Type::kReal: return inert(std::to_string(value.real), false);
        case RowValue::Type::kText: return value.bytes.empty() ? "*empty*" : shown_cut(kept, spelled);
        case RowValue::Type::kBlob: return "*blob* " + shown_cut(kept, spelled);
    }
    return {};
}

std::string value_cell(const ShownValue& value, std::size_t limit = kMaxValueChars) {
    return value_cell(value, cut_start(value.bytes, limit));
}

// An old and a new value, each cut around their first difference, and
// where they look alike with the part where they differ spelled out.
std::pair<std::string, std::string> old_and_new(const ShownValue& old_value, const ShownValue& new_value) {
    if (!has_bytes(old_value) || !has_bytes(new_value)) return {value_cell(old_value), value_cell(new_value)};
    const auto [old_kept, new_kept] = cut_around_difference(old_value.bytes, new_value.bytes, kMaxValueChars);
    if (!looks_alike(old_value.bytes, new_value.bytes)) {
        return {value_cell(old_value, old_kept), value_cell(new_value, new_kept)};
    }
    const DifferingPart part = differing_part(old_value.bytes, new_value.bytes);
    return {value_cell(old_value, old_kept, spelled_in(old_value.bytes, old_kept, part.from, part.old_to)),
            value_cell(new_value, new_kept, spelled_in(new_value.bytes, new_kept, part.from, part.new_to))};
}

std::string old_to_new(const ShownValue& old_value, const ShownValue& new_value) {
    const auto [old_cell, new_cell] = old_and_new(old_value, new_value);
    return old_cell + " \u2192 " + new_cell;
}

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

const FieldChange* field_named(const Change& change, std::string_view name) {
    for (const FieldChange& field : change.fields) {
        if (field.field == name) return &field;
    }
    return nullptr;
}

// The rows of one table by their key (a name, or the problem's place in
// the order), kept while they fit the report's budget. What is shown is
// always the first rows in key order: once a row is left out, no row
// after it is shown.
struct Rows {
    std::map<std::string, std::string> shown;
    std::size_t total = 0;
    bool full = false;
    std::string ceiling;  // when full: the first key left out
};

class MarkdownReporter final : public Reporter {
public:
    std::string problem(const Problem& problem) override {
        // A stale row is listed once, with the changes.
        if (problem.rule == RuleId::kStalePackage) return {};
        const Rule& r = rule(problem.rule);
        ++(r.severity == Severity::kError ? table_errors_ : table_warnings_);
        std::string row = "| ";
        row += cell(problem.path);
        row += " | ";
        if (problem.line != 0) row += std::to_string(problem.line) + ':' + std::to_string(char_column(problem));
        row += " | ";
        row += r.severity == Severity::kError ? "error" : "warning";
        row += " `" + std::string(r.code) + "` | ";
        row += inert(cut_start(problem.message, 400).kept, false);
        if (problem.note) {
            const ProblemNote& note = *problem.note;
            row += "<br>*note:* ";
            row += inert(cut_start(note.message, 400).kept, false);
            if (note_elsewhere(problem)) {
                row += " (at " + std::to_string(note.line) + ':' + std::to_string(note.char_column) + ')';
            }
        }
        row += " |\n";
        // Problems come in their order already; the key keeps it.
        std::string key = std::to_string(problems_.total);
        key.insert(0, 20 - key.size(), '0');
        add(problems_, std::move(key), std::move(row));
        return {};
    }

    std::string change(const Change& change) override {
        Tables& tables = databases_[change.database];
        std::string row = "| ";
        row += cell(change.name);
        row += " | ";
        switch (change.kind) {
            case Change::Kind::kAdded:
                row += value_cell(change.new_version);
                row += " | ";
                row += added_fields(change);
                row += " |\n";
                add(tables.added, change.name, std::move(row));
                break;
            case Change::Kind::kChanged: {
                const auto [old_version, new_version] = old_and_new(change.old_version, change.new_version);
                row += old_version + " | " + new_version;
                row += " | ";
                for (std::size_t i = 0; i < change.fields.size(); ++i) {
                    const FieldChange& field = change.fields[i];
                    if (i > 0) row += "<br>";
                    // Appended piece by piece: GCC 12 at -O3 warns (-Wrestrict)
                    // about an inlined "literal" + std::string, wrongly.
                    row += '`';
                    row += field.field;
                    row += "`: ";
                    row += old_to_new(field.old_value, field.new_value);
                }
                if (change.fields.empty()) row += "*could not be read again*";
                row += " |\n";
                add(tables.changed, change.name, std::move(row));
                break;
            }
            case Change::Kind::kStale:
                row += value_cell(change.old_version);
                row += " |\n";
                add(tables.stale, change.name, std::move(row));
                break;
        }
        return {};
    }

    std::string fatal(const Fatal& fatal) override {
        std::string line = "- ";
        if (!fatal.path.empty()) {
            line += cell(fatal.path);
            line += ": ";
        }
        line += inert(one_line(fatal.message, Invisibles::kAll), false);
        if (fatal.hint) {
            line += " (hint: ";
            line += inert(one_line(*fatal.hint, Invisibles::kAll), false);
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
        // Before anything else: who may sign the index is no detail of it.
        if (counts.key_changes && !counts.key_changes->empty()) out += key_section(*counts.key_changes);
        out += verdict(counts) + "\n\n";
        if (counts.stale_unchecked > 0) {
            out += "Stale packages were not looked for: a manifest could not be read, and its package may be any "
                   "stored one.\n\n";
        }
        for (const ChangeSummary& db : counts.changes) {
            out += "What the next `pkgindex` run changes in " + cell(db.database) + ": **" +
                   std::to_string(db.added) + " added, " + std::to_string(db.changed) + " changed**, " +
                   std::to_string(db.unchanged) + " unchanged, " + std::to_string(db.stale) + " stale" +
                   (db.incomplete.empty() ? "" : " (incomplete)") + ".\n\n";
        }

        const std::size_t elsewhere = counts.warnings >= table_warnings_ ? counts.warnings - table_warnings_ : 0;
        if (problems_.total == 0 && elsewhere > 0) {
            out += "### Problems\n\n";
            out += elsewhere == 1 ? std::string("The one warning is a stale package")
                                  : "The " + std::to_string(elsewhere) + " warnings are stale packages";
            out += ", listed with the changes below.\n\n";
        } else if (problems_.total > 0) {
            std::string title = "Problems (";
            if (table_errors_ > 0) title += counted(table_errors_, "error", "errors");
            if (table_errors_ > 0 && table_warnings_ > 0) title += ", ";
            if (table_warnings_ > 0 || table_errors_ == 0) {
                title += counted(table_warnings_, "warning", "warnings");
            }
            title += ')';
            std::string intro;
            if (elsewhere > 0) {
                intro = (elsewhere == 1 ? "The other warning is a stale package, listed"
                                        : "The other " + std::to_string(elsewhere) +
                                              " warnings are stale packages, listed") +
                        std::string(" with the changes below.\n\n");
            }
            out += table("###", title, intro, "| path | line:column | rule | message |\n|---|--:|---|---|\n", problems_);
        }
        for (const ChangeSummary& db : counts.changes) {
            Tables& tables = databases_[db.database];
            spell_renames(tables);
            out += "### Changes to " + cell(db.database) + "\n\n";
            for (const std::string& why : db.incomplete) {
                out += "> **Incomplete:** " + inert(why, false) + "\n\n";
            }
            if (db.added + db.changed + db.stale == 0) out += "Nothing changes.\n\n";
            if (db.added > 0) {
                out += table("####", "Added (" + counted(db.added, "package", "packages") + ")", {},
                             "| name | version | what it stores |\n|---|---|---|\n", tables.added);
            }
            if (db.changed > 0) {
                out += table("####", "Changed (" + counted(db.changed, "package", "packages") + ")", {},
                             "| name | old version | new version | fields that change |\n|---|---|---|---|\n",
                             tables.changed);
            }
            if (db.stale > 0) {
                out += table("####", "Stale: stored, but no manifest names " + std::string(db.stale == 1 ? "it" : "them") +
                                 " (" + counted(db.stale, "package", "packages") + ")",
                             // Both ways an index is built are named: the example CI builds ps4.db
                             // anew, a maintainer's own folder keeps it.
                             "Where `ps4.db` is built anew for each publication, as the example CI does, merging "
                             "removes " +
                                 std::string(db.stale == 1 ? "this package" : "these packages") +
                                 " from the published index. Where `ps4.db` is kept from run to run, " +
                                 (db.stale == 1 ? "it stays" : "they stay") +
                                 ": a `pkgindex` run never deletes a row; to drop " + (db.stale == 1 ? "it" : "them") +
                                 ", delete `ps4.db` and run `pkgindex` again, which builds it anew from the "
                                 "manifests.\n\n",
                             "| name | stored version |\n|---|---|\n", tables.stale);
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

    // An added and a stale package whose names look alike (a rename that
    // changed only the bytes, NFC to NFD): in both rows, the part where the
    // names differ spelled out, each name cut around it.
    static void spell_renames(Tables& tables) {
        if (tables.stale.shown.empty() || tables.added.shown.empty()) return;
        std::unordered_map<std::string, std::string_view> stale_forms;  // form -> the first stale name of it
        for (const auto& [name, row] : tables.stale.shown) stale_forms.try_emplace(shown_form(name), name);
        for (auto& [name, row] : tables.added.shown) {
            const auto found = stale_forms.find(shown_form(name));
            if (found == stale_forms.end() || found->second == name) continue;
            const std::string_view stale = found->second;
            const DifferingPart part = differing_part(stale, name);
            const auto [stale_kept, added_kept] = cut_around_difference(stale, name, kMaxValueChars);
            respell(tables.stale.shown.at(std::string(stale)), stale, stale_kept, {part.from, part.old_to});
            respell(row, name, added_kept, {part.from, part.new_to});
            stale_forms.erase(found);  // its row is spelled once
        }
    }

    // `row`, which starts with the cell of `name`, with that cell shown as
    // `kept` with `part` of the name spelled out.
    static void respell(std::string& row, std::string_view name, const CutText& kept, Spelled part) {
        const std::string plain = cell(name);
        row.replace(2, plain.size(), shown_cut(kept, spelled_in(name, kept, part.from, part.to)));
    }

    // The trusted keys added, changed or removed, each a row.
    static std::string key_section(const std::vector<KeyChange>& changes) {
        std::string out = "### Trusted signing keys: " + counted(changes.size(), "change", "changes") + "\n\n";
        out += "> [!WARNING]\n> Every public key in `.pkgindex/` is trusted to sign the index and is published with "
               "it: the holder of a key added or changed here can publish an index that clients accept. Before "
               "merging, confirm each new key id with its owner through another channel than this pull request.\n\n";
        out += "| file | change | key id |\n|---|---|---|\n";
        for (const KeyChange& change : changes) {
            out += "| " + cell(change.path) + " | ";
            switch (change.kind) {
                case KeyChange::Kind::kAdded:
                    out += "**added** | `" + change.new_id + "`";
                    break;
                case KeyChange::Kind::kChanged:
                    out += "**changed** | `" + change.old_id + "` \u2192 `" + change.new_id + "`";
                    // A key id is chosen by whoever makes the key.
                    if (change.old_id == change.new_id) out += " (the same id, another key)";
                    break;
                case KeyChange::Kind::kRemoved:
                    out += "removed: no longer trusted | `" + change.old_id + "`";
                    break;
                case KeyChange::Kind::kMalformed:
                    out += "**not a public key**: " + inert(change.why, false) + " | ";
                    out += change.old_id.empty() ? "none" : "published: `" + change.old_id + "`";
                    break;
            }
            out += " |\n";
        }
        return out + "\n";
    }

    // The verdict, as the exit status gives it.
    static std::string verdict(const Counts& counts) {
        if (counts.errors > 0) return "**The check failed:** the errors below must be fixed.";
        if (counts.warnings > 0 && counts.strict) {
            return counts.warnings == 1 ? "**The check failed under `--strict`:** the warning fails it."
                                        : "**The check failed under `--strict`:** the warnings fail it.";
        }
        if (counts.warnings > 0) return "The check passed: warnings fail it only under `--strict`.";
        return "The check passed.";
    }

    // The fields a reviewer vets first, each cut, then every value the run
    // stores in a fold.
    static std::string added_fields(const Change& change) {
        if (change.fields.empty()) return "*could not be read again*";
        std::string out;
        for (const std::string_view name : {"description", "url", "license", "depends"}) {
            const FieldChange* field = field_named(change, name);
            if (field == nullptr) continue;
            if (!out.empty()) out += "<br>";
            out += '`';
            out += name;
            out += "`: ";
            out += value_cell(field->new_value);
        }
        out += "<details><summary>every stored value</summary>";
        for (const FieldChange& field : change.fields) {
            out += '`';
            out += field.field;
            out += "`: ";
            out += value_cell(field.new_value, kMaxFoldChars);
            out += "<br>";
        }
        out += "</details>";
        return out;
    }

    void add(Rows& rows, std::string key, std::string row) {
        ++rows.total;
        if (rows.full && key >= rows.ceiling) return;
        budget_used_ += row.size();
        rows.shown.insert_or_assign(std::move(key), std::move(row));
        // Over the budget: the last rows of this table give way.
        while (budget_used_ > kRowBudget && !rows.shown.empty()) {
            auto last = std::prev(rows.shown.end());
            budget_used_ -= last->second.size();
            rows.full = true;
            rows.ceiling = last->first;
            rows.shown.erase(last);
        }
    }

    // A titled table; folded under its title when long, with the rows
    // past the budget counted at its end.
    static std::string table(std::string_view level, const std::string& title, const std::string& intro,
                             std::string_view head, const Rows& rows) {
        std::string body = intro;
        body += head;
        for (const auto& [key, row] : rows.shown) body += row;
        if (const std::size_t omitted = rows.total - rows.shown.size(); omitted > 0) {
            body += "\n*" + counted(omitted, "more row", "more rows") +
                    " not shown here: `pkgindex-check --format=json` lists them all.*\n";
        }
        if (rows.total <= kOpenRows) return std::string(level) + ' ' + title + "\n\n" + body + "\n";
        return "<details><summary>" + title + "</summary>\n\n" + body + "\n</details>\n\n";
    }

    Rows problems_;
    std::size_t table_errors_ = 0;
    std::size_t table_warnings_ = 0;
    std::string fatal_;  // a list item for each fault that stopped the check
    std::map<std::string, Tables> databases_;
    std::size_t budget_used_ = 0;
};

}  // namespace

std::unique_ptr<Reporter> make_markdown_reporter() { return std::make_unique<MarkdownReporter>(); }

}  // namespace pkgindex::check
