#include "site/site_writer.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "common/json_string.h"
#include "common/utf8.h"
#include "site/page_files.h"
#include "site/site_folder.h"

namespace pkgindex::site {

namespace {

void append_value(std::string& out, std::optional<std::string_view> value) {
    if (value) {
        append_json_string(out, *value);
    } else {
        out += "null";
    }
}

void append_dependencies(std::string& out, const Catalogue& catalogue, std::uint32_t index, std::size_t column) {
    out += '[';
    bool first = true;
    for (const Dependency& dependency : catalogue.dependencies(index, column)) {
        if (!first) out += ',';
        first = false;
        out += '[';
        append_json_string(out, dependency.entry);
        out += ",[";
        for (std::size_t i = 0; i < dependency.targets.size(); ++i) {
            if (i > 0) out += ',';
            append_json_string(out, catalogue.packages[dependency.targets[i]].name());
        }
        out += "],";
        out += std::to_string(dependency.more);
        out += dependency.through_provides ? ",1]" : ",0]";
    }
    out += ']';
}

// The verify section's facts, or null when there is nothing to verify
// or nothing to verify it with.
void append_verify(std::string& out, const VerifyFacts& verify) {
    if (verify.signed_files.empty() || verify.keys.empty()) {
        out += "null";
        return;
    }
    out += "{\"signed\":[";
    for (std::size_t i = 0; i < verify.signed_files.size(); ++i) {
        if (i > 0) out += ',';
        append_json_string(out, verify.signed_files[i]);
    }
    out += "],\"keys\":[";
    for (std::size_t i = 0; i < verify.keys.size(); ++i) {
        const SiteKey& key = verify.keys[i];
        if (i > 0) out += ',';
        out += "{\"file\":";
        append_json_string(out, key.file);
        out += ",\"id\":";
        append_json_string(out, key.id);
        out += ",\"key\":";
        append_json_string(out, key.base64);
        out += ",\"pkgindex_sign\":";
        append_json_string(out, key.pkgindex_sign);
        out += ",\"minisign\":";
        append_json_string(out, key.minisign);
        out += '}';
    }
    out += "]}";
}

std::expected<void, Error> write_named(int dir_fd, const std::string& name, std::string_view bytes) {
    auto written = write_new_file(dir_fd, name.c_str(), bytes);
    if (!written) return std::unexpected(Error{"cannot write " + name + ": " + written.error().description});
    return {};
}

}  // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        const Utf8Char c = decode_utf8_at(text, at);
        at += c.length == 0 ? 1 : c.length;
    }
    return text.substr(0, at);
}

void append_record(std::string& out, const Catalogue& catalogue, std::uint32_t index) {
    const Package& package = catalogue.packages[index];
    out += "{\"v\":[";
    for (std::size_t column = 0; column < kRowColumns; ++column) {
        if (column > 0) out += ',';
        append_value(out, package.value(column));
    }
    out += "],\"d\":";
    append_dependencies(out, catalogue, index, kDependsColumn);
    out += ",\"o\":";
    append_dependencies(out, catalogue, index, kOptionalDependsColumn);
    out += ",\"r\":[";
    bool first = true;
    for (const std::uint32_t dependent : catalogue.dependents(index)) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, catalogue.packages[dependent].name());
    }
    out += "]}";
}

std::expected<void, Error> write_site(int dir_fd, const Catalogue& catalogue, const IndexFacts& facts) {
    for (const PageFile& file : page_files()) {
        if (auto written = write_named(dir_fd, file.name, file.bytes); !written) return written;
    }
    if (::mkdirat(dir_fd, "data", 0755) != 0) return std::unexpected(Error{"cannot create data/: " + os_error(errno).description});
    auto data_dir = open_folder_no_follow_at(dir_fd, "data");
    if (!data_dir) return std::unexpected(Error{"cannot open data/: " + data_dir.error().description});
    const int data = data_dir->get();

    const std::size_t count = catalogue.packages.size();
    const std::size_t list_shards = (count + kListShard - 1) / kListShard;
    // The build's own folder: its shards never share a name with another's.
    const std::string build = facts.sha512.substr(0, kBuildDigits);
    if (::mkdirat(data, build.c_str(), 0755) != 0) {
        return std::unexpected(Error{"cannot create data/" + build + "/: " + os_error(errno).description});
    }
    std::string meta = "{\"build\":";
    append_json_string(meta, build);
    meta += ",\"count\":" + std::to_string(count) + ",\"sha512\":";
    append_json_string(meta, facts.sha512);
    meta += ",\"verify\":";
    append_verify(meta, facts.verify);
    EmptyColumns empty_columns;
    for (const Package& package : catalogue.packages) empty_columns.add(package);
    append_page_facts(meta, facts.page, empty_columns);
    meta += ",\"list_shard\":" + std::to_string(kListShard) + ",\"record_shard\":" + std::to_string(kRecordShard);
    meta += ",\"columns\":[";
    for (std::size_t column = 0; column < kRowColumns; ++column) {
        if (column > 0) meta += ',';
        append_json_string(meta, kRowColumnNames[column]);
    }
    meta += "],\"shards\":[";

    std::string shard;
    for (std::size_t k = 0; k < list_shards; ++k) {
        const std::size_t begin = k * kListShard;
        const std::size_t end = std::min(count, begin + kListShard);
        shard = "[";
        for (std::size_t i = begin; i < end; ++i) {
            const Package& package = catalogue.packages[i];
            if (i > begin) shard += ",\n";
            shard += '[';
            append_json_string(shard, package.name());
            for (const std::size_t column : {kVersionColumn, kUpstreamColumn}) {
                shard += ',';
                append_value(shard, package.value(column));
            }
            shard += ',';
            const auto description = package.value(kDescriptionColumn);
            append_value(shard, description ? std::optional(utf8_prefix(*description, kDescriptionStart)) : std::nullopt);
            shard += ',';
            append_value(shard, package.value(kProvidesColumn));
            shard += ']';
        }
        shard += "]\n";
        if (auto written = write_named(data, build + "/list-" + std::to_string(k) + ".json", shard); !written) return written;
        if (k > 0) meta += ',';
        meta += '[';
        append_json_string(meta, catalogue.packages[begin].name());
        meta += ',';
        append_json_string(meta, catalogue.packages[end - 1].name());
        meta += ']';
    }
    meta += "]}\n";

    const std::size_t record_shards = (count + kRecordShard - 1) / kRecordShard;
    for (std::size_t k = 0; k < record_shards; ++k) {
        const std::size_t begin = k * kRecordShard;
        const std::size_t end = std::min(count, begin + kRecordShard);
        shard = "[";
        for (std::size_t i = begin; i < end; ++i) {
            if (i > begin) shard += ",\n";
            append_record(shard, catalogue, static_cast<std::uint32_t>(i));
        }
        shard += "]\n";
        if (auto written = write_named(data, build + "/rec-" + std::to_string(k) + ".json", shard); !written) return written;
    }
    shard = {};
    // Last, so that a page never is told of shards not there yet.
    return write_named(data, "meta.json", meta);
}

}  // namespace pkgindex::site
