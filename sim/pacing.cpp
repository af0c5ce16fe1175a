/*
 * Derives each due time from a base and a frame index, so rounding errors do not add up.
 */
#include "sim/pacing.h"

namespace kolmir {

namespace {

constexpr long long kNanosecondsPerSecond = 1'000'000'000;

} // namespace

Pacing::Pacing(long baud)
    : m_baud(baud)
    , m_period(kSimBitsPerFrame * kNanosecondsPerSecond / baud)
{
}

void Pacing::restart(SimClock::time_point now)
{
    m_base = now;
    m_index = 0;
}

SimClock::time_point Pacing::due() const
{
    // Multiplying before dividing drops less than a nanosecond: at 28800 baud, index 1 gives
    // 15,659,722 ns.
    return m_base + std::chrono::nanoseconds(m_index * kSimBitsPerFrame * kNanosecondsPerSecond / m_baud);
}

void Pacing::catchUp(SimClock::time_point now)
{
    if (now - due() > 2 * m_period)
        restart(now);
}

void Pacing::advance()
{
    if (++m_index == m_baud) {
        m_base += std::chrono::seconds(kSimBitsPerFrame);
        m_index = 0;
    }
}

} // namespace kolmir
