// The manifests that give a name another manifest gives too. Which of them
// pkgindex stores last, and so whose row is published, is known only once
// the walk is over, so they are gathered here and reported then, each on
// the line of its name. Only duplicates are kept: a repository without
// any costs nothing here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace pkgindex::check {

// Where a manifest's name value stands: the reader's line and byte column
// and the column again in characters and UTF-16 code units (all 0 when it
// could not be found).
struct NamePosition {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::uint64_t char_column = 0;
    std::uint64_t utf16_column = 0;
};

// One manifest's finding: its path, where its name stands, and what to say.
struct DuplicateFinding {
    std::string path;
    NamePosition position;
    std::string message;
};

class Duplicates {
public:
    // Whether `name` was already found given twice.
    bool known(std::string_view name) const;

    // The manifest at `path` gives `name`, which the one at `earlier` gave
    // before it, in the order pkgindex stores them. `earlier_position` is
    // used only the first time the name is met again.
    void add(std::string_view name, const std::string& earlier, NamePosition earlier_position, const std::string& path,
             NamePosition position);

    // A finding for each manifest of each name given more than once, names
    // in the order first met again, each name's manifests in store order;
    // then forgets them all.
    std::vector<DuplicateFinding> take();

private:
    struct Occurrence {
        std::string path;
        NamePosition position;
    };
    struct Group {
        std::string name;
        std::vector<Occurrence> manifests;
    };
    std::vector<Group> groups_;
    std::unordered_map<std::string, std::size_t> index_;  // name -> its group
};

}  // namespace pkgindex::check
