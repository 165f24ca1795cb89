// The checks pkgindex-check makes beyond what the builder refuses: things
// the builder accepts but that corrupt what clients download or leave a
// package out of the index without a word. Each returns findings; where and
// how they are reported is check_run's business.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "check/rules.h"
#include "manifest/package_info.h"
#include "outputs/stored_index.h"

namespace pkgindex::check {

// `Finding::item` of a finding about a field's whole value.
inline constexpr std::size_t kWholeValue = static_cast<std::size_t>(-1);

// A warning about a manifest's or a stored file's contents, with no line
// and column. `message` is one line that says what happens and what to do;
// it holds the offending text as a quoted literal where it names one.
// A finding about one field names it, and the item of a list it is about,
// so the caller can find its place in the manifest's text.
struct Finding {
    RuleId rule;
    std::string message;
    std::string_view field = {};  // the manifest key; empty when none
    std::size_t item = kWholeValue;
    // What follows the message as a note at the same place, when one
    // helps (one line, safe to show); empty when none.
    std::string note = {};
};

// The texts of one manifest that the builder stores as they are but that
// break something downstream: a control character (U+0000-U+001F, U+007F)
// in the name or version, which splits ps4.flat's lines and reaches a
// terminal through the transcript; a control character other than tab,
// line feed and carriage return in another text or a list item; an empty
// name; a list item that is empty or contains ",", which the stored list
// (items joined with ",") cannot give back; a bidirectional override or
// isolate in any text a client displays (one finding per field, about its
// first item holding one), and a bidirectional mark in any of them but the
// description. In field order.
std::vector<Finding> lint_package(const PackageInfo& package);

// True for a file name that the builder passes over only because of the
// case of ".SRCINFO" or a suffix after it ("hello.srcinfo",
// "hello.SrcInfo", "hello.SRCINFO.bak", "hello.SRCINFO~",
// "hello.SRCINFO.orig"), and so most likely a manifest left out by mistake.
// False for a manifest name itself.
bool is_misnamed_manifest(std::string_view name);

// Called with each stored row, its name first (the name column's bytes):
// whether a manifest names it. The row is valid only during the call.
using StoredRowCheck = std::function<bool(std::string_view name, const RowValues& row)>;

// The database a past pkgindex run left beside packages/: each package row
// of `db_path` that `is_named` says no manifest names any more
// (kStalePackage), in the table's order. ps4.hash is not looked at: every
// complete run writes it afresh from the ps4.db it leaves. The database is
// read as its main file stands, without locks, and never changed; one
// whose rows cannot be read gives one kDatabaseUnreadable finding, about
// `db_path` like every other. Nothing when `db_path` does not exist; no
// stale rows when it holds no packages table. Whether the run can build on
// the file at all is foresee_database_failure's question, asked first.
std::vector<Finding> lint_stored_index(const char* db_path, const StoredRowCheck& is_named);

}  // namespace pkgindex::check
