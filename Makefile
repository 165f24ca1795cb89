# The two everyday commands: `make run` and `make test`. Both install what
# is missing first (scripts/bootstrap), then build, then act.

BUILD   ?= build
JOBS    ?= $(shell nproc)
SAMPLE  := examples/sample-repo
# Every build made here treats warnings as errors; a plain `cmake` does not.
CMAKE_FLAGS := -DCMAKE_COMPILE_WARNING_AS_ERROR=ON
FUZZ_SECONDS ?= 30

.PHONY: all bootstrap bootstrap-tool release debug test-build asan run test fuzz-build fuzz bench bench-large bench-site clean install uninstall package

all: release

bootstrap:
	@scripts/bootstrap

# Building, running and installing the tool needs no test or fuzz tools.
bootstrap-tool:
	@scripts/bootstrap --tool

release: bootstrap-tool
	cmake -S . -B $(BUILD)/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DPKGINDEX_TESTS=OFF >/dev/null
	cmake --build $(BUILD)/release -j $(JOBS)

# Unoptimised, for the debugger; the tests are built too.
debug: bootstrap
	cmake -S . -B $(BUILD)/debug $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(BUILD)/debug -j $(JOBS)

# The plain build `make test` runs the suite in: optimised as for release
# use, with debug information for the failures.
test-build: bootstrap
	cmake -S . -B $(BUILD)/test $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD)/test -j $(JOBS)

# Built with clang while the plain build uses GCC, so that `make test` fails
# on a warning either compiler gives, at no extra build.
SANITIZE_CXX ?= clang++-19

asan: bootstrap
	cmake -S . -B $(BUILD)/asan $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=$(SANITIZE_CXX) \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPKGINDEX_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)/asan -j $(JOBS)

# Builds the index of the sample repository in a scratch copy of it, so the
# source tree stays clean, then shows what the run wrote.
run: release
	rm -rf $(BUILD)/sample-run
	cp -a $(SAMPLE) $(BUILD)/sample-run
	cd $(BUILD)/sample-run && $(abspath $(BUILD))/release/src/main/pkgindex
	@echo
	@echo "--- $(BUILD)/sample-run/ps4.flat"
	@cat $(BUILD)/sample-run/ps4.flat
	@echo "--- $(BUILD)/sample-run/ps4.hash"
	@cat $(BUILD)/sample-run/ps4.hash; echo
	@echo "--- $(BUILD)/sample-run/ps4.db"
	@if command -v sqlite3 >/dev/null 2>&1; then \
	    sqlite3 -header -column $(BUILD)/sample-run/ps4.db 'SELECT name, version, upstream, depends FROM packages'; \
	else \
	    ls -l $(BUILD)/sample-run/ps4.db; \
	fi

# The whole suite as built for release use, twice: with the temporary
# folders where TMPDIR says (often a disk), then on a tmpfs, which lists a
# folder's entries in another order; once more under AddressSanitizer and
# UndefinedBehaviorSanitizer; then a short fuzz run.
TEST_TMPFS ?= /dev/shm

test: test-build asan
	cd $(BUILD)/test && ctest --output-on-failure -j $(JOBS)
	@if [ "$$(stat -f -c %T $(TEST_TMPFS) 2>/dev/null)" != tmpfs ]; then \
	    echo "make test: $(TEST_TMPFS) is not a tmpfs; give one with TEST_TMPFS=DIR" >&2; exit 1; \
	fi
	@tmp=$$(mktemp -d $(TEST_TMPFS)/pkgindex-test.XXXXXX) || exit 1; \
	echo "cd $(BUILD)/test && TMPDIR=$$tmp ctest --output-on-failure -j $(JOBS)"; \
	(cd $(BUILD)/test && TMPDIR=$$tmp ctest --output-on-failure -j $(JOBS)); status=$$?; \
	rm -rf "$$tmp"; exit $$status
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	    ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz FUZZ_SECONDS=$(FUZZ_SECONDS)

fuzz-build: bootstrap
	CXX=clang++-19 cmake -S . -B $(BUILD)/fuzz $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPKGINDEX_FUZZ=ON -DPKGINDEX_TESTS=OFF >/dev/null
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target fuzz_manifest_reader

# `make fuzz FUZZ_SECONDS=3600` for a long run; the corpus grows in
# $(BUILD)/fuzz-corpus, seeded from fuzz/corpus.
fuzz: fuzz-build
	mkdir -p $(BUILD)/fuzz-corpus
	$(BUILD)/fuzz/fuzz/fuzz_manifest_reader -max_total_time=$(FUZZ_SECONDS) \
	    -dict=fuzz/manifest.dict -print_final_stats=1 $(BUILD)/fuzz-corpus fuzz/corpus

# The whole-run benchmark: the tool against the floor of unavoidable work
# (bench/README.md). Repositories are generated once per seed and size and
# cached outside the source tree; every run is warm-cache.
# `make bench-large` is the opt-in 1,000,000-package series: only the tool
# and the reconciled floor, 3 iterations; the tree takes about 9 GB of disk
# and a few minutes to generate, and each run about a minute.
BENCH_BUILD ?= $(BUILD)/bench
BENCH_REPOS ?= $(BUILD)/bench-repos
BENCH_SIZES ?= 10000 100000
BENCH_RUNS  ?= 5
BENCH_SEED  ?= 1
BENCH_FLAGS ?=

bench-large: BENCH_SIZES = 1000000
bench-large: BENCH_RUNS = 3
bench-large: BENCH_FLAGS = --quick
bench-large: bench

bench: bootstrap
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DPKGINDEX_BENCH=ON -DPKGINDEX_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	for n in $(BENCH_SIZES); do \
	    $(BENCH_BUILD)/bench/gen-repo --seed $(BENCH_SEED) --count $$n --out $(BENCH_REPOS)/n$$n || exit 1; \
	done
	$(BENCH_BUILD)/bench/bench-run --tool $(BENCH_BUILD)/src/main/pkgindex --floor $(BENCH_BUILD)/bench/floor \
	    --runs $(BENCH_RUNS) $(BENCH_FLAGS) $(foreach n,$(BENCH_SIZES),$(BENCH_REPOS)/n$(n))
	$(BENCH_BUILD)/bench/bench_parse_manifest

# The catalogue page at 100,000 packages in headless Chromium
# (bench/site_bench.py): the bytes and times of its first view, its
# searches and a visit, the tab's memory, and pkgindex-site against
# pkgindex on the same tree. Screenshots with SITE_SCREENS=DIR; 1,000,000
# packages (opt-in: about 9 GB and minutes to generate) with
# SITE_COUNT=1000000.
SITE_SCREENS ?=
SITE_COUNT ?= 100000
SITE_RUNS ?= 3

bench-site: bootstrap
	cmake -S . -B $(BENCH_BUILD) $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DPKGINDEX_BENCH=ON -DPKGINDEX_TESTS=OFF >/dev/null
	cmake --build $(BENCH_BUILD) -j $(JOBS) --target gen-repo pkgindex pkgindex-site
	$(BENCH_BUILD)/bench/gen-repo --seed $(BENCH_SEED) --count $(SITE_COUNT) --out $(BENCH_REPOS)/n$(SITE_COUNT)
	/usr/bin/python3 bench/site_bench.py --pkgindex $(BENCH_BUILD)/src/main/pkgindex \
	    --site $(BENCH_BUILD)/src/site/pkgindex-site --repo $(BENCH_REPOS)/n$(SITE_COUNT) --runs $(SITE_RUNS) \
	    $(if $(SITE_SCREENS),--screens $(SITE_SCREENS))

# Installing: pkgindex, pkgindex-check, pkgindex-sign, pkgindex-site, their manual pages, the bash
# completions and the manifest schema below $(PREFIX) (`make install
# PREFIX=$HOME/.local`); DESTDIR stages the files under another root, as
# packagers do. The files installed are recorded in
# $(BUILD)/release/installed/, one record per DESTDIR and PREFIX, and
# `make uninstall` with the same DESTDIR and PREFIX removes those and
# nothing else (scripts/install-record); folders stay.
PREFIX ?= /usr/local

install: release
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD)/release --prefix "$(PREFIX)"
	@scripts/install-record record $(BUILD)/release "$(DESTDIR)" "$(PREFIX)"

uninstall:
	@scripts/install-record uninstall $(BUILD)/release "$(DESTDIR)" "$(PREFIX)"

# The Debian package: the same files under /usr, built with CPack into
# $(BUILD)/release (pkgindex_<version>-1_<arch>.deb), then checked with
# lintian when it is installed: an error or a warning fails the target.
package: release
	rm -f $(BUILD)/release/*.deb
	cd $(BUILD)/release && cpack -G DEB
	@deb=$$(ls $(BUILD)/release/*.deb) && echo "$$deb" && \
	if command -v lintian >/dev/null 2>&1; then \
	    lintian --display-info --pedantic --fail-on error,warning "$$deb" \
	        || { echo "package: lintian finds errors or warnings in $$deb" >&2; exit 1; }; \
	else \
	    echo "package: lintian is not installed, $$deb is not checked (apt-get install lintian)"; \
	fi

clean:
	rm -rf $(BUILD)
