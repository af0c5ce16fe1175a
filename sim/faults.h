#pragma once

// Line faults on demand: what a noisy cable, a lossy adapter or a reader that joins a running
// stream does to the frames on their way.

#include <cstdint>
#include <random>
#include <string>

namespace kolmir {

struct FaultSettings {
    double noiseRate = 0.0;      // chance that a byte is replaced by another, 0..1
    double parityRate = 0.0;     // chance that a byte arrives with a parity error, 0..1
    long long dropEvery = 0;     // every Nth frame loses one byte; 0: never
    bool joinMidFrame = false;   // each stream (power-on, continuous, restart) starts mid-frame
};

// What the faults did to one frame, one bit each; several may hit the same frame.
enum FrameDamage : unsigned {
    kDamageNone = 0,
    kDamageCut = 1U << 0,     // the reader joined mid-frame: the head is missing
    kDamageDrop = 1U << 1,    // one byte lost
    kDamageNoise = 1U << 2,   // bytes replaced by others
    kDamageParity = 1U << 3,  // bytes with a parity error
};

// "clean", or the names of the faults that hit the frame joined by "+" in the order they act:
// cut, drop, noise, parity.
std::string damageText(unsigned damage);

struct FaultedFrame {
    std::string bytes;  // what goes on the line
    unsigned damage = kDamageNone;
};

// The faults act in a fixed order, each drawing from one random sequence, so a seed always
// gives the same damage to the same run of frames.
class LineFaults {
public:
    LineFaults(const FaultSettings& settings, std::uint64_t seed);

    // The bytes that reach the line for one frame. The faults are a plain value: a caller whose
    // line refuses the frame puts back the copy it kept, so that only frames sent count toward
    // the drop period and draw from the random sequence.
    FaultedFrame apply(std::string frame);
    // The device (re)starts its stream: with joinMidFrame its next frame is cut.
    void streamStarted() { m_joinPending = m_settings.joinMidFrame; }

private:
    FaultSettings m_settings;
    std::mt19937_64 m_random;
    long long m_frames = 0;
    bool m_joinPending = false;
};

} // namespace kolmir
