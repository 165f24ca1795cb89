// Writes each manifest the reader must take (accepted_manifests.h) to a
// file of its own in DIR, named after its number and what it exercises, so
// that the manifest schema's test can hand the very same bytes to a JSON
// Schema validator.
//
//   write_accepted_manifests DIR

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "accepted_manifests.h"

namespace {

// "\\u escapes in either case" -> "u-escapes-in-either-case"
std::string file_name_part(const std::string& what) {
    std::string out;
    for (const char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            out += c;
        } else if (!out.empty() && out.back() != '-') {
            out += '-';
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: write_accepted_manifests DIR\n", stderr);
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    int number = 0;
    for (const auto& c : pkgindex::accepted_manifest_cases()) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d-", ++number);
        const std::filesystem::path path = dir / (prefix + file_name_part(c.what) + ".SRCINFO");
        std::ofstream out(path, std::ios::binary);
        out.write(c.input.data(), static_cast<std::streamsize>(c.input.size()));
        out.close();
        if (!out) {
            std::fprintf(stderr, "write_accepted_manifests: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
