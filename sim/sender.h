#pragma once

// The device on its line: the model, the pacing of its stream, the faults on the way and the
// frames that wait for room. It does no input or output of its own; the caller hands in the
// time, the bytes received, the line to write to and the clock that says when a write has
// returned, so a test can drive it on any clock.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/device.h"
#include "sim/faults.h"
#include "sim/logs.h"
#include "sim/options.h"
#include "sim/pacing.h"

namespace kolmir {

// Where the device's bytes go: the pseudo-terminal, or a test's buffer.
class SimLine {
public:
    virtual ~SimLine() = default;
    // Takes what it has room for from the front of `bytes` and says how many that was (0 when
    // it is full), or -1 when the line is broken.
    virtual long write(std::string_view bytes) = 0;
};

// What the sender waits for before it has something to do again.
struct SenderWait {
    std::optional<SimClock::time_point> until;  // a frame due or a command window ending
    bool room = false;                          // bytes wait for room on the line
    bool atOnce = false;                        // a flood goes on as soon as the line took all
};

class SimSender {
public:
    using FrameObserver = std::function<void(const FrameRecord&)>;
    using Clock = std::function<SimClock::time_point()>;

    // `onFrame`, when given, hears of every frame made, in order, once its fate is known.
    // `clock` is read once a write to the line has returned: that is when the bytes it took
    // are on the line, however long the write took.
    SimSender(const SimOptions& options, std::uint64_t seed, SimClock::time_point powerOn,
              FrameObserver onFrame = {}, Clock clock = SimClock::now);

    // Command bytes from the line; the events are for the command log.
    std::vector<CommandEvent> receive(std::string_view bytes, SimClock::time_point now);
    // Gives up a lone command byte whose window has passed.
    std::vector<CommandEvent> expire(SimClock::time_point now);

    // Makes the frames due by now and hands the line what it can take. False when the line is
    // broken.
    bool service(SimClock::time_point now, SimLine& line);
    SenderWait wait() const;

    // The device has made its last frame (--frames) and the line has taken all of it.
    bool finished() const { return limitReached() && m_out.empty(); }

    // The run ends: frames not yet wholly on the line never will be, and are told as lost.
    void end();

    const SimDevice& device() const { return m_device; }
    std::uint64_t framesMade() const { return m_framesMade; }
    std::size_t bytesWaiting() const { return m_out.size(); }

private:
    struct Waiting {
        FrameRecord record;
        std::size_t bytesLeft;
    };

    bool limitReached() const { return m_limit && m_framesMade >= *m_limit; }
    void noteStreamStart(SimClock::time_point now);
    void queueFrame(SimClock::time_point now);
    void loseFrame(SimClock::time_point now);
    void lose(FrameRecord record);
    bool hand(SimLine& line);
    void taken(std::size_t count, SimClock::time_point written);

    SimDevice m_device;
    LineFaults m_faults;
    Pacing m_pacing;
    bool m_flood;
    std::optional<std::uint64_t> m_limit;
    FrameObserver m_onFrame;
    Clock m_clock;
    std::uint64_t m_streamStarts;
    std::uint64_t m_framesMade = 0;
    std::string m_out;
    std::deque<Waiting> m_waiting;
};

} // namespace kolmir
