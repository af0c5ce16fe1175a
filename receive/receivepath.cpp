#include "receive/receivepath.h"

#include "reading/values.h"

namespace kolmir {

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool isNumberField(std::string_view field)
{
    for (const char c : field) {
        const bool ok = c == ' ' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
        if (!ok)
            return false;
    }
    return true;
}

bool isDeviceField(std::string_view field)
{
    constexpr std::size_t kLength = 12;
    constexpr std::size_t kPoint = 8;
    if (field.size() != kLength || field[kPoint] != '.')
        return false;
    for (std::size_t i = kPoint + 1; i < kLength; ++i) {
        if (!isDigit(field[i]))
            return false;
    }
    std::size_t i = 0;
    while (i < kPoint && field[i] == ' ')
        ++i;
    if (i < kPoint && (field[i] == '+' || field[i] == '-'))
        ++i;
    if (i == kPoint)
        return false;
    for (; i < kPoint; ++i) {
        if (!isDigit(field[i]))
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
    if (isDamaged(read, r)) {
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
