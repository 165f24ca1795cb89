// The progress transcript on standard output.
//
// Each line is written with one whole-buffer write the moment it is
// printed, so it reaches standard output unbuffered, whatever that is
// connected to, and always before the diagnostic of a later failure.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "common/error.h"

namespace pkgindex {

__extension__ typedef unsigned __int128 StartTime;

class Transcript {
public:
    // The opening line, with the start time in milliseconds since the epoch.
    std::expected<void, Failure> generating(StartTime start_ms);
    // The line of one package, printed before its row is stored.
    std::expected<void, Failure> inserting(std::string_view name, std::string_view version,
                                           std::int32_t upstream);
    // The line with the digest of "ps4.db".
    std::expected<void, Failure> hash(std::string_view digest_hex);
    // A fixed line: one of the constants below.
    std::expected<void, Failure> print(std::string_view line);

    static constexpr std::string_view kCreating = " Creating Database \n";
    static constexpr std::string_view kCreated = " Database Created!\n";
    static constexpr std::string_view kPopulating = " Populating Database \n";
    static constexpr std::string_view kPopulated = " Database Populated!\n";
    static constexpr std::string_view kGeneratingHash = " Generating Hash\n";
    static constexpr std::string_view kHashFileCreated = " Hash File Created!\n";
    static constexpr std::string_view kHashGenerated = " Hash Generated! \n";
    static constexpr std::string_view kFinished = " Finished!\n";

private:
    std::string line_;  // reused for the composed lines
};

}  // namespace pkgindex
