// pkgindex: builds ps4.db, ps4.flat and ps4.hash from the manifests below
// packages/ in the current directory. Arguments are ignored.
#include "common/process.h"
#include "main/run.h"
#include "outputs/package_database.h"

int main() {
    pkgindex::prepare_process();
    // Before anything starts SQLite. A setting that does not take costs
    // only speed.
    (void)pkgindex::configure_sqlite();
    return pkgindex::run_index();
}
