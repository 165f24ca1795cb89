// toml++ is compiled into this one file, header only and without
// exceptions: a fault of the text comes back as a parse_result, like every
// other fault here as an expected.
#define TOML_HEADER_ONLY 1
// Both macros must stand before the include, which reads them. With exceptions on, toml::parse
// would return the table itself, and the test of the result in parse_check_config would not
// compile.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "check/review/check_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <utility>

#include "check/name_hash.h"
#include "check/review/glob.h"
#include "common/error.h"
#include "common/file_io.h"
#include "common/text_display.h"

namespace pkgindex::check {

namespace {

std::string shown_key(std::string_view key) { return display_text(key, {.quoted = true}); }

ConfigError at(const toml::source_region& where, std::string message) {
    return ConfigError{std::move(message), where.begin.line, where.begin.column};
}

// Codes compare byte for byte, so other capitals give nullopt, which read_rules turns into an
// error.
std::optional<RuleId> rule_named(std::string_view code) {
    for (const Rule& r : kRules) {
        if (r.code == code) return r.id;
    }
    return std::nullopt;
}

// The strings of an array, each not empty.
std::expected<std::vector<std::string>, ConfigError> strings_of(const toml::node& node, std::string_view what) {
    const toml::array* array = node.as_array();
    if (array == nullptr) return std::unexpected(at(node.source(), std::string(what) + " is an array of strings"));
    std::vector<std::string> out;
    // The first bad item ends the reading and is reported at its own place, not the array's. An
    // empty array is accepted and gives an empty list.
    for (const toml::node& item : *array) {
        const toml::value<std::string>* text = item.as_string();
        if (text == nullptr) return std::unexpected(at(item.source(), "an item of " + std::string(what) + " is not a string"));
        if (text->get().empty()) return std::unexpected(at(item.source(), "an item of " + std::string(what) + " is empty"));
        out.push_back(text->get());
    }
    return out;
}

}  // namespace

// Walks the parsed document into a ReviewConfig, refusing what it does
// not know.
class ConfigReader {
public:
    // A key that is absent keeps its default in config_: every rule on, no exclusions, no names.
    // The result is moved out at the end, so a reader serves one call.
    std::expected<ReviewConfig, ConfigError> read(const toml::table& document) {
        for (const auto& [key, node] : document) {
            if (key.str() == "provided") {
                auto names = strings_of(node, "provided");
                if (!names) return std::unexpected(std::move(names.error()));
                config_.provided_ = std::move(*names);
            } else if (key.str() == "rules") {
                const toml::table* rules = node.as_table();
                if (rules == nullptr) return std::unexpected(at(node.source(), "rules is a table of rule ids"));
                // The sense is the reverse of strings_of: a value here is the fault, and nullopt
                // means the rules were taken.
                if (auto fault = read_rules(*rules)) return std::unexpected(std::move(*fault));
            } else {
                return std::unexpected(
                    at(key.source(), "unknown key " + shown_key(key.str()) + " (the keys are provided and rules)"));
            }
        }
        // Runs after the loop because the index stores positions in the finished list. It also
        // runs when provided is absent, and then leaves 16 empty slots.
        index_provided();
        return std::move(config_);
    }

private:
    std::optional<ConfigError> read_rules(const toml::table& rules) {
        for (const auto& [key, node] : rules) {
            const std::optional<RuleId> id = rule_named(key.str());
            if (!id) {
                return at(key.source(), "unknown rule id " + shown_key(key.str()) +
                                            " (pkgindex-check(1) lists the rules, each with its id)");
            }
            // Tested before the value is looked at, so an error rule is refused even when it is
            // set to true.
            if (rule(*id).severity == Severity::kError) {
                return at(key.source(), "rule " + shown_key(key.str()) +
                                            " is an error, a failure of pkgindex itself: it cannot be turned off");
            }
            // The number of the RuleId is the index into enabled_ and exclude_, both kRules.size()
            // long, so every id must stay below that size.
            const auto index = static_cast<std::size_t>(*id);
            if (const toml::value<bool>* on = node.as_boolean()) {
                config_.enabled_[index] = on->get();
                continue;
            }
            const toml::table* settings = node.as_table();
            if (settings == nullptr) {
                return at(node.source(), "rule " + shown_key(key.str()) +
                                             " is true, false or a table of enabled and exclude");
            }
            // A setting not given keeps its default: a table with exclude alone leaves the rule
            // on. When enabled is false the patterns are still stored, but applies() answers
            // before it reads them.
            for (const auto& [setting, value] : *settings) {
                if (setting.str() == "enabled") {
                    const toml::value<bool>* on = value.as_boolean();
                    if (on == nullptr) return at(value.source(), "enabled is true or false");
                    config_.enabled_[index] = on->get();
                } else if (setting.str() == "exclude") {
                    auto patterns = strings_of(value, "exclude");
                    if (!patterns) return std::move(patterns.error());
                    config_.exclude_[index] = std::move(*patterns);
                } else {
                    return at(setting.source(), "unknown key " + shown_key(setting.str()) + " in rule " +
                                                    shown_key(key.str()) + " (the keys are enabled and exclude)");
                }
            }
        }
        return std::nullopt;
    }

    void index_provided() {
        std::vector<std::string>& names = config_.provided_;
        // Equal names must be neighbours for unique to drop them, and the order must be final
        // before any position goes into a slot.
        std::ranges::sort(names);
        names.erase(std::ranges::unique(names).begin(), names.end());
        // Doubling from 16 keeps the size a power of two, so that size - 1 serves as a mask: 8
        // names fit 16 slots, 9 need 32. At least half the slots stay 0, which is what ends a
        // probe here and in provided().
        std::size_t size = 16;
        while (size < names.size() * 2) size *= 2;
        config_.provided_index_.assign(size, 0);
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::uint64_t hash = name_hash(names[i]);
            std::size_t slot = hash & (size - 1);
            while (config_.provided_index_[slot] != 0) slot = (slot + 1) & (size - 1);
            // The + 1 keeps the first name from looking like an empty slot. With 16 slots, a hash
            // of 0xAAAABBBB00000013 at position 0 starts at slot 3 and is stored as
            // 0xAAAABBBB00000001.
            config_.provided_index_[slot] = (hash & ~std::uint64_t{0xFFFFFFFF}) | (i + 1);
        }
    }

    ReviewConfig config_;
};

bool ReviewConfig::applies(RuleId rule_id, std::string_view path) const {
    if (rule(rule_id).severity == Severity::kError) return true;
    const auto index = static_cast<std::size_t>(rule_id);
    if (!enabled_[index]) return false;
    // One matching pattern is enough to exclude the file; an empty list excludes nothing.
    return std::ranges::none_of(exclude_[index], [&](const std::string& pattern) { return glob_matches(pattern, path); });
}

bool ReviewConfig::provided(std::string_view name) const {
    // A default-built ReviewConfig has no index at all, so the name is not even hashed for it.
    return !provided_index_.empty() && provided(name, name_hash(name));
}

// The hash must be name_hash(name), as index_provided used it: another value starts at the wrong
// slot and can miss a name that is there.
bool ReviewConfig::provided(std::string_view name, std::uint64_t hash) const {
    if (provided_index_.empty()) return false;
    const std::size_t mask = provided_index_.size() - 1;
    const std::uint64_t high = hash & ~std::uint64_t{0xFFFFFFFF};
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint64_t held = provided_index_[slot];
        if (held == 0) return false;
        // The upper halves are compared first, so most other names are passed over without
        // touching their text; the full comparison then settles names whose halves agree. The - 1
        // undoes the + 1 of index_provided.
        if ((held & ~std::uint64_t{0xFFFFFFFF}) == high && provided_[(held & 0xFFFFFFFF) - 1] == name) return true;
    }
}

std::expected<ReviewConfig, ConfigError> parse_check_config(std::string_view text) {
    toml::parse_result parsed = toml::parse(text);
    if (!parsed) {
        const toml::parse_error& error = parsed.error();
        return std::unexpected(at(error.source(), one_line(error.description())));
    }
    return ConfigReader().read(parsed.table());
}

std::expected<ReviewConfig, ConfigError> read_check_config(const std::string& path, bool required) {
    // The folder that holds it, when that is a link of the repository.
    const std::size_t slash = path.rfind('/');
    // Only the folder directly above the file is looked at: for .pkgindex/check.toml that is
    // .pkgindex. A bare file name has none, and a file directly under / is left out because its
    // parent would come out as an empty string.
    if (slash != std::string::npos && slash > 0) {
        struct stat folder {};
        const std::string parent = path.substr(0, slash);
        // lstat looks at the link itself where stat would follow it. When it fails, the read below
        // meets the same path and gives the reason.
        if (::lstat(parent.c_str(), &folder) == 0 && S_ISLNK(folder.st_mode)) {
            return std::unexpected(ConfigError{"cannot read the configuration: " + display_path(parent) +
                                               " is a symbolic link; pkgindex-check does not read through links"});
        }
    }
    auto text = read_small_file(path.c_str(), kMaxConfigBytes);
    if (!text) {
        // Absence is told by comparing texts, so this depends on read_small_file describing a
        // failed open in the words of os_error. ENOTDIR covers a parent that is a plain file.
        const bool absent = text.error().description == os_error(ENOENT).description ||
                            text.error().description == os_error(ENOTDIR).description;
        // Only absence is excused: any other failure to read is an error even when the file is
        // optional, so settings that exist are not silently dropped.
        if (absent && !required) return ReviewConfig{};
        return std::unexpected(ConfigError{"cannot read the configuration: " + one_line(text.error().description)});
    }
    // The read succeeded but holds no text: this is how read_small_file reports a file over the
    // limit.
    if (!*text) {
        return std::unexpected(ConfigError{"cannot read the configuration: it is larger than " +
                                           std::to_string(kMaxConfigBytes) + " bytes (1 MiB)"});
    }
    return parse_check_config(**text);
}

}  // namespace pkgindex::check
