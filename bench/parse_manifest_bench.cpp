// Throughput of parse_manifest, in bytes of manifest text per second: a
// typical manifest of about 1 KB, and a large one with long lists and long
// texts. Each iteration builds and releases the whole record, as the run
// does for every manifest.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "manifest/manifest_reader.h"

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

void run(benchmark::State& state, const std::string& text) {
    if (!pkgindex::parse_manifest(text)) {
        std::fprintf(stderr, "benchmark manifest does not parse\n");
        std::abort();
    }
    for (auto _ : state) {
        auto record = pkgindex::parse_manifest(text);
        benchmark::DoNotOptimize(record);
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

}  // namespace

BENCHMARK_MAIN();
