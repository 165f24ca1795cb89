// The files a pkgindex run writes beside packages/ (ps4.db, ps4.flat and
// ps4.hash), looked at for what would stop the run: each refusal the run
// would meet, with the run's own message, found without changing a thing.
#pragma once

#include <string>
#include <vector>

#include "check/lint.h"

namespace pkgindex::check {

struct OutputFinding {
    std::string path;  // the file it is about, as given
    Finding finding;   // kOutputRefused, its message the run's diagnostic
};

// The refusals a run in the folder holding `db`, `flat` and `hash` would
// meet at those files, in the order the run reaches them. `stores_packages`
// says the run stores at least one package, and so compiles its insert
// statement against the packages table ps4.db holds.
std::vector<OutputFinding> foresee_output_failures(const std::string& db, const std::string& flat,
                                                   const std::string& hash, bool stores_packages);

}  // namespace pkgindex::check
