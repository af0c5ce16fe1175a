#pragma once

// Line faults on demand: what a noisy cable, a lossy adapter or a reader that joins a running
// stream does to the frames on their way.

#include <cstdint>
#include <random>
#include <string>

namespace kolmir {

struct FaultSettings {
    double noiseRate = 0.0;      // chance that a byte is replaced by another, 0..1
    long long dropEvery = 0;     // every Nth frame loses one byte; 0: never
    bool joinMidFrame = false;   // the first frame is sent from its middle on
};

class LineFaults {
public:
    LineFaults(const FaultSettings& settings, std::uint64_t seed);

    // The bytes that reach the line for one frame.
    std::string apply(std::string frame);

private:
    FaultSettings m_settings;
    std::mt19937_64 m_random;
    long long m_frames = 0;
};

} // namespace kolmir
