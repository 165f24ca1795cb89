/*
 * Asks each output's own module whether a run would refuse its file, and turns every failure into
 * a finding under that file's path; a file that passes adds nothing.
 */
#include "check/output_files.h"

#include <utility>

#include "common/error.h"
#include "outputs/digest_file.h"
#include "outputs/flat_list.h"
#include "outputs/package_database.h"

namespace pkgindex::check {

std::vector<OutputFinding> foresee_output_failures(const std::string& db, const std::string& flat,
                                                   const std::string& hash, bool stores_packages) {
    std::vector<OutputFinding> findings;
    auto add = [&findings](const std::string& path, const std::expected<void, Failure>& outcome) {
        if (!outcome) findings.push_back({path, Finding{RuleId::kOutputRefused, diagnostic(outcome.error())}});
    };
    // The calls stand in the order the findings must have, and one refusal doesn't stop the later
    // checks.
    add(db, foresee_database_failure(db.c_str(), stores_packages));
    add(flat, FlatNameList::foresee_failure(flat.c_str()));
    add(hash, foresee_digest_file_failure(hash.c_str()));
    return findings;
}

}  // namespace pkgindex::check
