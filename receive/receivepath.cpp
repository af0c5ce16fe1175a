#include "receivepath.h"

#include "values.h"

namespace kolmir {

bool isNumberField(std::string_view field)
{
    for (const char c : field) {
        const bool ok = c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

namespace {

// The device sends its reference status as a digit; anything else there (the
// NUL a parity error leaves behind, noise) is damage, or the lamps would show
// a state the scale never reported.
bool isStatusDigit(std::string_view status)
{
    return status.size() == 1 && status[0] >= '0' && status[0] <= '9';
}

} // namespace

ReceivePath::ReceivePath()
{
    m_state.raw.reserve(kReadLength);
    m_state.history.reserve(kHistoryLimit + kReadLength + 16);
    m_line.reserve(64);
}

std::size_t ReceivePath::take(std::string_view waiting, const Factors& factors, bool running)
{
    const std::size_t used = takeReads(waiting, factors, running);
    m_state.bytesTaken += used;
    return used;
}

std::size_t ReceivePath::takeReads(std::string_view waiting, const Factors& factors, bool running)
{
    std::size_t used = 0;
    for (;;) {
        if (m_resync) {
            const std::size_t lf = waiting.find('\n', used);
            if (lf == std::string_view::npos)
                return waiting.size();
            used = lf + 1;
            m_resync = false;
        }
        if (waiting.size() - used < kReadLength)
            return used;
        const std::string_view read = waiting.substr(used, kReadLength);
        const Outcome outcome = takeRead(read, factors, running);
        if (m_observer)
            m_observer(read, outcome, m_state);
        used += kReadLength;
    }
}

ReceivePath::Outcome ReceivePath::takeRead(std::string_view read, const Factors& factors, bool running)
{
    ReceiveState& s = m_state;
    s.raw.assign(read);
    ++s.rawSerial;

    m_resync = read.empty() || read.back() != '\n';
    if (m_resync) {
        ++s.counts.discarded;
        return Outcome::Discarded;
    }

    const FrameFields r = decodeFrame(read);
    if (r.verdict == Verdict::Discarded || !isNumberField(r.x) || !isNumberField(r.y) || !isNumberField(r.z)
        || (r.verdict == Verdict::Accepted && !isStatusDigit(r.status))) {
        ++s.counts.discarded;
        return Outcome::Discarded;
    }

    s.xdata.assign(r.x);
    s.ydata.assign(r.y);
    s.zdata.assign(r.z);
    ++s.dataSerial;
    if (r.verdict == Verdict::Unchecked) {
        ++s.counts.unchecked;
        return Outcome::Unchecked;
    }
    ++s.counts.accepted;

    s.refstat = r.status;
    const ReferenceLamps lamps = referenceLamps(r.status);
    if (lamps.x != s.lamps.x || lamps.y != s.lamps.y || lamps.z != s.lamps.z) {
        s.lamps = lamps;
        ++s.lampsSerial;
    }

    if (running) {
        s.xdata = signAlign(scaleReading(r.x, factors.x));
        s.ydata = signAlign(scaleReading(r.y, factors.y));
        s.zdata = signAlign(scaleReading(r.z, factors.z));
        s.valx = s.xdata;
        s.valy = s.ydata;
        s.valz = s.zdata;
        ++s.labelsSerial;
    }

    // The same text historyLine gives, built in a buffer that is reused.
    m_line.assign("X  ").append(s.xdata).append("  Y  ").append(s.ydata).append("  Z  ").append(s.zdata);
    prependHistory(s.history, m_line);
    ++s.historyLines;
    return Outcome::Accepted;
}

} // namespace kolmir
