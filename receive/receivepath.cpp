#include "receive/receivepath.h"

#include "reading/characters.h"
#include "reading/values.h"

namespace kolmir {

bool isNumberField(std::string_view field)
{
    for (const char c : field) {
        const bool ok = c == ' ' || c == '+' || c == '-' || c == '.' || isDigit(c);
        if (!ok)
            return false;
    }
    return true;
}

bool isDeviceField(std::string_view field)
{
    if (field.size() != kFieldLength || field[kPointIndex] != '.')
        return false;
    for (std::size_t i = kPointIndex + 1; i < kFieldLength; ++i) {
        if (!isDigit(field[i]))
            return false;
    }
    std::size_t i = 0;
    while (i < kPointIndex && field[i] == ' ')
        ++i;
    if (i < kPointIndex && (field[i] == '+' || field[i] == '-'))
        ++i;
    if (i == kPointIndex)
        return false;
    for (; i < kPointIndex; ++i) {
        if (!isDigit(field[i]))
            return false;
    }
    return true;
}

LineActivity lineActivity(const ReceiveState& state, ReceiveTime now, ReceiveTime span)
{
    const auto within = [&](const std::optional<ReceiveTime>& t) { return t && now - *t < span; };
    if (within(state.acceptedAt) || within(state.openedAt))
        return LineActivity::Frames;
    return within(state.bytesAt) ? LineActivity::Damaged : LineActivity::Silent;
}

namespace {

// The device sends its reference status as a digit; anything else there (the
// NUL a parity error leaves behind, noise) is damage, or the lamps would show
// a state the scale never reported.
bool isStatusDigit(std::string_view status)
{
    return status.size() == 1 && isDigit(status[0]);
}

// Before its line feed the device sends printable ASCII only. A byte with a
// parity error arrives as a NUL, and noise leaves control bytes and bytes
// above ASCII: wherever one stands, even in a separator that carries nothing,
// the frame is damaged.
bool isPrintableUpToLineFeed(std::string_view read)
{
    for (std::size_t i = 0; i + 1 < read.size(); ++i) {
        const auto c = static_cast<unsigned char>(read[i]);
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// An accepted frame carries exactly what the device writes in each place,
// beginning with its "X": a read without one has its points in place only
// when it is cut one byte to the left of a frame. A frame whose points are
// not in place is unchecked and keeps its raw fields, which need only be made
// of what numbers are made of.
bool isDamaged(std::string_view read, const FrameFields& r)
{
    if (r.verdict == Verdict::Discarded || !isPrintableUpToLineFeed(read))
        return true;
    if (r.verdict == Verdict::Unchecked)
        return !isNumberField(r.x) || !isNumberField(r.y) || !isNumberField(r.z);
    return read.front() != 'X' || !isDeviceField(r.x) || !isDeviceField(r.y) || !isDeviceField(r.z)
        || !isStatusDigit(r.status);
}

} // namespace

ReceivePath::ReceivePath()
{
    m_state.raw.reserve(kReadLength);
    m_state.history.reserve(kHistoryLimit + kReadLength + 16);
    m_line.reserve(64);
}

std::size_t ReceivePath::take(std::string_view waiting, const Factors& factors, bool running, ReceiveTime now)
{
    const std::size_t used = takeReads(waiting, factors, running, now);
    m_state.bytesTaken += used;
    if (used > 0)
        m_state.bytesAt = now;
    return used;
}

void ReceivePath::streamOpened(ReceiveTime now)
{
    m_step = Step::Joining;
    m_state.openedAt = now;
}

void ReceivePath::tell(Taken::Kind kind, std::string_view bytes, std::uint64_t at, Verdict verdict)
{
    if (m_observer)
        m_observer(Taken{kind, bytes, at, verdict}, m_state);
}

std::size_t ReceivePath::takeReads(std::string_view waiting, const Factors& factors, bool running, ReceiveTime now)
{
    std::size_t used = 0;
    const auto at = [&](std::size_t i) { return m_state.bytesTaken + i; };
    for (;;) {
        const std::string_view rest = waiting.substr(used);
        if (m_step == Step::Joining) {
            // The tail of a frame holds no "X"; without one in a read's length
            // there is no tail, and the read is judged as any other.
            if (rest.size() < kReadLength)
                return used;
            const std::size_t x = rest.substr(0, kReadLength).find('X');
            const std::size_t tail = x == std::string_view::npos ? 0 : x;
            if (tail > 0)
                ++m_state.counts.joined;
            tell(Taken::Kind::Joined, rest.substr(0, tail), at(used));
            used += tail;
            m_step = Step::InStep;
            continue;
        }
        if (m_step == Step::Resync) {
            // Only an "X" begins a frame. A frame that came whole has one, so
            // none is passed over: the bytes before it are what is left of the
            // damaged one. Without an "X" nothing waiting can begin a frame.
            const std::size_t x = rest.find('X');
            const std::size_t passed = x == std::string_view::npos ? rest.size() : x;
            if (passed > 0)
                tell(Taken::Kind::PassedOver, rest.substr(0, passed), at(used));
            used += passed;
            if (x == std::string_view::npos)
                return used;
            m_step = Step::InStep;
        }
        if (waiting.size() - used < kReadLength)
            return used;
        const std::string_view read = waiting.substr(used, kReadLength);
        const Verdict verdict = takeRead(read, factors, running, now);
        tell(Taken::Kind::Read, read, at(used), verdict);
        // Out of step, the read may hold the start of the next frame: only its
        // first byte is certainly not one.
        used += m_step == Step::Resync ? 1 : kReadLength;
    }
}

Verdict ReceivePath::takeRead(std::string_view read, const Factors& factors, bool running, ReceiveTime now)
{
    ReceiveState& s = m_state;
    s.raw.assign(read);
    ++s.rawSerial;

    if (read.empty() || read.back() != '\n') {
        m_step = Step::Resync;
        ++s.counts.discarded;
        return Verdict::Discarded;
    }

    const FrameFields r = decodeFrame(read);
    if (isDamaged(read, r)) {
        ++s.counts.discarded;
        return Verdict::Discarded;
    }

    s.xdata.assign(r.x);
    s.ydata.assign(r.y);
    s.zdata.assign(r.z);
    ++s.dataSerial;
    if (r.verdict == Verdict::Unchecked) {
        ++s.counts.unchecked;
        return Verdict::Unchecked;
    }
    ++s.counts.accepted;
    s.acceptedAt = now;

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

    writeHistoryLine(m_line, s.xdata, s.ydata, s.zdata);
    prependHistory(s.history, m_line);
    ++s.historyLines;
    return Verdict::Accepted;
}

} // namespace kolmir
