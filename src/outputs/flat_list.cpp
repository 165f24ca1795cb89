#include "outputs/flat_list.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/file_io.h"

namespace pkgindex {

namespace {

constexpr std::string_view kCreateFailed = "Failed to create flat db";
constexpr std::string_view kWriteFailed = "Failed to write flat db";

}  // namespace

std::expected<void, Failure> FlatNameList::write(const char* path) const {
    auto file = create_truncated(path);
    if (!file) return std::unexpected(Failure{kCreateFailed, std::move(file.error())});
    if (auto written = write_all(file->get(), text_); !written) {
        return std::unexpected(Failure{kWriteFailed, std::move(written.error())});
    }
    return {};  // the file is closed here; a failure to close is ignored
}

std::expected<void, Failure> FlatNameList::check_target(const char* path) {
    if (auto refused = refused_output(path)) return std::unexpected(Failure{kCreateFailed, std::move(*refused)});
    return {};
}

std::expected<void, Failure> FlatNameList::foresee_failure(const char* path) {
    struct stat info{};
    if (::lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) {
        return std::unexpected(Failure{kCreateFailed, os_error(EISDIR)});
    }
    return {};
}

}  // namespace pkgindex
