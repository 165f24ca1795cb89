#include "check/look_alike_rule.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <utility>

#include "check/columns.h"
#include "check/look_alike.h"
#include "check/name_hash.h"
#include "check/value_place.h"
#include "common/text_display.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {

namespace {

// The characters of each value a message shows, around where they differ.
constexpr std::size_t kShownChars = 60;

std::uint64_t hash_of(std::string_view form) { return name_hash(form); }

// Sets `finding`'s position to where `key`'s value stands in `text`, when
// it is found there.
void place(LookAlikeFinding& finding, std::string_view text, std::string_view key) {
    const std::optional<TextPlace> at = ValueLocator(text).find(key);
    if (!at) return;
    const Columns columns = columns_at(text, at->line, at->column);
    finding.line = at->line;
    finding.column = at->column;
    finding.char_column = columns.characters;
    finding.utf16_column = columns.utf16;
}

// Where `key`'s value stands in the manifest at `path`, read again.
LookAlikeFinding placed(const std::string& path, std::string_view key) {
    LookAlikeFinding finding{path, 0, 0, 0, 0, {}, {}};
    std::string text;
    if (read_manifest_file(path, text)) place(finding, text, key);
    return finding;
}

// One manifest of a group read again: its value and where it stands.
struct Member {
    std::string value;
    LookAlikeFinding place;  // path and position only
};

std::optional<Member> read_again(const NameTable& names, NameTable::Ref ref, std::string_view key) {
    Member member{{}, {names.path(ref), 0, 0, 0, 0, {}, {}}};
    std::string text;
    if (!read_manifest_file(member.place.path, text)) return std::nullopt;
    auto package = parse_manifest(text);
    // Changed since the walk: nothing sure to say about it.
    if (!package || package->name != names.name(ref)) return std::nullopt;
    member.value = key == "name" ? std::string(package->name) : std::string(package->description);
    place(member.place, text, key);
    return member;
}

std::string what_to_do(std::string_view key) {
    return key == "name" ? "rename one of the two so that they differ visibly"
                         : "write both with the same characters, or make them differ visibly";
}

}  // namespace

void LookAlikeRule::add_value(std::vector<Entry>& entries, NameTable::Ref ref, std::string_view value) {
    // Most values are their own form, told without making it.
    if (is_own_form(value)) {
        entries.push_back({static_cast<std::uint32_t>(hash_of(value) & 0x7FFFFFFF), 1, ref});
        return;
    }
    const std::string form = shown_form(value);
    entries.push_back({static_cast<std::uint32_t>(hash_of(form) & 0x7FFFFFFF), form == value ? 1u : 0u, ref});
}

void LookAlikeRule::add(NameTable::Ref ref, std::string_view name, std::string_view description) {
    add_value(names_, ref, name);
    add_value(descriptions_, ref, description);
}

std::vector<LookAlikeFinding> LookAlikeRule::take(const NameTable& names) {
    std::vector<LookAlikeFinding> findings;
    take_field(names_, "name", names, findings);
    take_field(descriptions_, "description", names, findings);
    return findings;
}

void LookAlikeRule::take_field(std::vector<Entry>& entries, std::string_view key, const NameTable& names,
                               std::vector<LookAlikeFinding>& findings) {
    // Only a hash that a value not its own form has can make a group worth
    // reading again; nearly every tree has few or none, so the values that
    // share none of those hashes are let go before the sort.
    std::vector<std::uint32_t> suspects;
    for (const Entry& entry : entries) {
        if (entry.is_form == 0) suspects.push_back(entry.form_hash);
    }
    std::ranges::sort(suspects);
    std::erase_if(entries, [&](const Entry& entry) { return !std::ranges::binary_search(suspects, entry.form_hash); });
    suspects = {};
    std::ranges::sort(entries, [](const Entry& a, const Entry& b) {
        return a.form_hash != b.form_hash ? a.form_hash < b.form_hash : a.ref < b.ref;
    });
    for (std::size_t first = 0; first < entries.size();) {
        std::size_t last = first + 1;
        while (last < entries.size() && entries[last].form_hash == entries[first].form_hash) ++last;
        // Values that are all their own form are all one value.
        const auto group = std::span(entries).subspan(first, last - first);
        first = last;
        if (group.size() < 2 || std::ranges::all_of(group, [](const Entry& e) { return e.is_form != 0; })) continue;
        // By form, since two forms may share a hash; each in walk order.
        std::map<std::string, std::vector<Member>> forms;
        for (const Entry& entry : group) {
            if (auto member = read_again(names, entry.ref, key)) {
                std::string form = shown_form(member->value);
                forms[std::move(form)].push_back(std::move(*member));
            }
        }
        for (auto& [form, members] : forms) {
            // The first value met, and the first other one: every member
            // names whichever of the two it is not.
            const auto second = std::ranges::find_if(
                members, [&](const Member& m) { return m.value != members.front().value; });
            if (second == members.end()) continue;
            for (Member& member : members) {
                const Member* other = member.value == members.front().value ? &*second : &members.front();
                const auto [mine, theirs] = spelled_pair(member.value, other->value, kShownChars);
                LookAlikeFinding finding = member.place;  // a copy: another member may name this one
                finding.message = std::string(key) + ' ' + mine + " looks the same as " + theirs + ", the " +
                                  std::string(key) + " in " + display_path(other->place.path, Invisibles::kAll) +
                                  ": they differ only by Unicode normalisation or invisible characters; " +
                                  what_to_do(key);
                finding.note = how_they_differ(member.value, other->value);
                findings.push_back(std::move(finding));
            }
        }
    }
    entries.clear();
    entries.shrink_to_fit();
}

void LookAlikeRule::changed(const NameTable& names, NameTable::Ref ref, const Change& change,
                            std::vector<LookAlikeFinding>& out) {
    for (const FieldChange& field : change.fields) {
        if (field.old_value.type != RowValue::Type::kText || field.new_value.type != RowValue::Type::kText) continue;
        if (!looks_alike(field.new_value.bytes, field.old_value.bytes)) continue;
        const auto [mine, theirs] = spelled_pair(field.new_value.bytes, field.old_value.bytes, kShownChars);
        LookAlikeFinding finding = placed(names.path(ref), field.field);
        finding.message = std::string(field.field) + ' ' + mine + " looks the same as " + theirs +
                          ", the value ps4.db stores: the change is only in Unicode normalisation or invisible "
                          "characters; keep the stored bytes, or make the change visible";
        finding.note = how_they_differ(field.new_value.bytes, field.old_value.bytes);
        out.push_back(std::move(finding));
    }
}

void LookAlikeRule::stale(std::string_view name) {
    stale_.emplace_back(hash_of(is_own_form(name) ? std::string(name) : shown_form(name)), std::string(name));
    stale_sorted_ = false;
}

void LookAlikeRule::added(const NameTable& names, NameTable::Ref ref, std::vector<LookAlikeFinding>& out) {
    if (stale_.empty()) return;
    if (!stale_sorted_) {
        std::ranges::sort(stale_);
        stale_sorted_ = true;
    }
    const std::string_view name = names.name(ref);
    const std::uint64_t hash = hash_of(is_own_form(name) ? std::string(name) : shown_form(name));
    auto it = std::ranges::lower_bound(stale_, hash, {}, &std::pair<std::uint64_t, std::string>::first);
    for (; it != stale_.end() && it->first == hash; ++it) {
        if (!looks_alike(name, it->second)) continue;
        std::optional<Member> member = read_again(names, ref, "name");
        if (!member) return;
        const auto [mine, theirs] = spelled_pair(name, it->second, kShownChars);
        LookAlikeFinding finding = std::move(member->place);
        finding.message = "name " + mine + " looks the same as " + theirs +
                          ", a package ps4.db stores that no manifest names any more: they differ only by Unicode "
                          "normalisation or invisible characters; if this renames it, keep the stored name's bytes, "
                          "otherwise rename this one so that the two differ visibly";
        finding.note = how_they_differ(name, it->second);
        out.push_back(std::move(finding));
        return;
    }
}

}  // namespace pkgindex::check
