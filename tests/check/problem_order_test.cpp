// The order problems are handed back in, held in memory, spilled to runs
// of a temporary file and merged (in several passes when the runs are
// many), or kept in memory when no temporary file can be made: always the
// order a stable sort by path, line, column and message gives, every
// field read back as it was added.
#include "check/problem_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "common/test_support.h"

namespace pkgindex::check {
namespace {

using testing::TempDir;
using testing::write_file;

// Every field of a problem, so that two can be compared whole.
std::string fields(const Problem& p) {
    std::string out = p.path + '|' + std::to_string(p.line) + '|' + std::to_string(p.column) + '|' +
                      std::to_string(static_cast<int>(p.rule)) + '|' + p.message + '|' +
                      (p.description ? "d:" + *p.description : "-") + '|' + std::to_string(p.char_column) + '|' +
                      std::to_string(p.utf16_column) + '|';
    if (p.note) {
        out += "n:" + p.note->message + '|' + std::to_string(p.note->line) + '|' + std::to_string(p.note->column) +
               '|' + std::to_string(p.note->char_column) + '|' + std::to_string(p.note->utf16_column);
    }
    return out;
}

// Problems with many equal keys (told apart by their rule and columns),
// paths with bytes past 0x7F (which sort after ASCII), empty texts, long
// ones, and notes and descriptions on some.
std::vector<Problem> problems(std::size_t count) {
    std::mt19937 random(34);
    const std::vector<std::string> paths = {"packages/a.SRCINFO", "packages/b/x.SRCINFO", "packages/\xc3\xa9.SRCINFO",
                                            "packages/B.SRCINFO", "ps4.db", "packages/a.SRCINFO\xff", ""};
    const std::vector<std::string> messages = {"m", "", "a longer message " + std::string(300, 'x'), "m2",
                                               std::string("nul\0inside", 10)};
    std::vector<Problem> out;
    for (std::size_t i = 0; i < count; ++i) {
        Problem p{paths[random() % paths.size()], random() % 3, random() % 3,
                  static_cast<RuleId>(random() % kRules.size()), messages[random() % messages.size()], std::nullopt};
        if (random() % 3 == 0) p.description = "description " + std::to_string(i);
        p.char_column = i;
        p.utf16_column = i * 2;
        if (random() % 4 == 0) p.note = ProblemNote{"note " + std::to_string(i), i, i + 1, i + 2, i + 3};
        out.push_back(std::move(p));
    }
    return out;
}

// The problems sorted, equal ones in the order given (a stable sort, by
// indices: the standard one asks for a buffer some compilers deprecate).
std::vector<std::string> sorted_fields(const std::vector<Problem>& all) {
    std::vector<std::size_t> order(all.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&all](std::size_t i, std::size_t j) {
        const Problem& a = all[i];
        const Problem& b = all[j];
        return std::tie(a.path, a.line, a.column, a.message, i) < std::tie(b.path, b.line, b.column, b.message, j);
    });
    std::vector<std::string> out;
    for (const std::size_t i : order) out.push_back(fields(all[i]));
    return out;
}

std::vector<std::string> drained(ProblemOrder& order) {
    std::vector<std::string> out;
    auto result = order.drain([&out](const Problem& p) {
        out.push_back(fields(p));
        return true;
    });
    EXPECT_TRUE(result.has_value()) << result.error().description;
    return out;
}

TEST(ProblemOrder, HandsBackTheStableSortedOrderWhereverTheProblemsWereHeld) {
    struct Case {
        const char* what;
        std::size_t budget;
        std::size_t count;
    };
    const std::vector<Case> cases = {
        {"none", 1 << 20, 0},
        {"all in memory", 1 << 20, 500},
        {"a few runs and the rest in memory", 16 * 1024, 500},
        // A run for every problem: more runs than one merge takes.
        {"runs merged in several passes", 1, 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Problem> all = problems(c.count);
        ProblemOrder order(c.budget);
        for (const Problem& p : all) order.add(p);
        EXPECT_EQ(order.size(), c.count);
        EXPECT_EQ(drained(order), sorted_fields(all));
        EXPECT_EQ(order.size(), 0U);
        EXPECT_TRUE(drained(order).empty());
    }
}

TEST(ProblemOrder, WithoutATemporaryFileTheProblemsStayInMemoryInTheSameOrder) {
    TempDir dir;
    write_file(dir / "file", "a file where a folder is expected");
    const char* before = std::getenv("TMPDIR");
    const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
    ::setenv("TMPDIR", (dir / "file").c_str(), 1);
    const std::vector<Problem> all = problems(300);
    ProblemOrder order(1);
    for (const Problem& p : all) order.add(p);
    EXPECT_EQ(drained(order), sorted_fields(all));
    if (saved) {
        ::setenv("TMPDIR", saved->c_str(), 1);
    } else {
        ::unsetenv("TMPDIR");
    }
}

TEST(ProblemOrder, StopsWhereTheCallerStopsAndIsEmptyAfterwards) {
    const std::vector<Problem> all = problems(200);
    const std::vector<std::string> expected = sorted_fields(all);
    for (const std::size_t budget : {std::size_t{1} << 20, std::size_t{1}}) {
        SCOPED_TRACE(budget);
        ProblemOrder order(budget);
        for (const Problem& p : all) order.add(p);
        std::vector<std::string> seen;
        auto result = order.drain([&seen](const Problem& p) {
            seen.push_back(fields(p));
            return seen.size() < 50;
        });
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(seen, std::vector<std::string>(expected.begin(), expected.begin() + 50));
        EXPECT_EQ(order.size(), 0U);
        // And it takes problems again, from nothing.
        order.add(all.front());
        EXPECT_EQ(drained(order), std::vector<std::string>{fields(all.front())});
    }
}

}  // namespace
}  // namespace pkgindex::check
