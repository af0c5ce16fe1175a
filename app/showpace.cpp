#include "app/showpace.h"

#include <algorithm>

namespace kolmir {

namespace {

using std::chrono::milliseconds;

// Whole milliseconds, up and down.
milliseconds ceilMs(ShowPace::Duration d)
{
    return std::chrono::ceil<milliseconds>(d);
}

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

// The controls are brought up to date at most once per display refresh,
// counted on a steady grid of refreshes: a frame is shown as it comes unless
// its refresh is drawn already.
bool ShowPace::arrived(Time now)
{
    if (!m_lastShown || refreshOf(now) != refreshOf(*m_lastShown))
        return true;
    if (m_wake)
        return false;
    // This refresh is drawn already. A frame that comes in the next one
    // brings the newest state with it; if none comes, the wake-up does, one
    // refresh from now at the latest (to the whole millisecond below, as a
    // timer counts) and never before the next refresh begins. Waiting that
    // long lets a steady stream slightly faster than the display be drawn
    // from its own frames, one wake-up each.
    const Duration toNext = (refreshOf(*m_lastShown) + 1) * m_refresh - now;
    m_wake = now + std::max(ceilMs(toNext), floorMs(m_refresh));
    return false;
}

bool ShowPace::due(Time now)
{
    if (m_lastShown && refreshOf(now) == refreshOf(*m_lastShown)) {
        m_wake = now + ceilMs(m_refresh - now % m_refresh);
        return false;
    }
    return true;
}

void ShowPace::shown(Time now)
{
    m_lastShown = now;
    m_wake.reset();
}

} // namespace kolmir
