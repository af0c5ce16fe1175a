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
    bool joinMidFrame = false;   // each stream (power-on, continuous, restart) starts mid-frame
};

class LineFaults {
public:
    LineFaults(const FaultSettings& settings, std::uint64_t seed);

    // The bytes that reach the line for one frame.
    std::string apply(std::string frame);
    // The device (re)starts its stream: with joinMidFrame its next frame is cut.
    void streamStarted() { m_joinPending = m_settings.joinMidFrame; }

private:
    FaultSettings m_settings;
    std::mt19937_64 m_random;
    long long m_frames = 0;
    bool m_joinPending = false;
};

} // namespace kolmir
