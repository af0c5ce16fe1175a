// The receive path on an arbitrary byte stream that arrives in arbitrary
// chunks, as a serial line delivers it. After every read: a read whose bytes
// the frame rule rejects changes nothing but the raw box, and one it takes is
// taken. After every chunk: the history stays within its limit and holds
// nothing but what readings are made of; every value shown is well formed and
// is what a whole, undamaged frame of the stream gives; what is kept between
// turns stays bounded. At the end: every whole frame of the stream that was
// taken is accepted, whatever stands before and after it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reading/frame.h"
#include "receive/receivepath.h"
#include "reading/values.h"

using namespace kolmir;

namespace {

void require(bool ok)
{
    if (!ok)
        std::abort();
}

bool isReadingByte(char c)
{
    return c == ' ' || c == 'X' || c == 'Y' || c == 'Z' || c == '+' || c == '-' || c == '.' || c == '\r'
        || c == '\n' || (c >= '0' && c <= '9');
}

// "+" or "-", then spaces, then digits, a point and exactly three decimals.
bool isAlignedValue(std::string_view v)
{
    if (v.size() < 11 || (v[0] != '+' && v[0] != '-'))
        return false;
    std::size_t i = 1;
    while (i < v.size() && v[i] == ' ')
        ++i;
    const std::size_t digits = i;
    while (i < v.size() && v[i] >= '0' && v[i] <= '9')
        ++i;
    if (i == digits || i + 4 != v.size() || v[i] != '.')
        return false;
    for (std::size_t k = i + 1; k < v.size(); ++k) {
        if (v[k] < '0' || v[k] > '9')
            return false;
    }
    return true;
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// 12 bytes as the readout writes them: spaces, an optional sign, at least one
// digit, the point in the 9th place, three digits.
bool isWrittenField(std::string_view f)
{
    if (f.size() != 12 || f[8] != '.' || !isDigit(f[9]) || !isDigit(f[10]) || !isDigit(f[11]))
        return false;
    std::size_t i = f.find_first_not_of(' ');
    if (i < 8 && (f[i] == '+' || f[i] == '-'))
        ++i;
    if (i >= 8)
        return false;
    for (; i < 8; ++i) {
        if (!isDigit(f[i]))
            return false;
    }
    return true;
}

// The rule, written out here on its own: a read is a frame to show when every
// byte is the one the readout sends in its place (separators: any printable
// byte); it may be kept unchecked when its points are not all in place, it
// holds only printable bytes before its line feed and its fields only number
// characters; anything else is damaged.
enum class Expected { Accepted, Unchecked, Damaged };

Expected expectedOutcome(std::string_view read)
{
    if (read.size() != ReceivePath::kReadLength || read.back() != '\n')
        return Expected::Damaged;
    for (std::size_t i = 0; i + 1 < read.size(); ++i) {
        if (read[i] < 0x20 || read[i] > 0x7E)
            return Expected::Damaged;
    }
    if (read[0] == 'X' && isWrittenField(read.substr(1, 12)) && isWrittenField(read.substr(14, 12))
        && isWrittenField(read.substr(27, 12)) && isDigit(read[39]))
        return Expected::Accepted;
    const FrameFields r = decodeFrame(read);
    if (r.verdict != Verdict::Unchecked)
        return Expected::Damaged;
    for (const std::string* f : {&r.x, &r.y, &r.z}) {
        if (f->find_first_not_of(" +-.0123456789") != std::string::npos)
            return Expected::Damaged;
    }
    return Expected::Unchecked;
}

// Some whole read of the stream so far that the rule accepts gives exactly
// the three captions shown.
bool shownByAWholeFrame(std::string_view stream, const ReceiveState& s, const Factors& factors)
{
    constexpr std::size_t n = ReceivePath::kReadLength;
    for (std::size_t end = stream.find('\n'); end != std::string_view::npos; end = stream.find('\n', end + 1)) {
        if (end + 1 < n)
            continue;
        const std::string_view read = stream.substr(end + 1 - n, n);
        if (expectedOutcome(read) != Expected::Accepted)
            continue;
        const FrameFields r = decodeFrame(read);
        if (s.valx == signAlign(scaleReading(r.x, factors.x)) && s.valy == signAlign(scaleReading(r.y, factors.y))
            && s.valz == signAlign(scaleReading(r.z, factors.z)))
            return true;
    }
    return false;
}

// What a read may change when the rule rejects it: the raw box and the counts.
bool sameShown(const ReceiveState& a, const ReceiveState& b)
{
    return a.xdata == b.xdata && a.ydata == b.ydata && a.zdata == b.zdata && a.dataSerial == b.dataSerial
        && a.valx == b.valx && a.valy == b.valy && a.valz == b.valz && a.labelsSerial == b.labelsSerial
        && a.refstat == b.refstat && a.lampsSerial == b.lampsSerial && a.history == b.history
        && a.historyLines == b.historyLines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes choose how the rest is cut into chunks and when the
    // link is running; the rest is the stream.
    std::uint32_t cut = data[0] | (std::uint32_t(data[1]) << 8) | 1;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 2, size - 2);

    const Factors factors{5.0, 0.5, -3.0};
    ReceivePath path;
    ReceiveState before = path.state();
    // Where the bytes the path takes stand in the stream: a reopen drops what
    // was waiting, so the taken bytes of each open are one stretch of it.
    std::uint64_t dropped = 0;
    std::vector<bool> acceptedAt(stream.size(), false);
    path.setObserver([&](const Taken& t, const ReceiveState& s) {
        if (t.kind != Taken::Kind::Read) {
            // Bytes passed over are not shown.
            require(sameShown(s, before) && s.raw == before.raw);
            before = s;
            return;
        }
        switch (expectedOutcome(t.bytes)) {
        case Expected::Accepted:
            require(t.verdict == Verdict::Accepted);
            acceptedAt[t.at + dropped] = true;
            break;
        case Expected::Unchecked:
            require(t.verdict == Verdict::Unchecked);
            break;
        case Expected::Damaged:
            require(t.verdict == Verdict::Discarded && sameShown(s, before));
            break;
        }
        before = s;
    });
    // The stretches of the stream each open took: [begin, end).
    std::vector<std::pair<std::size_t, std::size_t>> stretches{{0, 0}};
    std::string waiting;
    std::uint64_t labelsSeen = 0;
    std::size_t at = 0;
    for (std::int64_t turn = 0; at < stream.size(); ++turn) {
        cut = cut * 1103515245U + 12345U;
        const std::size_t chunk = 1 + (cut >> 16) % 97;
        const bool running = ((cut >> 8) & 7) != 0;
        const ReceiveTime now{turn};
        // Now and then the port is reopened: what waited is gone.
        if (((cut >> 11) & 31) == 0) {
            stretches.back().second = std::size_t(path.state().bytesTaken + dropped);
            dropped += waiting.size();
            waiting.clear();
            path.streamOpened(now);
            stretches.emplace_back(std::size_t(path.state().bytesTaken + dropped), 0);
        }
        waiting.append(stream.substr(at, chunk));
        at += chunk;

        const std::size_t used = path.take(waiting, factors, running, now);
        require(used <= waiting.size());
        waiting.erase(0, used);
        // Less than one read is ever left on the line between turns.
        require(waiting.size() < ReceivePath::kReadLength);

        const ReceiveState& s = path.state();
        require(s.history.size() <= kHistoryLimit);
        for (const char c : s.history)
            require(isReadingByte(c));
        require(s.raw.size() <= ReceivePath::kReadLength);
        for (const std::string* d : {&s.xdata, &s.ydata, &s.zdata}) {
            require(d->size() <= 12 || isAlignedValue(*d));
            require(isNumberField(*d));
        }

        if (s.labelsSerial != labelsSeen) {
            labelsSeen = s.labelsSerial;
            require(isAlignedValue(s.valx) && isAlignedValue(s.valy) && isAlignedValue(s.valz));
            require(shownByAWholeFrame(stream.substr(0, at), s, factors));
        }
    }
    stretches.back().second = std::size_t(path.state().bytesTaken + dropped);

    // Whatever stands around it, every whole frame of a stretch taken is
    // accepted: damage costs only the frame it hit.
    constexpr std::size_t n = ReceivePath::kReadLength;
    for (const auto& [begin, end] : stretches) {
        for (std::size_t i = begin; i + n <= end; ++i) {
            if (expectedOutcome(stream.substr(i, n)) == Expected::Accepted)
                require(acceptedAt[i]);
        }
    }
    return 0;
}
