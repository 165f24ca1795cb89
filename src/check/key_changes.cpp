/*
 * Compares two folders of public key files by name and lists what differs. keys_in reads a folder
 * into a map from file name to parsed key or read error, and compare_keys merges the two sorted
 * maps, classing one name per step. Names whose keys match produce no entry. Read errors stay in
 * the maps as values, so one unreadable file does not end the comparison.
 */
#include "check/key_changes.h"

#include <fcntl.h>

#include <algorithm>
#include <map>

#include "check/display.h"
#include "common/file_io.h"
#include "common/key_folder.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

// Each "*.pub" of the folder `dir` and what it holds; nothing when the
// folder cannot be opened.
std::map<std::string, std::expected<PublicKeyFile, Error>> keys_in(const std::string& dir) {
    std::map<std::string, std::expected<PublicKeyFile, Error>> keys;
    auto folder = open_directory_at(AT_FDCWD, dir.c_str());
    if (!folder) return keys;
    for (std::string& name : public_key_names(folder->get())) {
        auto file = read_public_key_file_at(folder->get(), name);
        keys.emplace(std::move(name), std::move(file));
    }
    return keys;
}

// Equal ids are not enough: two keys with one id but different key bytes count as changed.
bool same_key(const PublicKey& a, const PublicKey& b) { return a.id == b.id && a.key == b.key; }

}  // namespace

const char* key_change_word(KeyChange::Kind kind) {
    switch (kind) {
        case KeyChange::Kind::kAdded: return "added";
        case KeyChange::Kind::kChanged: return "changed";
        case KeyChange::Kind::kRemoved: return "removed";
        case KeyChange::Kind::kMalformed: return "malformed";
    }
    return "changed";
}

std::vector<KeyChange> compare_keys(const std::string& repository, const std::string& published) {
    const std::string committed_dir = join_shown(repository, kKeysFolder);
    const auto committed = keys_in(committed_dir);
    const auto served = keys_in(published.empty() ? std::string(".") : published);
    std::vector<KeyChange> changes;
    auto a = committed.begin();
    auto b = served.begin();
    // Both maps are in byte order of names: one walk through the two.
    while (a != committed.end() || b != served.end()) {
        // Equal names set both flags, otherwise only the smaller name's side is taken: with a.pub
        // and c.pub committed and b.pub and c.pub served, the steps are a.pub alone, b.pub alone,
        // then c.pub from both.
        const bool take_committed = b == served.end() || (a != committed.end() && a->first <= b->first);
        const bool take_served = a == committed.end() || (b != served.end() && b->first <= a->first);
        const auto* mine = take_committed ? &a->second : nullptr;
        // Null also when the served file could not be read, so without a committed file that name
        // yields nothing.
        const auto* theirs = take_served && b->second ? &*b->second : nullptr;
        const std::string& name = take_committed ? a->first : b->first;
        KeyChange change;
        change.path = join_shown(committed_dir, name);
        if (theirs != nullptr) change.old_id = key_id_text(theirs->key.id);
        // Must come before the branches that dereference the committed key, which holds an error
        // here.
        if (mine != nullptr && !*mine) {
            change.kind = KeyChange::Kind::kMalformed;
            change.why = one_line(mine->error().description, Invisibles::kAll);
            changes.push_back(std::move(change));
        } else if (mine != nullptr) {
            change.new_id = key_id_text((*mine)->key.id);
            if (theirs == nullptr) {
                change.kind = KeyChange::Kind::kAdded;
                changes.push_back(std::move(change));
            } else if (!same_key((*mine)->key, theirs->key)) {
                change.kind = KeyChange::Kind::kChanged;
                changes.push_back(std::move(change));
            }
        } else if (theirs != nullptr) {
            change.kind = KeyChange::Kind::kRemoved;
            changes.push_back(std::move(change));
        }
        // At least one flag is set in each round, so the walk always ends.
        if (take_committed) ++a;
        if (take_served) ++b;
    }
    return changes;
}

}  // namespace pkgindex::check
