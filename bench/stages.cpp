// bench-stages: the tool's own code, stage by stage, on a repository made by
// gen-repo, so that each stage can be set against the matching floor phase.
//
//   cd REPO && bench-stages     (stdout is the transcript: send it to /dev/null)
//
// Stages: walk_read (ManifestWalk over packages/, a copy of every text
// kept in memory), parse (parse_manifest over those texts, records dropped),
// insert (PackageDatabase: open, table, transaction, store_package per
// record, commit; the records are parsed in batches outside the timed
// spans), print (Transcript::inserting per record), hash (digest_database).
// The stages run one after another, not interleaved as in the run, and the
// texts are all held at once: this program's memory says nothing about the
// tool's. It reports like the floor, on standard error.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "phase_timer.h"
#include "discovery/manifest_walk.h"
#include "main/transcript.h"
#include "manifest/manifest_error.h"
#include "manifest/manifest_reader.h"
#include "manifest/record_memory.h"
#include "outputs/digest_file.h"
#include "outputs/package_database.h"

namespace {

using pkgindex::bench::PhaseTime;
using pkgindex::bench::Span;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bench-stages: %s\n", what.c_str());
    std::exit(1);
}

void report(const char* stage, const PhaseTime& t, std::size_t count) {
    std::fprintf(stderr, "stages: phase %-9s wall_us=%lld cpu_us=%lld user_us=%lld (%.2f us/pkg)\n", stage,
                 static_cast<long long>(t.wall_us), static_cast<long long>(t.cpu_us),
                 static_cast<long long>(t.user_us),
                 count ? static_cast<double>(t.wall_us) / static_cast<double>(count) : 0.0);
}

}  // namespace

int main() {
    using namespace pkgindex;
    (void)configure_sqlite();  // as the tool's main does
    PhaseTime walk_read, parse, insert, print, hash;

    std::vector<std::string> texts;
    {
        Span span(walk_read);
        ManifestWalk walk;
        for (;;) {
            auto next = walk.next_manifest();
            if (!next) fail("walk: " + next.error().path + ": " + next.error().error.description);
            if (!next->has_value()) break;
            // A copy of exact size: the walk's read buffer is larger than
            // the text, and ten thousands of those would be kept otherwise.
            texts.emplace_back((*next)->text);
        }
    }

    {
        Span span(parse);
        RecordMemory record_memory;  // as the run parses
        for (const auto& text : texts) {
            record_memory.release();
            auto package = parse_manifest(text, record_memory.resource());
            if (!package) fail("parse: " + describe(package.error()));
        }
    }

    constexpr std::size_t kBatch = 1000;
    std::vector<PackageInfo> batch;
    PackageDatabase database;
    {
        Span span(insert);
        if (auto r = database.open(); !r) fail(diagnostic(r.error()));
        if (auto r = database.create_table(); !r) fail(diagnostic(r.error()));
        if (auto r = database.begin_transaction(); !r) fail(diagnostic(r.error()));
    }
    for (std::size_t i = 0; i < texts.size(); i += kBatch) {
        batch.clear();
        for (std::size_t k = i; k < texts.size() && k < i + kBatch; ++k) batch.push_back(*parse_manifest(texts[k]));
        Span span(insert);
        for (const auto& package : batch) {
            if (auto r = database.store_package(package); !r) fail(diagnostic(r.error()));
        }
    }
    {
        Span span(insert);
        if (auto r = database.commit(); !r) fail(diagnostic(r.error()));
    }

    Transcript transcript;
    for (std::size_t i = 0; i < texts.size(); i += kBatch) {
        batch.clear();
        for (std::size_t k = i; k < texts.size() && k < i + kBatch; ++k) batch.push_back(*parse_manifest(texts[k]));
        Span span(print);
        for (const auto& p : batch) {
            if (auto r = transcript.inserting(p.name, p.version, p.upstream); !r) fail(diagnostic(r.error()));
        }
    }

    {
        Span span(hash);
        auto digest = digest_database();
        if (!digest) fail(diagnostic(digest.error()));
        database.close();
    }

    const std::size_t n = texts.size();
    std::fprintf(stderr, "stages: packages=%zu\n", n);
    report("walk_read", walk_read, n);
    report("parse", parse, n);
    report("insert", insert, n);
    report("print", print, n);
    report("hash", hash, n);
    return 0;
}
