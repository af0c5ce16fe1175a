#pragma once

#include <chrono>
#include <optional>

namespace kolmir {

// When the window brings its reading controls up to the newest state taken
// from the line. It is told when frames come and when the state was shown,
// and answers whether to show now or when to ask again. Times are read by the
// caller from one steady clock and given as the time since that clock's
// start, so that nothing here depends on a real clock.
//
// Each paint costs the window about the same, whatever it draws, so it shows
// as seldom as these allow: every frame, or a newer one, is on the screen
// within two display refreshes of its coming; a frame with none after it
// within one; never two shows within one refresh. A frame is shown as it
// comes when waiting would not let a newer one come first, the next expected
// as long after it as it came after the one before: a stream slower than two
// refreshes is shown frame by frame, one at 64 frames a second every third
// frame, each from its own frame's turn, with no wake-up of its own.
class ShowPace {
public:
    using Duration = std::chrono::nanoseconds;
    // Since the start of the caller's steady clock.
    using Time = std::chrono::nanoseconds;

    static constexpr Duration kDefaultRefresh = std::chrono::nanoseconds(16666667);

    explicit ShowPace(Duration refresh = kDefaultRefresh);

    // One refresh of the display; a rate too low to be a display's is left for the default.
    void setRefresh(Duration refresh);
    Duration refresh() const { return m_refresh; }

    // Frames came at now: true when the newest state is to be shown now;
    // otherwise wakeAt() says when to ask again.
    bool arrived(Time now);
    // The wake-up asked for came at now (a timer may come late): true when the
    // newest state is to be shown now; otherwise wakeAt() says when to ask again.
    bool due(Time now);
    // The newest state was shown at now.
    void shown(Time now);

    // While a state waits to be shown, when to be woken to ask again: a whole
    // number of milliseconds after the time it was asked at, as a timer counts.
    std::optional<Time> wakeAt() const { return m_wake; }
    bool pending() const { return m_wake.has_value(); }
    std::optional<Time> lastShown() const { return m_lastShown; }

private:
    Duration m_refresh;
    std::optional<Time> m_lastShown;
    // When the oldest frame not shown yet came, and the last frame.
    std::optional<Time> m_waitingSince;
    std::optional<Time> m_lastArrival;
    std::optional<Time> m_wake;
};

} // namespace kolmir
