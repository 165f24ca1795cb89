// Throughput of parse_manifest, in bytes of manifest text per second: a
// typical manifest of about 1 KB, and a large one with long lists and long
// texts. Each iteration builds the whole record in the run's record arena
// and releases it, as the run does for every manifest.
//
// BM_ParseAmidRun times the same parse of the typical manifest when the
// run's other per-manifest work comes between two parses, untimed: the
// manifest file read whole and checked as the walk reads it, or its row
// stored (the insert compiled, stepped and finalized), or both. It tells
// the reader's own cost from what the work around it costs it (caches it
// finds cold).

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "common/file_io.h"
#include "discovery/manifest_walk.h"
#include "manifest/manifest_reader.h"
#include "manifest/record_memory.h"
#include "outputs/package_database.h"

namespace {

// A pretty-printed object-form manifest of about 1 KB with a few escapes,
// shaped like the ones in a real repository.
std::string typical_manifest() {
    return R"({
    "name": "retroarch-cores-snes9x",
    "version": "1.62.0-r3",
    "upstream": 20240117,
    "description": "Snes9x \u2013 a portable Super Nintendo emulator core for RetroArch.\nSupports save states, cheats and \"MSU-1\" audio; runs most of the library at full speed.",
    "groups": ["emulators", "retroarch-cores", "games"],
    "url": "https:\/\/github.com\/libretro\/snes9x",
    "license": ["custom:snes9x", "LGPL-2.1-or-later"],
    "depends": ["retroarch", "libretro-core-info", "zlib", "libpng", "openal", "sdl2"],
    "optional_depends": ["retroarch-assets: menu icons", "libretro-database: playlists and thumbnails"],
    "_make_depends": ["git", "cmake", "ninja", "ps4-toolchain>=0.5"],
    "provides": ["libretro-snes9x", "snes9x-core"],
    "conflicts": ["libretro-snes9x-git", "snes9x2010", "snes9x2005"],
    "replaces": ["retroarch-snes9x"],
    "_maintainers": ["Jane Doe <jane@example.org>", "Tomás Núñez <tomas@example.net>"],
    "build_notes": {"compiler": "clang", "flags": ["-O2", "-pipe"], "lto": true, "jobs": 4}
}
)";
}

// Long lists and long texts: about 420 KB.
std::string large_manifest() {
    std::string paragraph =
        "This package bundles the complete set of homebrew tools for the console, "
        "including the \\\"loader\\\", the debugger and the asset converters.\\n";
    std::string description;
    for (int i = 0; i < 1000; ++i) description += paragraph;

    auto list = [](const char* stem, int count) {
        std::string out = "[";
        for (int i = 0; i < count; ++i) {
            if (i > 0) out += ", ";
            out += "\"";
            out += stem;
            out += std::to_string(i);
            out += ">=1.0.";
            out += std::to_string(i % 97);
            out += "\"";
        }
        return out + "]";
    };
    return "{\"name\":\"ps4-homebrew-sdk\",\"version\":\"2024.06.01\",\"upstream\":7,"
           "\"description\":\"" + description + "\","
           "\"groups\":" + list("group-", 200) + ",\"url\":\"https://example.org/sdk\","
           "\"license\":" + list("license-", 50) + ",\"depends\":" + list("library-with-a-long-name-", 4000) +
           ",\"optional_depends\":" + list("optional-", 2000) + ",\"_make_depends\":" + list("tool-", 1000) +
           ",\"provides\":" + list("provided-", 1000) + ",\"conflicts\":" + list("conflict-", 500) +
           ",\"replaces\":" + list("old-", 500) + ",\"_maintainers\":" + list("maintainer-", 100) + "}\n";
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "parse_manifest_bench: %s\n", what);
    std::abort();
}

void run(benchmark::State& state, const std::string& text) {
    if (!pkgindex::parse_manifest(text)) die("benchmark manifest does not parse");
    pkgindex::RecordMemory memory;
    for (auto _ : state) {
        {
            auto record = pkgindex::parse_manifest(text, memory.resource());
            benchmark::DoNotOptimize(record);
        }
        memory.release();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
    state.counters["manifest_bytes"] = static_cast<double>(text.size());
}

void BM_ParseTypicalManifest(benchmark::State& state) {
    static const std::string text = typical_manifest();
    run(state, text);
}
BENCHMARK(BM_ParseTypicalManifest);

void BM_ParseLargeManifest(benchmark::State& state) {
    static const std::string text = large_manifest();
    run(state, text);
}
BENCHMARK(BM_ParseLargeManifest);

// The work the run does around each parse, done between two timed parses.
enum Amid : std::int64_t { kNothing = 0, kFileRead = 1, kRowStored = 2, kBoth = 3 };

void BM_ParseAmidRun(benchmark::State& state) {
    static const std::string text = typical_manifest();
    const auto amid = static_cast<Amid>(state.range(0));
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("parse_manifest_bench." + std::to_string(::getpid()));
    std::filesystem::create_directory(folder);
    const std::string manifest_path = (folder / "x.SRCINFO").string();
    const std::string database_path = (folder / "ps4.db").string();
    {
        auto file = pkgindex::create_truncated(manifest_path.c_str());
        if (!file || !pkgindex::write_all(file->get(), text)) die("cannot write the manifest file");
    }
    pkgindex::configure_sqlite();
    pkgindex::PackageDatabase database;
    if (!database.open(database_path.c_str()) || !database.create_table() || !database.begin_transaction()) {
        die("cannot set up the database");
    }

    pkgindex::RecordMemory memory;
    std::string file_text;
    for (auto _ : state) {
        if ((amid & kFileRead) && !pkgindex::read_manifest_file(manifest_path, file_text)) {
            die("cannot read the manifest file");
        }
        // The text just read, where there is one, as the run parses it.
        const std::string& input = (amid & kFileRead) ? file_text : text;
        {
            const auto start = std::chrono::steady_clock::now();
            auto record = pkgindex::parse_manifest(input, memory.resource());
            const auto stop = std::chrono::steady_clock::now();
            if (!record) die("benchmark manifest does not parse");
            state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
            // Stored after the timed parse, so that the next parse meets
            // what storing it left behind, as in the run.
            if ((amid & kRowStored) && !database.store_package(*record)) die("cannot store the row");
        }
        memory.release();
    }
    database.abandon_transaction();
    database.close();
    std::filesystem::remove_all(folder);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseAmidRun)
    ->ArgName("amid")
    ->Arg(kNothing)
    ->Arg(kFileRead)
    ->Arg(kRowStored)
    ->Arg(kBoth)
    ->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
