#include "check/review/references.h"

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "common/dependency_entry.h"
#include "common/text_display.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {

namespace {

constexpr std::string_view kConfig = ".pkgindex/check.toml";

// FNV-1a, inline: every provides entry and every name is hashed once.
std::uint64_t hash_of(std::string_view name) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return hash;
}

std::size_t field_index(std::string_view key) {
    for (std::size_t i = 0; i < kPackageInfoFields.size(); ++i) {
        if (kPackageInfoFields[i].key == key) return i;
    }
    return 0;
}

struct ReferenceField {
    std::string_view key;
    TextList PackageInfo::*list;
    RuleId rule;
};

constexpr std::array<ReferenceField, 4> kReferenceFields = {{
    {"depends", &PackageInfo::depends, RuleId::kUnresolvedDependency},
    {"optional_depends", &PackageInfo::optional_depends, RuleId::kUnresolvedDependency},
    {"conflicts", &PackageInfo::conflicts, RuleId::kUnknownConflict},
    {"replaces", &PackageInfo::replaces, RuleId::kUnknownReplacement},
}};

// Each part of a list item as the stored list gives it back (items are
// joined with ','; an item holding one is comma-in-list-item's), blanks
// trimmed, the empty ones left out.
template <typename Visit>
void for_each_part(std::string_view item, Visit&& visit) {
    for (;;) {
        const std::size_t comma = item.find(',');
        const std::string_view part = trim_blanks(item.substr(0, comma));
        if (!part.empty()) visit(part);
        if (comma == std::string_view::npos) return;
        item.remove_prefix(comma + 1);
    }
}

// "depends item "sdl2>=2.0"", and the name it is read as when that is not
// the whole entry.
std::string shown_entry(std::string_view field, std::string_view entry) {
    std::string shown = std::string(field) + " item " + quoted_literal(entry);
    const std::string_view key = dependency_key(entry);
    if (key != entry && !key.empty()) shown += " (the name " + quoted_literal(key) + ")";
    return shown;
}

Finding unresolved(RuleId rule, std::string_view field, std::string_view entry, std::size_t item) {
    const std::string shown = shown_entry(field, entry);
    std::string_view name = dependency_key(entry);
    if (name.empty()) name = entry;
    std::string message;
    switch (rule) {
        case RuleId::kUnknownConflict:
            message = shown + " names no package of this index: correct the name, drop the entry";
            break;
        case RuleId::kUnknownReplacement:
            message = shown + " names no package of this index: correct the name, drop the entry once no client "
                              "has the old package";
            break;
        default:
            message = shown + " names no package of this index, by name or through provides: add the package, "
                              "correct the name";
            break;
    }
    Finding finding{rule, message + ", or list it as provided from outside the repository", field, item};
    finding.note = "a name that comes from outside the repository is listed in " + std::string(kConfig) +
                   ": provided = [" + quoted_literal(name) + "]";
    return finding;
}

// The names of a table by a 32-bit part of their hash, in an open-
// addressing set twice their number: a few bytes a name, for the one pass
// over the provides entries. May hold a name it does not (a hash shared),
// never misses one it does.
class NameHashes {
public:
    NameHashes() = default;
    explicit NameHashes(const NameTable& names) {
        std::size_t size = 16;
        while (size < names.size() * 2) size *= 2;
        slots_.assign(size, 0);
        names.for_each([&](NameTable::Ref ref) {
            const std::uint32_t tag = tag_of(hash_of(names.name(ref)));
            std::size_t slot = tag & (slots_.size() - 1);
            while (slots_[slot] != 0 && slots_[slot] != tag) slot = (slot + 1) & (slots_.size() - 1);
            slots_[slot] = tag;
        });
    }

    bool may_hold(std::uint64_t hash) const {
        if (slots_.empty()) return false;
        const std::uint32_t tag = tag_of(hash);
        for (std::size_t slot = tag & (slots_.size() - 1);; slot = (slot + 1) & (slots_.size() - 1)) {
            if (slots_[slot] == tag) return true;
            if (slots_[slot] == 0) return false;
        }
    }

private:
    // Never 0, which marks an empty slot.
    static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32) | 1U; }
    std::vector<std::uint32_t> slots_;
};

}  // namespace

References::References(const ReviewConfig& config, bool whole_tree) : config_(config), whole_tree_(whole_tree) {
    entries_ = whole_tree && (config.enabled(RuleId::kUnresolvedDependency) || config.enabled(RuleId::kUnknownConflict) ||
                              config.enabled(RuleId::kUnknownReplacement));
    provides_ = whole_tree && config.enabled(RuleId::kProvidesOtherPackage);
}

bool References::known(std::string_view entry, std::string_view key, const NameTable& names) const {
    // The whole entry too, for a name that holds ':', '<', '>' or '=';
    // most entries are their own key, looked up once. The settings' small
    // table before the large one of names.
    const bool two = key != entry && !key.empty();
    if (config_.provided(entry) || (two && config_.provided(key))) return true;
    return names.find(entry) || (two && names.find(key));
}

void References::add(const PackageInfo& package, std::string_view path, const NameTable& names,
                     std::vector<Finding>& findings) {
    const bool self = config_.enabled(RuleId::kSelfReference);
    bool path_kept = false;
    std::size_t path_at = 0;
    for (const ReferenceField& field : kReferenceFields) {
        const bool check = whole_tree_ && config_.enabled(field.rule);
        if (!check && !self) continue;
        const TextList& items = package.*field.list;
        for (std::size_t i = 0; i < items.size(); ++i) {
            for_each_part(items[i], [&](std::string_view entry) {
                const std::string_view key = dependency_key(entry);
                if (!package.name.empty() && (entry == package.name || key == package.name)) {
                    if (self) {
                        findings.push_back({RuleId::kSelfReference,
                                            shown_entry(field.key, entry) +
                                                " names the package itself: remove the entry",
                                            field.key, i});
                    }
                    return;
                }
                if (!check || known(entry, key, names)) return;
                if (!path_kept) {
                    path_at = texts_.size();
                    texts_ += path;
                    path_kept = true;
                }
                Waiting waiting;
                waiting.text = texts_.size();
                texts_ += entry;
                waiting.length = static_cast<std::uint32_t>(entry.size());
                waiting.path = path_at;
                waiting.path_length = static_cast<std::uint32_t>(path.size());
                waiting.item = static_cast<std::uint32_t>(i);
                waiting.rule = field.rule;
                waiting.field = static_cast<std::uint8_t>(field_index(field.key));
                waiting_.push_back(waiting);
            });
        }
    }
    if ((entries_ || provides_) && !package.provides.empty()) {
        const NameTable::Ref owner = names.newest();
        for (std::size_t i = 0; i < package.provides.size(); ++i) {
            for_each_part(package.provides[i], [&](std::string_view entry) {
                const std::string_view key = dependency_key(entry);
                if (key.empty()) return;
                const std::uint64_t hash = hash_of(key);
                provided_.push_back(
                    {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(hash), owner});
            });
        }
    }
}

void References::finish(const NameTable& names, const Report& report) {
    // One pass over the provides entries, each looked up by hash among the
    // names the waiting entries ask for and among the table's names. No
    // sort: the entries stay as they came.
    std::unordered_set<std::uint64_t> wanted;  // the waiting entries' names
    for (const Waiting& waiting : waiting_) {
        const std::string_view entry = std::string_view(texts_).substr(waiting.text, waiting.length);
        wanted.insert(hash_of(entry));
        wanted.insert(hash_of(dependency_key(entry)));
    }
    NameHashes table_names;
    if (provides_) table_names = NameHashes(names);
    std::unordered_set<std::uint64_t> provided;  // those of `wanted` some package provides
    std::vector<NameTable::Ref> owners;          // the manifests that may provide a name of the table
    for (const Provided& entry : provided_) {
        if (!wanted.empty() && wanted.contains(entry.hash())) provided.insert(entry.hash());
        if (provides_ && table_names.may_hold(entry.hash())) owners.push_back(entry.owner);
    }
    provided_ = {};

    for (const Waiting& waiting : waiting_) {
        const std::string_view entry = std::string_view(texts_).substr(waiting.text, waiting.length);
        const std::string_view key = dependency_key(entry);
        bool found = false;
        for (const std::string_view name : {entry, key}) {
            if (!name.empty() && (names.find(name) || provided.contains(hash_of(name)))) found = true;
        }
        if (found) continue;
        const std::string path(std::string_view(texts_).substr(waiting.path, waiting.path_length));
        report(path, unresolved(waiting.rule, kPackageInfoFields[waiting.field].key, entry, waiting.item));
    }
    texts_.clear();
    texts_.shrink_to_fit();
    waiting_ = {};

    // Each manifest that may provide a name of the table, read again and
    // looked at exactly: a hash shared by another name gives no finding.
    std::ranges::sort(owners);
    owners.erase(std::ranges::unique(owners).begin(), owners.end());
    std::string text;
    for (const NameTable::Ref owner : owners) {
        const std::string path = names.path(owner);
        if (!read_manifest_file(path, text)) continue;
        auto package = parse_manifest(text);
        if (!package) continue;
        for (std::size_t i = 0; i < package->provides.size(); ++i) {
            for_each_part(package->provides[i], [&](std::string_view part) {
                const std::string_view name = dependency_key(part);
                const std::optional<NameTable::Ref> named = names.find(name);
                // A package that provides its own name says nothing new.
                if (!named || name == package->name) return;
                report(path, Finding{RuleId::kProvidesOtherPackage,
                                     "provides item names " + quoted_literal(name) + ", the package of " +
                                         display_path(names.path(*named)) +
                                         ": a client that asks for it cannot tell which package it gets; remove "
                                         "the entry, or rename one of the two",
                                     "provides", i});
            });
        }
    }
}

}  // namespace pkgindex::check
