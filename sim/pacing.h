#pragma once

// When the frames of a stream are due on a line of a given speed.

#include <chrono>
#include <cstdint>

#include "sim/device.h"

namespace kolmir {

// Start, 8 data bits, parity and stop: 11 bits on the line for each character.
inline constexpr long long kSimBitsPerFrame = static_cast<long long>(kSimFrameLength) * 11;

// Frame n of a stream is due n * 451 / baud seconds after the stream began; counting from a
// base that moves on by whole 451-second spans keeps the arithmetic exact and small.
class Pacing {
public:
    explicit Pacing(long baud);

    void restart(SimClock::time_point now);
    SimClock::time_point due() const;
    std::chrono::nanoseconds period() const { return m_period; }

    // A device held up (a stopped process, a loaded machine) does not send the missed frames
    // in a burst faster than its line could carry them; it starts afresh.
    void catchUp(SimClock::time_point now);
    void advance();

private:
    long long m_baud;
    std::chrono::nanoseconds m_period;
    SimClock::time_point m_base {};
    long long m_index = 0;
};

} // namespace kolmir
