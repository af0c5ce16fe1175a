#include "app/showpace.h"

#include <algorithm>

namespace kolmir {

namespace {

using std::chrono::milliseconds;

// Whole milliseconds, rounded down.
milliseconds floorMs(ShowPace::Duration d)
{
    return std::chrono::floor<milliseconds>(d);
}

} // namespace

ShowPace::ShowPace(Duration refresh)
    : m_refresh(kDefaultRefresh)
{
    setRefresh(refresh);
}

void ShowPace::setRefresh(Duration refresh)
{
    // Slower than 20 a second is no display's rate.
    if (refresh > Duration::zero() && refresh <= std::chrono::milliseconds(50))
        m_refresh = refresh;
}

bool ShowPace::arrived(Time now)
{
    const std::optional<Duration> interval = m_lastArrival ? std::optional(now - *m_lastArrival) : std::nullopt;
    m_lastArrival = now;
    if (!m_waitingSince)
        m_waitingSince = now;

    // Whole milliseconds from now, as a timer counts them, each rounded
    // towards now, so that a timer that comes on time keeps the bounds.
    // Not two shows within one refresh, to the millisecond: the display shows
    // one picture a refresh.
    const milliseconds earliest = m_lastShown ? floorMs(std::max(*m_lastShown + m_refresh - now, Duration::zero()))
                                              : milliseconds::zero();
    // The oldest frame waiting is on the screen within two refreshes of its coming.
    const milliseconds latest = floorMs(std::max(*m_waitingSince + 2 * m_refresh - now, Duration::zero()));
    // A frame with none after it is on the screen within one refresh.
    const milliseconds quiet = floorMs(m_refresh);
    const milliseconds wait = std::max(earliest, std::min(latest, quiet));

    // Shown now when waiting would not let a newer frame come first: the next
    // frame is expected as long after this one as this one came after the last.
    if (earliest == milliseconds::zero() && (!interval || *interval >= wait))
        return true;
    m_wake = now + wait;
    return false;
}

bool ShowPace::due(Time /*now*/)
{
    // The wake-up was asked for the moment to show: it has come.
    if (m_waitingSince)
        return true;
    m_wake.reset();
    return false;
}

void ShowPace::shown(Time now)
{
    m_lastShown = now;
    m_waitingSince.reset();
    m_wake.reset();
}

} // namespace kolmir
