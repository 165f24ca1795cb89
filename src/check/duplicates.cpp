/*
 * Gathers manifests into one group per name as add is called, then take turns each group into one
 * finding per manifest. index_ holds each name's position in groups_, so the two grow together and
 * are cleared together.
 */
#include "check/duplicates.h"

#include <utility>

#include "common/text_display.h"

namespace pkgindex::check {

bool Duplicates::known(std::string_view name) const { return index_.contains(std::string(name)); }

void Duplicates::add(std::string_view name, const std::string& earlier, NamePosition earlier_position,
                     const std::string& path, NamePosition position) {
    // A new name gets groups_.size(), the position of the group pushed just below; for a known
    // name the entry stays and earlier is ignored, being in the group already.
    auto [it, inserted] = index_.try_emplace(std::string(name), groups_.size());
    if (inserted) {
        groups_.push_back(Group{std::string(name), {}});
        groups_.back().manifests.push_back({earlier, earlier_position});
    }
    groups_[it->second].manifests.push_back({path, position});
}

std::vector<DuplicateFinding> Duplicates::take() {
    std::vector<DuplicateFinding> findings;
    for (Group& group : groups_) {
        const std::string lead = "duplicate name " + quoted_literal(group.name) + ": also in ";
        // add starts a group with two manifests, so first and last are distinct entries and size()
        // - 2 below cannot wrap.
        const Occurrence& last = group.manifests.back();
        // Both paths are rendered before the loop, which moves each path out of its manifest.
        const std::string last_shown = display_path(last.path);
        const std::string first_shown = display_path(group.manifests.front().path);
        for (Occurrence& manifest : group.manifests) {
            std::string message;
            if (&manifest == &last) {
                // The last names the first; the others, by their count.
                message = lead + first_shown;
                // With 4 manifests, the last one's message names the first and adds "and 2 other
                // manifests".
                if (const std::size_t more = group.manifests.size() - 2; more != 0) {
                    message += " and " + std::to_string(more) + (more == 1 ? " other manifest" : " other manifests");
                }
                message += "; pkgindex stores this one last, so its row is published";
            } else {
                message = lead + last_shown + ", which pkgindex stores last: its row is published, not this one's";
            }
            findings.push_back({std::move(manifest.path), manifest.position, one_line(message)});
        }
    }
    groups_.clear();
    index_.clear();
    return findings;
}

}  // namespace pkgindex::check
