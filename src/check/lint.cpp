// The checks beyond the builder's refusals. lint_package looks only at the
// fields the builder stores: `_make_depends` and `_maintainers` are read and
// thrown away, so nothing they hold can reach a client. lint_stored_index
// reads the files of a past run and never writes: the stored rows come
// through outputs/stored_index.h, which opens ps4.db read-only and
// immutable, so it reads the main file as it stands and creates no
// journal, log or shared-memory file, whatever mode the file is in or
// whatever journal lies beside it.
#include "check/lint.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstddef>
#include <optional>
#include <utility>

#include "check/byte_vector.h"
#include "common/error.h"
#include "common/text_display.h"
#include "discovery/manifest_walk.h"
#include "outputs/stored_index.h"

namespace pkgindex::check {

namespace {

// What a text holds that a screen or a stored line would act on, found
// in one pass: nearly every text is printable ASCII, skipped eight bytes
// at a time.
//
// The controls U+0000-U+001F and U+007F are single bytes that never occur
// inside another character's encoding in UTF-8, so a byte test is exact.
// The C1 controls, U+0080 to U+009F (C2 80 to C2 9F): a terminal may take
// U+009B for the start of an escape sequence as it takes ESC [. The
// bidirectional overrides and isolates, U+202A to U+202E (E2 80 AA to E2
// 80 AE) and U+2066 to U+2069 (E2 81 A6 to E2 81 A9), reorder what follows
// them on screen, so a text holding one can display as another. The marks
// U+200E, U+200F (E2 80 8E, E2 80 8F) and U+061C (D8 9C) are invisible and
// move only the characters around them; right-to-left prose needs them, an
// identifier never does, where they make two names that look alike differ.
// Every text the reader hands over is well-formed UTF-8, in which a lead
// byte never occurs inside another character's sequence, so finding the
// bytes finds exactly these characters.
struct TextScan {
    bool control = false;         // U+0000-U+001F or U+007F
    bool screen_control = false;  // one of those but tab, line feed and carriage return
    bool c1_control = false;
    bool comma = false;
    std::optional<char32_t> bidi;  // the first override, isolate or (when asked for) mark
};

// Sixteen or eight bytes at a time (check/byte_vector.h).
using Bytes8 = unsigned char __attribute__((vector_size(8)));

// The first byte in memory is the low one on a little-endian machine.
std::size_t first_set_byte(std::uint64_t word) {
    const int bit = std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
    return static_cast<std::size_t>(bit) / 8;
}

// The bytes that may start what scan_text looks for (a control, a comma,
// or the lead bytes C2, D8 and E2): each one 0xFF in the result, every
// other byte, ASCII or not, 0.
template <typename Bytes>
auto is_notable(Bytes v) {
    return (v < 0x20) | (v == 0x7F) | (v == ',') | (v == 0xC2) | (v == 0xD8) | (v == 0xE2);
}

// Where in the N bytes of `v` (N the size of `Bytes`, 16 or 8) the first
// notable one stands; N when none does.
template <typename Bytes>
std::size_t first_notable_in(Bytes v) {
    constexpr std::size_t N = sizeof(Bytes);
    const auto notable = is_notable(v);
    std::uint64_t halves[N / 8];
    std::memcpy(halves, &notable, N);
    for (std::size_t half = 0; half < N / 8; ++half) {
        if (halves[half] != 0) return half * 8 + first_set_byte(halves[half]);
    }
    return N;
}

template <typename Bytes>
std::size_t first_notable(const char* bytes) {
    Bytes v;
    std::memcpy(&v, bytes, sizeof v);
    return first_notable_in(v);
}

// Out of line: a notable byte is rare, and the loops that find one stay
// small without it.
[[gnu::noinline]] void scan_byte(std::string_view text, std::size_t i, bool marks, TextScan& scan) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const std::size_t n = text.size();
    const unsigned char b0 = at(i);
    if (b0 < 0x20 || b0 == 0x7F) {
        scan.control = true;
        if (b0 != '\t' && b0 != '\n' && b0 != '\r') scan.screen_control = true;
    } else if (b0 == ',') {
        scan.comma = true;
    } else if (b0 >= 0x80 && i + 1 < n) {
        const unsigned char b1 = at(i + 1);
        if (b0 == 0xC2 && b1 >= 0x80 && b1 <= 0x9F) {
            scan.c1_control = true;
        } else if (b0 == 0xD8 && b1 == 0x9C && marks && !scan.bidi) {
            scan.bidi = U'\u061C';
        } else if (b0 == 0xE2 && i + 2 < n && !scan.bidi) {
            const unsigned char b2 = at(i + 2);
            const bool override = (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
            if (override || (marks && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F))) {
                scan.bidi = static_cast<char32_t>(0x2000 + ((b1 & 0x3F) << 6) + (b2 & 0x3F));
            }
        }
    }
}

// The bytes first_notable looks for, one at a time, for a text's last
// bytes.
constexpr auto kNotable = [] {
    std::array<bool, 256> notable{};
    for (std::size_t byte = 0; byte < 0x20; ++byte) notable[byte] = true;
    for (const std::size_t byte : {0x7FU, static_cast<unsigned>(','), 0xC2U, 0xD8U, 0xE2U}) notable[byte] = true;
    return notable;
}();

TextScan scan_text(std::string_view text, bool marks) {
    TextScan scan;
    std::size_t i = 0;
    // A short text's bytes, spaces after them, looked at at once.
    if (text.size() < 16 && first_notable_in(load_short(text, ' ')) == 16) return scan;
    const auto step = [&]<typename Bytes>(Bytes) {
        constexpr std::size_t N = sizeof(Bytes);
        while (i + N <= text.size()) {
            const std::size_t first = first_notable<Bytes>(text.data() + i);
            if (first == N) {
                i += N;
                continue;
            }
            i += first;
            scan_byte(text, i, marks, scan);
            ++i;
        }
    };
    step(Bytes16{});
    step(Bytes8{});
    for (; i < text.size(); ++i) {
        if (kNotable[static_cast<unsigned char>(text[i])]) scan_byte(text, i, marks, scan);
    }
    return scan;
}

bool is_bidi_mark(char32_t code) { return code == U'\u200E' || code == U'\u200F' || code == U'\u061C'; }

bool is_never_stored(const PackageInfoField& field) {
    return field.key == "_make_depends" || field.key == "_maintainers";
}

constexpr std::string_view kOnScreen = "a client's screen acts on it";

Finding control_character(const std::string& shown, std::string_view effect) {
    return {RuleId::kControlCharacter, shown + " holds a control character: " + std::string(effect) + "; remove it"};
}

// How a finding names the text: the field, then the text as a quoted
// literal. Made only for a finding: nearly every text has none.
std::string shown_text(const PackageInfoField& field, std::string_view text) {
    return std::string(field.key) + ' ' + quoted_literal(text);
}

std::string shown_item(const PackageInfoField& field, std::string_view item) {
    return std::string(field.key) + " item " + quoted_literal(item);
}

// "U+202E", as the code point is written.
std::string code_point_name(char32_t code) {
    constexpr std::string_view kUpperHex = "0123456789ABCDEF";
    std::string hex;
    for (int shift = 12; shift >= 0; shift -= 4) hex += kUpperHex[(code >> shift) & 0xF];
    return "U+" + hex;
}

// The bidirectional finding for `shown`, a text of `field`, when it holds
// a control of that kind.
Finding bidi_finding(const PackageInfoField& field, const std::string& shown, char32_t code,
                                    std::size_t item) {
    const std::string kind = is_bidi_mark(code) ? "an invisible bidirectional mark" : "a bidirectional override or isolate";
    const std::string subject = field.key == "name" ? "the name" : "the text";
    return Finding{RuleId::kControlCharacter,
                   shown + " holds " + kind + " (" + code_point_name(code) + "): " + subject +
                       " can display as another; remove it",
                   field.key, item};
}

// Marks are at home in a description's right-to-left prose.
bool marks_matter(const PackageInfoField& field) { return field.key != "description"; }

// The findings of a text that may have some. Cold, as lint_item.
[[gnu::cold]] void lint_text_findings(const PackageInfoField& field, std::string_view text, const TextScan& scan,
                                      std::vector<Finding>& findings) {
    const auto add = [&](Finding finding) {
        finding.field = field.key;
        findings.push_back(std::move(finding));
    };
    if (field.key == "name") {
        if (text.empty()) {
            add({RuleId::kEmptyName, "name is empty: ps4.flat gets an empty line; give the package a name"});
        } else if (scan.control) {
            add(control_character(shown_text(field, text), "ps4.flat gets a broken line"));
        } else if (scan.c1_control) {
            add(control_character(shown_text(field, text), kOnScreen));
        } else if (scan.bidi) {
            add(bidi_finding(field, shown_text(field, text), *scan.bidi, kWholeValue));
        }
    } else if (field.key == "version") {
        if (scan.control) {
            add(control_character(shown_text(field, text), "pkgindex's transcript gets a broken line"));
        } else if (scan.c1_control) {
            add(control_character(shown_text(field, text), kOnScreen));
        } else if (scan.bidi) {
            add(bidi_finding(field, shown_text(field, text), *scan.bidi, kWholeValue));
        }
    } else if (scan.screen_control || scan.c1_control) {
        add(control_character(shown_text(field, text), kOnScreen));
    } else if (scan.bidi) {
        add(bidi_finding(field, shown_text(field, text), *scan.bidi, kWholeValue));
    }
}

void lint_text(const PackageInfoField& field, std::string_view text, std::vector<Finding>& findings) {
    const TextScan scan = scan_text(text, marks_matter(field));
    // Nothing to tell of nearly every text. A tab or a line break matters
    // in the name and the version alone, an empty text in the name alone.
    const bool control =
        scan.screen_control || (scan.control && (field.key == "name" || field.key == "version"));
    if (!control && !scan.c1_control && !scan.bidi && !text.empty()) return;
    lint_text_findings(field, text, scan, findings);
}

// The findings of one list item that may have some. Cold: most items
// have none, and the loop over them stays small without it.
[[gnu::cold]] void lint_item(const PackageInfoField& field, std::string_view item, std::size_t index, bool& bidi_found,
                             std::vector<Finding>& findings) {
    const auto add = [&](Finding finding) {
        finding.field = field.key;
        finding.item = index;
        findings.push_back(std::move(finding));
    };
    if (item.empty()) {
        add({RuleId::kEmptyListItem,
             shown_item(field, item) + " is empty: the stored list, joined with \",\", loses it; remove it"});
        return;
    }
    const TextScan scan = scan_text(item, marks_matter(field));
    if (scan.screen_control || scan.c1_control) add(control_character(shown_item(field, item), kOnScreen));
    if (!bidi_found && scan.bidi) {
        add(bidi_finding(field, shown_item(field, item), *scan.bidi, index));
        bidi_found = true;
    }
    if (scan.comma) {
        add({RuleId::kCommaInListItem,
             shown_item(field, item) + " contains \",\": the stored list, joined with \",\", splits it apart; "
                                       "split the item or drop the comma"});
    }
}

void lint_list(const PackageInfoField& field, const TextList& items, std::vector<Finding>& findings) {
    bool bidi_found = false;  // one such finding per field: its first item holding one
    for (std::size_t index = 0; index < items.size(); ++index) {
        const std::string_view item = items[index];
        // Most items hold no byte that can start what scan_text looks for:
        // told so here, sixteen bytes at a time.
        if (!item.empty() && !any_byte(item, ' ', [](Bytes16 v) { return is_notable(v); })) continue;
        lint_item(field, item, index, bidi_found, findings);
    }
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

Finding unreadable(std::string_view why) {
    return {RuleId::kDatabaseUnreadable,
            "ps4.db cannot be read as a package database (" + one_line(why) +
                "): make it a regular file that only pkgindex writes, or delete it and run pkgindex again"};
}

}  // namespace

std::vector<Finding> lint_package(const PackageInfo& package) {
    std::vector<Finding> findings;
    for (const PackageInfoField& field : kPackageInfoFields) {
        if (is_never_stored(field)) continue;
        switch (field.kind) {
            case PackageInfoField::Kind::kText:
                lint_text(field, package.*field.text, findings);
                break;
            case PackageInfoField::Kind::kList:
                lint_list(field, package.*field.list, findings);
                break;
            case PackageInfoField::Kind::kInt32:
                break;
        }
    }
    return findings;
}

bool is_misnamed_manifest(std::string_view name) {
    if (is_manifest_name(name)) return false;
    // Anywhere in the name: at its end (a slip of case) or followed by a
    // suffix (a backup or an editor's copy).
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    return lower.find(".srcinfo") != std::string::npos;
}

std::vector<Finding> lint_stored_index(const char* db_path, const StoredRowCheck& is_named) {
    std::vector<Finding> findings;
    struct stat info{};
    if (::lstat(db_path, &info) != 0 && errno == ENOENT) return findings;

    auto read = read_stored_rows(db_path, [&](const RowValues& row) {
        const std::string_view name = row[kNameColumn].bytes;
        if (is_named(name, row)) return;
        findings.push_back({RuleId::kStalePackage,
                            "package " + quoted_literal(name) +
                                " is stored but no manifest names it: a run never deletes a row, so the package "
                                "stays in this ps4.db; to drop it, delete ps4.db and run pkgindex again, which builds it "
                                "anew from the manifests"});
    });
    if (!read) {
        // Rows read before the failure say nothing sure: the one finding is
        // what to act on.
        findings.clear();
        findings.push_back(unreadable(read.error().description));
        return findings;
    }
    return findings;
}

}  // namespace pkgindex::check
