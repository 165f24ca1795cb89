// What the report formats share, and the one constructor each format file
// provides. Only the reporter files include this; the rest of the checker
// knows a format by make_reporter alone.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "check/reporter.h"
#include "check/rules.h"

#ifndef PKGINDEX_VERSION
#error "PKGINDEX_VERSION comes from the build (src/check/CMakeLists.txt)"
#endif
#ifndef PKGINDEX_HOMEPAGE
#error "PKGINDEX_HOMEPAGE comes from the build (src/check/CMakeLists.txt)"
#endif

namespace pkgindex::check {

inline constexpr std::string_view kToolName = "pkgindex-check";

inline Severity severity_of(const Problem& problem) { return rule(problem.rule).severity; }

// "error" or "warning": the word gcc and GitHub print, and SARIF's level.
inline std::string_view severity_name(Severity severity) {
    return severity == Severity::kError ? "error" : "warning";
}

// A reader's column as shown: counted from 1, so a position before a
// line's first byte is in column 1.
inline std::uint64_t shown_column(std::uint64_t column) { return column == 0 ? 1 : column; }

// The problem's column in characters, for the formats that count so.
inline std::uint64_t char_column(const Problem& problem) {
    return problem.char_column != 0 ? problem.char_column : shown_column(problem.column);
}

// The problem's column in UTF-16 code units, SARIF's own count.
inline std::uint64_t utf16_column(const Problem& problem) {
    return problem.utf16_column != 0 ? problem.utf16_column : shown_column(problem.column);
}

// Whether the note points somewhere other than its problem, so that a
// format that cannot place it must say where it is.
inline bool note_elsewhere(const Problem& problem) {
    return problem.note && (problem.note->line != problem.line || problem.note->column != problem.column);
}

// One per file: report_gcc.cpp, report_github.cpp, report_json.cpp,
// report_sarif.cpp.
std::unique_ptr<Reporter> make_gcc_reporter(ReportStyle style);
std::unique_ptr<Reporter> make_github_reporter(ReportStyle style);
std::unique_ptr<Reporter> make_json_reporter(ReportStyle style);
std::unique_ptr<Reporter> make_sarif_reporter(ReportStyle style);

}  // namespace pkgindex::check
