#include "check/review/references.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <utility>

#include "check/byte_vector.h"
#include "check/name_hash.h"
#include "check/spill_file.h"
#include "common/dependency_entry.h"
#include "common/text_display.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_reader.h"

namespace pkgindex::check {

namespace {

constexpr std::string_view kConfig = ".pkgindex/check.toml";

// The bytes read from the file at a time.
constexpr std::size_t kReadBlock = 64 * 1024;

Error damaged_file() { return invalid_data("the temporary file of references does not read back as written"); }

std::uint64_t hash_of(std::string_view name) { return name_hash(name); }

constexpr std::size_t field_index(std::string_view key) {
    for (std::size_t i = 0; i < kPackageInfoFields.size(); ++i) {
        if (kPackageInfoFields[i].key == key) return i;
    }
    return 0;
}

struct ReferenceField {
    std::string_view key;
    TextList PackageInfo::*list;
    RuleId rule;
    std::uint8_t index = static_cast<std::uint8_t>(field_index(key));  // in kPackageInfoFields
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

// Whether `item` holds none of the bytes that split an item into entries
// (',') or end the name an entry is read as (blanks, ':', '<', '=', '>';
// common/dependency_entry.h).
bool is_plain_name(std::string_view item) {
    return !any_byte(item, 'a', [](Bytes16 v) {
        return (v == ',') | (v == ' ') | (v == '\t') | (v == ':') | ((v >= '<') & (v <= '>'));
    });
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

}  // namespace

void References::Records::put(const RecordHead& head, std::string_view text) {
    char bytes[sizeof head];
    std::memcpy(bytes, &head, sizeof head);
    held_.append(bytes, sizeof bytes).append(text);
}

void References::Records::settle() {
    if (held_.size() <= budget_ || failed_) return;
    if (!file_.is_open()) {
        auto file = spill_file();
        if (!file) {
            failed_ = true;
            return;
        }
        file_ = std::move(*file);
    }
    // A write that fails part way leaves file_end_ where it was: the
    // records stay held, and the file is not written again.
    if (!write_at(file_.get(), file_end_, held_)) {
        failed_ = true;
        return;
    }
    file_end_ += held_.size();
    held_.clear();  // its memory kept for the next ones
}

std::expected<void, Error> References::Records::for_each(
    const std::function<void(const RecordHead&, std::string_view)>& each) const {
    // Hands over the whole records at the start of `bytes`, and leaves
    // there the start of the next.
    const auto take = [&](std::string_view& bytes) {
        RecordHead head;
        while (bytes.size() >= sizeof head) {
            std::memcpy(&head, bytes.data(), sizeof head);
            if (bytes.size() - sizeof head < head.length) break;
            const std::string_view text = bytes.substr(sizeof head, head.length);
            bytes.remove_prefix(sizeof head + head.length);
            each(head, text);
        }
    };
    std::string buffer;
    for (std::uint64_t offset = 0; offset < file_end_;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, file_end_ - offset));
        const std::size_t have = buffer.size();
        buffer.resize(have + want);
        if (auto read = read_at(file_.get(), offset, buffer.data() + have, want, damaged_file()); !read) return read;
        offset += want;
        std::string_view bytes(buffer);
        take(bytes);
        buffer.erase(0, buffer.size() - bytes.size());
    }
    std::string_view bytes(held_);
    if (!buffer.empty()) return std::unexpected(damaged_file());
    take(bytes);
    if (!bytes.empty()) return std::unexpected(damaged_file());
    return {};
}

void References::Records::clear() {
    held_.clear();
    held_.shrink_to_fit();
    file_.reset();
    file_end_ = 0;
    failed_ = false;
}

References::References(const ReviewConfig& config, bool whole_tree, std::size_t held_bytes,
                       std::size_t chunk_entries)
    : config_(config),
      whole_tree_(whole_tree),
      waiting_(held_bytes),
      chunk_entries_(std::max<std::size_t>(chunk_entries, 1)),
      provided_(held_bytes) {
    entries_ = whole_tree && (config.enabled(RuleId::kUnresolvedDependency) || config.enabled(RuleId::kUnknownConflict) ||
                              config.enabled(RuleId::kUnknownReplacement));
    provides_ = whole_tree && config.enabled(RuleId::kProvidesOtherPackage);
}

References::Known References::known(std::string_view entry, std::string_view key, std::uint64_t key_hash,
                                     const NameTable& names) const {
    // The name the entry is read as, then the whole entry, for a name that
    // holds ':', '<', '>' or '='; most entries are their own key, looked up
    // once. The settings' small table before the large one of names.
    if (!key.empty()) {
        if (config_.provided(key, key_hash) || names.find(key, key_hash)) return Known::kByKey;
        if (key == entry) return Known::kNo;
    }
    if (config_.provided(entry) || names.find(entry)) return Known::kByEntry;
    return Known::kNo;
}

void References::add(const PackageInfo& package, std::string_view path, const NameTable& names,
                     std::vector<Finding>& findings) {
    const bool self = config_.enabled(RuleId::kSelfReference);
    const std::string_view name = package.name;
    bool path_kept = false;
    // One entry of item `i`, read as `key` (whose name_hash is `key_hash`).
    const auto entry_met = [&](const ReferenceField& field, bool check, std::size_t i, std::string_view entry,
                               std::string_view key, std::uint64_t key_hash) {
        if (!name.empty() && (entry == name || key == name)) {
            if (self) {
                findings.push_back({RuleId::kSelfReference,
                                    shown_entry(field.key, entry) + " names the package itself: remove the entry",
                                    field.key, i});
            }
            return;
        }
        // Once a name is known it stays so: names are only added.
        if (!check || known_names_.contains(key_hash)) return;
        const Known found = known(entry, key, key_hash, names);
        if (found == Known::kByKey) known_names_.add(key_hash);
        if (found != Known::kNo) return;
        if (!path_kept) {
            waiting_.put(RecordHead{.length = static_cast<std::uint32_t>(path.size()), .is_path = 1}, path);
            path_kept = true;
        }
        waiting_.put(RecordHead{.length = static_cast<std::uint32_t>(entry.size()),
                                .item = static_cast<std::uint32_t>(i),
                                .rule = static_cast<std::uint8_t>(field.rule),
                                .field = field.index},
                     entry);
        ++waiting_count_;
    };
    for (const ReferenceField& field : kReferenceFields) {
        const bool check = whole_tree_ && config_.enabled(field.rule);
        if (!check && !self) continue;
        const TextList& items = package.*field.list;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // Most items are a name found known before, taken whole: a name
            // found known holds no comma, ':' or comparison, so such an item
            // is one entry and its own name. Only an item that begins with
            // the package's name can name the package.
            const std::string_view item = items[i];
            if (check && !(!name.empty() && item.starts_with(name)) && known_names_.contains(name_hash(item))) continue;
            for_each_part(item, [&](std::string_view entry) {
                const std::string_view key = dependency_key(entry);
                entry_met(field, check, i, entry, key, name_hash(key));
            });
        }
    }
    waiting_.settle();
    if ((entries_ || provides_) && !package.provides.empty()) {
        const NameTable::Ref owner = names.newest();
        const auto keep = [&](std::string_view key) {
            provided_.put(RecordHead{.length = static_cast<std::uint32_t>(key.size()), .item = owner}, key);
        };
        for (const std::string_view item : package.provides) {
            if (!item.empty() && is_plain_name(item)) {
                keep(item);
                continue;
            }
            for_each_part(item, [&](std::string_view entry) {
                const std::string_view key = dependency_key(entry);
                if (!key.empty()) keep(key);
            });
        }
        provided_.settle();
    }
}

std::expected<void, Error> References::finish(const NameTable& names, const Report& report) {
    // Once over the provides names: those naming a package of the table,
    // and, while entries wait, chunks of their hashes to settle them by.
    std::vector<NameTable::Ref> owners;  // the manifests that provide a name of the table
    std::vector<bool> settled(static_cast<std::size_t>(waiting_count_));
    std::vector<std::uint64_t> chunk;
    std::optional<Error> failed;
    const auto settle_by_chunk = [&] {
        std::ranges::sort(chunk);
        const auto provided = [&](std::string_view name) {
            return !name.empty() && std::ranges::binary_search(chunk, hash_of(name));
        };
        std::size_t at = 0;
        auto read = waiting_.for_each([&](const RecordHead& head, std::string_view entry) {
            if (head.is_path != 0) return;
            if (!settled[at]) settled[at] = provided(entry) || provided(dependency_key(entry));
            ++at;
        });
        if (!read && !failed) failed = std::move(read.error());
        chunk.clear();
    };
    auto provides_read = provided_.for_each([&](const RecordHead& head, std::string_view name) {
        if (provides_ && names.find(name)) owners.push_back(head.item);
        if (waiting_count_ == 0) return;
        chunk.push_back(hash_of(name));
        if (chunk.size() == chunk_entries_) settle_by_chunk();
    });
    if (!chunk.empty()) settle_by_chunk();
    if (!provides_read && !failed) failed = std::move(provides_read.error());
    chunk = {};

    // The waiting entries nothing settled, in the order met. When the
    // provides names or the entries did not read back, nothing sure can be
    // said of them.
    std::expected<void, Error> result;
    if (failed) {
        result = std::unexpected(std::move(*failed));
    } else {
        std::string path;
        std::size_t at = 0;
        bool damaged = false;  // a record not put by add()
        result = waiting_.for_each([&](const RecordHead& head, std::string_view entry) {
            if (head.is_path != 0) {
                path.assign(entry);
                return;
            }
            const auto rule = static_cast<RuleId>(head.rule);
            const bool is_settled = settled[at++];
            const bool known_rule = rule == RuleId::kUnresolvedDependency || rule == RuleId::kUnknownConflict ||
                                    rule == RuleId::kUnknownReplacement;
            if (!known_rule || head.field >= kPackageInfoFields.size()) {
                damaged = true;
                return;
            }
            if (is_settled) return;
            const std::string_view key = dependency_key(entry);
            for (const std::string_view name : {entry, key}) {
                if (!name.empty() && names.find(name)) return;
            }
            report(path, unresolved(rule, kPackageInfoFields[head.field].key, entry, head.item));
        });
        if (result && damaged) result = std::unexpected(damaged_file());
    }
    settled = {};
    waiting_.clear();
    waiting_count_ = 0;
    provided_.clear();

    // Each manifest that provides a name of the table, read again to find
    // the item; one changed meanwhile gives none.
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
    return result;
}

}  // namespace pkgindex::check
