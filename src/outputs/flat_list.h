// The flat name list "ps4.flat": the names stored in this run, one per
// line, in the order they were stored.
//
// The driver fills the buffer while the manifests are stored and writes it
// once, after the commit, so a run that fails earlier leaves an existing
// "ps4.flat" untouched.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"

namespace pkgindex {

class FlatNameList {
public:
    static constexpr const char* kPath = "ps4.flat";

    // Appends the name and a line feed, as they stand: not escaped, sorted
    // or merged with an earlier equal name.
    void append(std::string_view name) {
        text_ += name;
        text_ += '\n';
    }

    const std::string& text() const { return text_; }

    // Releases the buffer's memory.
    void release() { std::string().swap(text_); }

    // Creates or truncates the file and writes the whole buffer to it.
    // Fails with "Failed to create flat db" or "Failed to write flat db".
    // A symbolic link at `path` is refused, never written through.
    std::expected<void, Failure> write(const char* path = kPath) const;

    // Fails with "Failed to create flat db" when `path` is a symbolic link,
    // a FIFO, a socket or a device, which write would refuse or block on:
    // looked at before the transaction, so such a run commits nothing.
    static std::expected<void, Failure> check_target(const char* path = kPath);

    // The failure write() would meet creating `path`, found without
    // creating or changing anything: a folder there cannot be opened for
    // writing. Nothing when nothing stands in the way as far as can be seen.
    static std::expected<void, Failure> foresee_failure(const char* path = kPath);

private:
    std::string text_;
};

}  // namespace pkgindex
