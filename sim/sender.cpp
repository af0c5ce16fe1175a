#include "sim/sender.h"

#include <algorithm>
#include <utility>

namespace kolmir {

namespace {

// In flood mode frames are handed over in chunks of about this size.
constexpr std::size_t kFloodChunk = 4096;

} // namespace

SimSender::SimSender(const SimOptions& options, std::uint64_t seed, SimClock::time_point powerOn,
                     FrameObserver onFrame, Clock clock)
    : m_device(powerOn)
    , m_faults(options.faults, seed)
    , m_pacing(options.baud)
    , m_flood(options.flood)
    , m_onFrame(std::move(onFrame))
    , m_clock(std::move(clock))
    , m_streamStarts(m_device.streamStarts())
{
    if (options.frames)
        m_limit = static_cast<std::uint64_t>(*options.frames);
    // Power-on is the first start; the faults are armed for it already.
    m_pacing.restart(powerOn);
}

std::vector<CommandEvent> SimSender::receive(std::string_view bytes, SimClock::time_point now)
{
    std::vector<CommandEvent> events = m_device.receive(bytes, now);
    noteStreamStart(now);
    return events;
}

std::vector<CommandEvent> SimSender::expire(SimClock::time_point now)
{
    return m_device.expire(now);
}

void SimSender::noteStreamStart(SimClock::time_point now)
{
    if (m_device.streamStarts() == m_streamStarts)
        return;
    m_streamStarts = m_device.streamStarts();
    m_faults.streamStarted();
    m_pacing.restart(now);
}

bool SimSender::service(SimClock::time_point now, SimLine& line)
{
    if (m_device.streaming() && !m_flood) {
        m_pacing.catchUp(now);
        while (!limitReached() && m_pacing.due() <= now) {
            m_pacing.advance();
            // While the last frame is still going out, this one is lost.
            if (!m_out.empty()) {
                loseFrame(now);
                continue;
            }
            // So is one the line has no room for at all; it never met the faults either, so
            // they go on as if it had never been made.
            const LineFaults before = m_faults;
            queueFrame(now);
            const std::size_t queued = m_out.size();
            if (!hand(line))
                return false;
            if (m_out.size() == queued) {
                m_faults = before;
                m_out.clear();
                FrameRecord record = std::move(m_waiting.back().record);
                m_waiting.pop_back();
                lose(std::move(record));
            }
        }
    } else if (m_device.streaming()) {
        while (!limitReached() && m_out.size() < kFloodChunk)
            queueFrame(now);
    }
    if (m_device.singleOwed() && m_out.empty() && !limitReached())
        queueFrame(now);
    return hand(line);
}

SenderWait SimSender::wait() const
{
    SenderWait w;
    w.until = m_device.pairDeadline();
    w.room = !m_out.empty();
    if (m_device.streaming() && !limitReached()) {
        if (!m_flood)
            w.until = w.until ? std::min(*w.until, m_pacing.due()) : m_pacing.due();
        else if (m_out.empty())
            w.atOnce = true;
    }
    return w;
}

void SimSender::end()
{
    for (Waiting& w : m_waiting) {
        w.record.sent = false;
        w.record.damage = kDamageNone;
        w.record.line.clear();
        if (m_onFrame)
            m_onFrame(w.record);
    }
    m_waiting.clear();
    m_out.clear();
}

void SimSender::queueFrame(SimClock::time_point now)
{
    ++m_framesMade;
    std::string frame = m_device.frame(now);
    FaultedFrame faulted = m_faults.apply(frame);
    m_out += faulted.bytes;
    const std::size_t size = faulted.bytes.size();
    m_waiting.push_back({ FrameRecord { m_framesMade, true, faulted.damage, std::move(frame),
                                        std::move(faulted.bytes), std::nullopt },
                          size });
}

void SimSender::loseFrame(SimClock::time_point now)
{
    ++m_framesMade;
    lose(FrameRecord { m_framesMade, false, kDamageNone, m_device.frame(now), {}, std::nullopt });
}

void SimSender::lose(FrameRecord record)
{
    record.sent = false;
    record.damage = kDamageNone;
    record.line.clear();
    // Told in order: after the frames still going out before it.
    if (!m_waiting.empty()) {
        m_waiting.push_back({ std::move(record), 0 });
        return;
    }
    if (m_onFrame)
        m_onFrame(record);
}

bool SimSender::hand(SimLine& line)
{
    if (m_out.empty())
        return true;
    const long n = line.write(m_out);
    if (n < 0)
        return false;
    // Read after the write: a frame is on the line only once it has returned.
    taken(static_cast<std::size_t>(n), m_clock());
    return true;
}

void SimSender::taken(std::size_t count, SimClock::time_point written)
{
    m_out.erase(0, count);
    while (!m_waiting.empty()) {
        Waiting& w = m_waiting.front();
        const std::size_t part = std::min(count, w.bytesLeft);
        w.bytesLeft -= part;
        count -= part;
        if (w.bytesLeft > 0)
            break;
        w.record.onLine = written;
        if (m_onFrame)
            m_onFrame(w.record);
        m_waiting.pop_front();
    }
}

} // namespace kolmir
