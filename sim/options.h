/*
 * Carries what the command line asks for from the parser to the simulated device's sender.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/faults.h"

namespace kolmir {

inline constexpr long kDefaultBaud = 28800;
inline constexpr long kLowestBaud = 50;
inline constexpr long kHighestBaud = 4000000;

struct SimOptions {
    long baud = kDefaultBaud;
    FaultSettings faults;
    bool flood = false;
    // Left empty, the sender makes frames without a limit; with 0 it counts as finished before its
    // first frame.
    std::optional<long long> frames;
    std::string linkPath;
    std::string logPath;
    std::string framesLogPath;
    std::optional<std::uint64_t> seed;
};

struct ParsedOptions {
    SimOptions options;
    bool help = false;
    std::string error;  // empty when the command line was understood
};

ParsedOptions parseOptions(int argc, char** argv);
std::string helpText();

} // namespace kolmir
