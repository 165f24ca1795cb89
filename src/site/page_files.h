// The page's own files (src/site/page/), built into the program so that
// pkgindex-site needs nothing installed beside it.
#pragma once

#include <span>
#include <string_view>

namespace pkgindex::site {

struct PageFile {
    const char* name;        // a plain file name, written at the site's top
    std::string_view bytes;
};

std::span<const PageFile> page_files();

}  // namespace pkgindex::site
