// pkgindex: builds ps4.db, ps4.flat and ps4.hash from the manifests below
// packages/ in the current directory. Arguments are ignored.
#include "common/process.h"
#include "main/run.h"

int main() {
    pkgindex::prepare_process();
    return pkgindex::run_index();
}
