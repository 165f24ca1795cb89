// What the page's verify section names: the public keys beside ps4.db
// (every "*.pub", as the example CI publishes the committed ones), each by
// its id and text, and for each the two commands that check the signatures
// found there in full: pkgindex-sign's, and minisign's with the check of
// the trusted comment's binding to its file and to this ps4.db.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pkgindex::site {

// The most keys the page names; a rotation needs two.
inline constexpr std::size_t kMaxShownKeys = 16;

struct SiteKey {
    std::string file;            // the file's name beside ps4.db
    std::string id;              // as minisign shows it: uppercase hex, no leading zeros
    std::string base64;          // the key line of the file
    std::string pkgindex_sign;   // `pkgindex-sign verify --public-key FILE`
    std::string minisign;        // minisign on each signed file, its trusted comment checked
};

struct VerifyFacts {
    // The signatures beside ps4.db that are regular files, of ps4.db,
    // ps4.hash and ps4.flat in that order.
    std::vector<std::string> signed_files;
    // The keys that parse, in the byte order of their names.
    std::vector<SiteKey> keys;
    // Why a "*.pub" beside ps4.db is not named, one line each.
    std::vector<std::string> left_out;
};

// The facts of the folder `dir_fd`. No link is followed and nothing but a
// regular file is read, so a FIFO never blocks.
VerifyFacts verify_facts(int dir_fd);

// `name` as one shell word: as it is when it needs no quoting, otherwise
// in single quotes; "./" first when it would start with "-".
std::string shell_word(const std::string& name);

// The minisign line for the key file `key` over `signed_files`: each
// signature verified, its trusted comment (minisign -Q prints it) exactly
// "timestamp:N<tab>file:<its file><tab>ps4.db-sha512:<this ps4.db's>",
// then ps4.hash compared with ps4.db's digest.
std::string minisign_command(const std::string& key, const std::vector<std::string>& signed_files);

}  // namespace pkgindex::site
