/*
 * Gathers what a page needs to show how a set of files is checked. verify_facts() notes which
 * signature files are there, then reads each public key and builds its two commands with
 * shell_word() and minisign_command(). The signatures must be found first, as each minisign
 * command is made from that list.
 */
#include "site/site_keys.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <string_view>

#include "common/key_folder.h"
#include "common/text_display.h"

namespace pkgindex::site {

namespace {

// A missing file and one that cannot be examined both give false, and so does a link.
bool regular_file_at(int dir_fd, const char* name) {
    struct stat info{};
    return ::fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

// A name every terminal shows as it is and a reader can type: printable
// ASCII. Anything else (a control, a right-to-left mark) could make the
// command shown differ from the command copied.
bool printable_ascii(std::string_view name) {
    return std::ranges::all_of(name, [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

std::string shell_word(const std::string& name) {
    constexpr std::string_view kPlain =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._+@%,:=-/";
    const std::string path = name.starts_with('-') ? "./" + name : name;
    if (!path.empty() && path.find_first_not_of(kPlain) == std::string::npos) return path;
    std::string word = "'";
    for (const char c : path) {
        // A single quote cannot stand inside single quotes, so it's becomes 'it'\''s'.
        if (c == '\'') word += "'\\''";
        else word += c;
    }
    word += '\'';
    return word;
}

std::string minisign_command(const std::string& key, const std::vector<std::string>& signed_files) {
    const std::string word = shell_word(key);
    // The 128 characters kept are the digest's 512 bits in hexadecimal.
    std::string command = "d=$(sha512sum <ps4.db | cut -c1-128)";
    for (const std::string& file : signed_files) {
        // Escaped for grep: ps4.db becomes ps4\.db. The bare dots before "file:" and before the
        // last "ps4" stand where the comment has tabs, -x asks for the whole line, and the shell
        // fills in $d, which is in double quotes.
        std::string pattern;
        for (const char c : file) {
            if (c == '.') pattern += '\\';
            pattern += c;
        }
        command += " && minisign -Vm " + file + " -p " + word + " -Q | grep -qx \"timestamp:[0-9]*.file:" + pattern +
                   ".ps4\\.db-sha512:$d\"";
    }
    command += " && test \"$(cat ps4.hash)\" = \"$d\" && echo verified";
    return command;
}

VerifyFacts verify_facts(int dir_fd) {
    VerifyFacts facts;
    for (const char* file : {"ps4.db", "ps4.hash", "ps4.flat"}) {
        const std::string signature = std::string(file) + ".minisig";
        if (regular_file_at(dir_fd, signature.c_str())) facts.signed_files.emplace_back(file);
    }
    for (const std::string& name : public_key_names(dir_fd)) {
        const auto left_out = [&](std::string_view why) {
            facts.left_out.push_back("the page's verify section leaves out " + display_path(name) + ": " + std::string(why));
        };
        if (!printable_ascii(name)) {
            left_out("its name is not printable ASCII, so a command naming it could not be copied safely");
            continue;
        }
        auto file = read_public_key_file_at(dir_fd, name);
        if (!file) {
            left_out(file.error().description);
            continue;
        }
        // Tested after the key has been read, so a file that does not parse gets its own reason
        // and takes no place among the keys.
        if (facts.keys.size() == kMaxShownKeys) {
            left_out("the page names " + std::to_string(kMaxShownKeys) + " keys at most");
            continue;
        }
        facts.keys.push_back(SiteKey{name, key_id_text(file->key.id), file->base64,
                                     "pkgindex-sign verify --public-key " + shell_word(name),
                                     minisign_command(name, facts.signed_files)});
    }
    return facts;
}

}  // namespace pkgindex::site
