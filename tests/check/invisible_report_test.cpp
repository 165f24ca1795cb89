// Every character the checker's manual calls invisible, in a manifest's
// file name and in its package name, as each report format shows it: as
// its escape, never as itself. Each name is also a look-alike of the
// plain one, so the look-alike rule quotes it in every format's message.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"

namespace pkgindex {
namespace {

using testing::read_file;
using testing::run_pkgindex;
using testing::RunOptions;
using testing::TempDir;
using testing::write_file;
namespace fs = std::filesystem;

struct Invisible {
    std::string raw;
    std::string escape;
};

const std::vector<Invisible>& invisibles() {
    static const std::vector<Invisible> all = {
        {"\ufe0f", "\\u{fe0f}"},         {"\ufe00", "\\u{fe00}"},   {"\U000E0100", "\\u{e0100}"},
        {"\u034f", "\\u{34f}"},          {"\U000E0041", "\\u{e0041}"}, {"\U000E007F", "\\u{e007f}"},
        {"\u3164", "\\u{3164}"},         {"\u115f", "\\u{115f}"},   {"\u1160", "\\u{1160}"},
        {"\uffa0", "\\u{ffa0}"},         {"\u00a0", "\\u{a0}"},     {"\u2007", "\\u{2007}"},
        {"\u202f", "\\u{202f}"},         {"\u2002", "\\u{2002}"},   {"\u205f", "\\u{205f}"},
        {"\u3000", "\\u{3000}"},         {"\u00ad", "\\u{ad}"},     {"\u200b", "\\u{200b}"},
        {"\u2060", "\\u{2060}"},         {"\ufeff", "\\u{feff}"},   {"\u2800", "\\u{2800}"},
    };
    return all;
}

// `text` with each numeric character reference of ASCII ("&#92;") made the
// character: how the Markdown summary writes punctuation.
std::string decode_references(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t end = text.find(';', i);
        if (text.compare(i, 2, "&#") == 0 && end != std::string::npos && end - i <= 5) {
            out += static_cast<char>(std::stoi(text.substr(i + 2, end - i - 2)));
            i = end;
        } else {
            out += text[i];
        }
    }
    return out;
}

// An escape as a format writes it: JSON doubles the backslash.
std::string as_written(std::string escape, const std::string& format) {
    if (format != "json" && format != "sarif") return escape;
    std::string out;
    for (const char c : escape) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
    return out;
}

TEST(InvisibleCharacters, AreEscapedInEveryFormat) {
    TempDir repo;
    fs::create_directories(repo / "packages");
    write_file(repo / "packages/plain.SRCINFO", testing::valid_manifest("plain"));
    for (std::size_t i = 0; i < invisibles().size(); ++i) {
        const Invisible& c = invisibles()[i];
        write_file(repo / "packages" / ("p" + c.raw + std::to_string(i) + ".SRCINFO"),
                   testing::valid_manifest("pl" + c.raw + "ain"));
    }
    for (const std::string format : {"gcc", "github", "json", "sarif", "markdown"}) {
        SCOPED_TRACE(format);
        RunOptions options;
        options.binary = PKGINDEX_CHECK_BIN;
        options.args = format == "markdown" ? std::vector<std::string>{"-q", "--summary=s.md"}
                                            : std::vector<std::string>{"--format=" + format};
        const auto result = run_pkgindex(repo.path(), options);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string out = format == "markdown" ? decode_references(read_file(repo / "s.md")) : result.out;
        if (format == "markdown") fs::remove(repo / "s.md");
        EXPECT_NE(out.find("look-alike"), std::string::npos);
        for (const Invisible& c : invisibles()) {
            EXPECT_EQ(out.find(c.raw), std::string::npos) << c.escape << " shown as itself";
            // The package name in the look-alike message; the path too
            // where the format shows it (SARIF writes a URI).
            const std::string escape = as_written(c.escape, format);
            EXPECT_NE(out.find("pl" + escape + "ain"), std::string::npos) << c.escape;
            if (format != "sarif" && format != "markdown") {
                EXPECT_NE(out.find("p" + escape), std::string::npos) << c.escape << " in the path";
            }
        }
    }
}

}  // namespace
}  // namespace pkgindex
