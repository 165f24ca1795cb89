/*
 * Turns a FeedState into the two texts a publication writes, and reads one of them back. The
 * plain-line text made by feed_state_text is what parse_feed_state accepts in a later run; the
 * Atom text made by atom_feed is written only. Between the two, add_feed_entry puts the new entry
 * first and drops the oldest ones past the limit. Both writers work by appending to one output
 * string. Text that goes into the XML passes through append_xml_text, while the plain lines have
 * no escaping and depend on fields free of tabs and line feeds.
 */
#include "site/feed_writer.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "common/text_display.h"
#include "common/utf8.h"

namespace pkgindex::site {

namespace {

constexpr std::string_view kStateHeader = "pkgindex-site feed 1";

// The namespace of this program's name-based UUIDs.
constexpr std::array<unsigned char, 16> kUuidNamespace = {0x4c, 0x75, 0x88, 0x6a, 0x9e, 0xce, 0x41, 0x5e,
                                                          0x99, 0xbf, 0x54, 0x34, 0x81, 0x2c, 0x7c, 0x21};

// Gives at least one part, whatever the text: an empty text gives one empty part, and "a\t\tb"
// split at the tab gives "a", "" and "b". parse_feed_state can therefore read fields[0] without
// checking the size. The parts are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

// A text field as FeedPackage holds one: a shown text, cut, and a version
// may have its upstream number after it.
bool shown_field(std::string_view text) {
    // 80 * 4 + 64 is 384 bytes: 80 characters of up to four bytes, with 64 bytes left for the "…"
    // and the upstream number.
    if (text.size() > kShownCharacters * 4 + 64 || !is_valid_utf8(text)) return false;
    // A tab or line feed inside a field would shift the fields or lines that feed_state_text
    // writes, so control characters are refused here. Bytes from 0x80 up pass, being parts of
    // longer UTF-8 characters.
    return std::ranges::none_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

bool fragment_field(std::string_view text) {
    // feed_package links names of at most 80 * 4 bytes, and a percent-encoded byte takes three
    // characters, hence 80 * 12 = 960. An empty fragment passes, and stands for a package without
    // a link.
    return text.size() <= kShownCharacters * 12 && std::ranges::all_of(text, [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string_view("-._~/%").find(c) != std::string_view::npos;
           });
}

// An id: printable ASCII, no blank.
bool id_field(std::string_view text) {
    return !text.empty() && text.size() <= 2048 && std::ranges::all_of(text, [](char c) { return c > 0x20 && c < 0x7f; });
}

bool time_field(std::string_view text) {
    constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
    if (text.size() != kForm.size()) return false;
    for (std::size_t i = 0; i < kForm.size(); ++i) {
        // A '0' in the form stands for any digit; other characters must match exactly. This checks
        // the shape, not whether the date is in the calendar.
        if (kForm[i] == '0' ? (text[i] < '0' || text[i] > '9') : text[i] != kForm[i]) return false;
    }
    return true;
}

bool count_field(std::string_view text, std::uint64_t& out) {
    // Nineteen digits are at most 9999999999999999999, which fits in 64 bits, so the length check
    // alone rules out overflow.
    if (text.empty() || text.size() > 19) return false;
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    // The whole field must be the number: "12x" stops at the x and is refused, though `out` then
    // already holds 12.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + ' ' + std::string(n == 1 ? one : many);
}

// "a, b and 3 more": the first `shown` names of `packages`, of `count`.
std::string some_names(const std::vector<FeedPackage>& packages, std::uint64_t count, std::size_t shown) {
    std::string text;
    // `packages` may hold fewer than `count`, as lists are cut by number and by bytes. Whatever is
    // not named here ends up in "more", so the total stays right.
    const std::size_t n = std::min(shown, packages.size());
    for (std::size_t i = 0; i < n; ++i) {
        // " and " comes before the last name only when nothing follows it. With three shown, a
        // count of 3 gives "a, b and c", and a count of 120 gives "a, b, c and 117 more".
        if (i > 0) text += i + 1 == n && count == n ? " and " : ", ";
        text += packages[i].name;
    }
    if (count > n) text += " and " + std::to_string(count - n) + " more";
    return text;
}

// Removals are not in the title. An entry that next_feed makes without `first` has something added
// or updated, so at least one of the two branches below fills the title.
std::string entry_title(const FeedEntry& entry) {
    const IndexChanges& c = entry.changes;
    if (entry.first) return "First publication: " + plural(c.added_count, "package", "packages");
    std::string title;
    if (c.added_count > 0) title = "Added " + some_names(c.added, c.added_count, 3);
    if (c.updated_count > 0) {
        title += title.empty() ? "Updated " : "; updated ";
        title += some_names(c.updated, c.updated_count, 3);
    }
    return title;
}

// `name` goes out as it is, in both tags, so it must be a plain element name; only `text` is
// escaped.
void append_element(std::string& out, std::string_view name, std::string_view text) {
    out += '<';
    out += name;
    out += '>';
    append_xml_text(out, text);
    out += "</";
    out += name;
    out += ">\n";
}

void append_list(std::string& out, std::string_view heading, const std::vector<FeedPackage>& packages,
                 std::uint64_t count, const std::string& site_url, bool with_old) {
    if (count == 0) return;
    append_element(out, "h2", heading);
    out += "<ul>\n";
    for (const FeedPackage& package : packages) {
        out += "<li>";
        // A package whose name was too long for a fragment is still listed, just without a link.
        if (package.fragment.empty()) {
            append_xml_text(out, package.name);
        } else {
            out += "<a href=\"";
            append_xml_text(out, site_url + "#" + package.fragment);
            out += "\">";
            append_xml_text(out, package.name);
            out += "</a>";
        }
        out += ' ';
        if (with_old) {
            append_xml_text(out, package.old_version);
            out += " → ";
        }
        append_xml_text(out, package.version);
        out += "</li>\n";
    }
    // The remainder is taken from the list's real size, not from kListed, because long names can
    // end the list earlier. With 30 packages kept of 120, it reads "and 90 more".
    if (count > packages.size()) append_element(out, "li", "and " + std::to_string(count - packages.size()) + " more");
    out += "</ul>\n";
}

void append_entry(std::string& out, const FeedEntry& entry, const std::string& site_url) {
    const IndexChanges& c = entry.changes;
    out += "<entry>\n";
    append_element(out, "id", entry.id);
    append_element(out, "title", entry_title(entry));
    append_element(out, "updated", entry.updated);
    std::string summary;
    if (entry.first) {
        summary = "The first index published: " + plural(c.added_count, "package", "packages") + ".";
    } else {
        summary = plural(c.added_count, "package", "packages") + " added, " + std::to_string(c.updated_count) +
                  " updated, " + std::to_string(c.removed_count) + " removed.";
    }
    append_element(out, "summary", summary);
    // The div carries the XHTML namespace, so the h2, ul and a elements inside it are not taken
    // for Atom elements.
    out += "<content type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">\n";
    append_element(out, "p", summary);
    append_list(out, entry.first ? "Packages" : "Added", c.added, c.added_count, site_url, false);
    append_list(out, "Updated", c.updated, c.updated_count, site_url, true);
    out += "</div></content>\n</entry>\n";
}

// The field order is the one parse_feed_state relies on: the new version comes last for both
// kinds, and an updated line has the old version just before it. That makes four fields for
// "added" and five for "updated".
void append_package_line(std::string& out, std::string_view kind, const FeedPackage& package) {
    out += kind;
    out += '\t';
    out += package.name;
    out += '\t';
    out += package.fragment;
    if (kind == "updated") {
        out += '\t';
        out += package.old_version;
    }
    out += '\t';
    out += package.version;
    out += '\n';
}

}  // namespace

// Reads line by line, with the last entry in `state.entries` as the one that package lines belong
// to. A line that fits none of the cases ends the parse with its number; no line is skipped or
// repaired, so a caller gets the whole state or an error.
std::expected<FeedState, Error> parse_feed_state(std::string_view text) {
    FeedState state;
    if (text.size() > kMaxStateBytes) return std::unexpected(Error{"it is larger than " + std::to_string(kMaxStateBytes) + " bytes"});
    if (!text.ends_with('\n')) return std::unexpected(Error{"it does not end with a line feed"});
    // Without this, split would give one more, empty line after the last line feed, and that line
    // would be refused.
    text.remove_suffix(1);
    std::size_t number = 0;
    for (const std::string_view line : split(text, '\n')) {
        ++number;
        const auto bad = [&] { return std::unexpected(Error{"line " + std::to_string(number) + " is not as written"}); };
        if (number == 1) {
            if (line != kStateHeader) return bad();
            continue;
        }
        const auto fields = split(line, '\t');
        const std::string_view kind = fields[0];
        // The id is accepted once, and not after an entry. An entry that comes before any id fails
        // too, either at the late id line or at the check after the loop.
        if (kind == "id" && fields.size() == 2 && state.id.empty() && state.entries.empty() && id_field(fields[1])) {
            state.id = fields[1];
            continue;
        }
        if (kind == "entry" && fields.size() == 7 && state.entries.size() < kKeptEntries && id_field(fields[1]) &&
            time_field(fields[2]) && (fields[3] == "first" || fields[3] == "next")) {
            FeedEntry entry{std::string(fields[1]), std::string(fields[2]), fields[3] == "first", {}};
            IndexChanges& c = entry.changes;
            if (!count_field(fields[4], c.added_count) || !count_field(fields[5], c.updated_count) ||
                !count_field(fields[6], c.removed_count)) {
                return bad();
            }
            state.entries.push_back(std::move(entry));
            continue;
        }
        // Package lines need an entry before them. The fields from the fourth on are versions, one
        // or two of them, and go through the same check as the name.
        if ((kind == "added" || kind == "updated") && !state.entries.empty() &&
            fields.size() == (kind == "added" ? 4U : 5U) && shown_field(fields[1]) && fragment_field(fields[2]) &&
            std::all_of(fields.begin() + 3, fields.end(), shown_field)) {
            IndexChanges& c = state.entries.back().changes;
            auto& list = kind == "added" ? c.added : c.updated;
            const std::uint64_t count = kind == "added" ? c.added_count : c.updated_count;
            // A list may be shorter than its count, since compare_indexes stops at a byte limit,
            // but never longer. After an entry line with 2 added, a third "added" line is refused.
            if (list.size() == kListed || list.size() == count) return bad();
            FeedPackage package{std::string(fields[1]), std::string(fields[2]), std::string(fields.back()), {}};
            if (kind == "updated") package.old_version = fields[3];
            list.push_back(std::move(package));
            continue;
        }
        return bad();
    }
    if (number == 0 || state.id.empty()) return std::unexpected(Error{"it holds no feed"});
    return state;
}

// The inverse of parse_feed_state. It checks nothing itself: `state.id` must be set, or the text
// will be refused when read back, and next_feed sees to that.
std::string feed_state_text(const FeedState& state) {
    std::string out(kStateHeader);
    out += "\nid\t" + state.id + '\n';
    for (const FeedEntry& entry : state.entries) {
        const IndexChanges& c = entry.changes;
        out += "entry\t" + entry.id + '\t' + entry.updated + (entry.first ? "\tfirst\t" : "\tnext\t") +
               std::to_string(c.added_count) + '\t' + std::to_string(c.updated_count) + '\t' +
               std::to_string(c.removed_count) + '\n';
        for (const FeedPackage& package : c.added) append_package_line(out, "added", package);
        for (const FeedPackage& package : c.updated) append_package_line(out, "updated", package);
    }
    return out;
}

std::string name_uuid(std::string_view name) {
    sha1_ctx context;
    sha1_init(&context);
    // The namespace is hashed before the name, so changing a byte of it would change the ids of
    // later entries, and a publication written again would no longer match its kept entry.
    sha1_update(&context, kUuidNamespace.size(), kUuidNamespace.data());
    sha1_update(&context, name.size(), reinterpret_cast<const std::uint8_t*>(name.data()));
    std::array<unsigned char, SHA1_DIGEST_SIZE> digest{};
    sha1_digest(&context, digest.size(), digest.data());
    // Replaces the high four bits and keeps the low ones: 0xa7 becomes 0x57.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x50);  // version 5
    // Sets the top two bits to 10 and keeps the other six: 0xff becomes 0xbf.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);  // the variant of RFC 9562
    // SHA-1 gives 20 bytes and a UUID has 16, so the last four are dropped. The 32 hex digits are
    // then cut as 8-4-4-4-12.
    const std::string hex = to_hex(std::span(digest).first(16));
    return "urn:uuid:" + hex.substr(0, 8) + '-' + hex.substr(8, 4) + '-' + hex.substr(12, 4) + '-' +
           hex.substr(16, 4) + '-' + hex.substr(20);
}

std::string atom_time(std::time_t time) {
    // Years 1970 to 9999, which every reader takes.
    time = std::clamp<std::time_t>(time, 0, 253402300799);
    std::tm parts{};
    gmtime_r(&time, &parts);
    // The clamp keeps the year at four digits, so the text is 20 characters and fits with its
    // final zero. It is also the exact form time_field asks for when the state is read back.
    char text[32];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return std::string(text, length);
}

void add_feed_entry(FeedState& state, FeedEntry entry) {
    // Runs before the insert, both because the new entry would match its own id and because
    // `entry` is moved from there. The same publication written twice thus stays one entry, moved
    // to the front with its new time.
    std::erase_if(state.entries, [&](const FeedEntry& kept) { return kept.id == entry.id; });
    state.entries.insert(state.entries.begin(), std::move(entry));
    if (state.entries.size() > kKeptEntries) state.entries.resize(kKeptEntries);
}

std::string atom_feed(const FeedState& state, std::string_view title, const std::string& site_url,
                      const std::string& published) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"";
    if (!site_url.empty()) {
        out += " xml:base=\"";
        append_xml_text(out, site_url);
        out += '"';
    }
    out += ">\n";
    append_element(out, "id", state.id);
    append_element(out, "title", std::string(title) + ": packages added and updated");
    // Entries are newest first, so the front one dates the feed. A run that adds no entry leaves
    // this date as it was.
    append_element(out, "updated", state.entries.empty() ? published : state.entries.front().updated);
    out += "<author><name>";
    append_xml_text(out, title);
    out += "</name></author>\n";
    out += "<generator version=\"" PKGINDEX_VERSION "\">pkgindex-site</generator>\n";
    out += "<link rel=\"alternate\" type=\"text/html\" href=\"";
    append_xml_text(out, site_url.empty() ? std::string("./") : site_url);
    out += "\"/>\n";
    if (!site_url.empty()) {
        out += "<link rel=\"self\" type=\"application/atom+xml\" href=\"";
        append_xml_text(out, site_url + kFeedName);
        out += "\"/>\n";
    }
    // Package links are this address followed by "#" and the fragment; "./" makes them relative
    // when no address is given.
    for (const FeedEntry& entry : state.entries) append_entry(out, entry, site_url.empty() ? "./" : site_url);
    out += "</feed>\n";
    return out;
}

void append_xml_text(std::string& out, std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Char c = decode_utf8_at(text, at);
        const std::uint32_t code = c.code_point;
        // A length of 0 marks a byte that could not be decoded, whatever the code point says.
        const bool allowed = c.length > 0 && (code >= 0x20 || code == '\t' || code == '\n' || code == '\r') &&
                             code != 0xfffe && code != 0xffff;
        if (!allowed) {
            out += "\uFFFD";
        } else if (code == '&') {
            out += "&amp;";
        } else if (code == '<') {
            out += "&lt;";
        } else if (code == '>') {
            out += "&gt;";
        } else if (code == '"') {
            out += "&quot;";
        } else if (code == '\'') {
            out += "&apos;";
        } else {
            out.append(text.substr(at, c.length));
        }
        // An undecodable byte moves the loop on by one, or it would never end. Each such byte
        // gives its own U+FFFD, and decoding starts again at the next byte.
        at += c.length == 0 ? 1 : c.length;
    }
}

}  // namespace pkgindex::site
