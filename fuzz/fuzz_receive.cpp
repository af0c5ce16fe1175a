// The receive path on an arbitrary byte stream that arrives in arbitrary
// chunks, as a serial line delivers it. After every chunk: the history stays
// within its limit and holds nothing but what readings are made of; every value
// shown is well formed and is what a whole, undamaged frame of the stream gives;
// what is kept between turns stays bounded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frame.h"
#include "receivepath.h"
#include "values.h"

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

// Some whole read of the stream so far (41 bytes ending with a line feed,
// nothing in its fields or status that a reading never has) gives exactly the
// three captions shown.
bool shownByAWholeFrame(std::string_view stream, const ReceiveState& s, const Factors& factors)
{
    constexpr std::size_t n = ReceivePath::kReadLength;
    for (std::size_t end = stream.find('\n'); end != std::string_view::npos; end = stream.find('\n', end + 1)) {
        if (end + 1 < n)
            continue;
        const std::string_view read = stream.substr(end + 1 - n, n);
        const FrameFields r = decodeFrame(read);
        if (r.verdict != Verdict::Accepted || !isNumberField(r.x) || !isNumberField(r.y) || !isNumberField(r.z))
            continue;
        if (r.status.size() != 1 || r.status[0] < '0' || r.status[0] > '9')
            continue;
        if (s.valx == signAlign(scaleReading(r.x, factors.x)) && s.valy == signAlign(scaleReading(r.y, factors.y))
            && s.valz == signAlign(scaleReading(r.z, factors.z)))
            return true;
    }
    return false;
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
    std::string waiting;
    std::uint64_t labelsSeen = 0;
    std::size_t at = 0;
    while (at < stream.size()) {
        cut = cut * 1103515245U + 12345U;
        const std::size_t chunk = 1 + (cut >> 16) % 97;
        const bool running = ((cut >> 8) & 7) != 0;
        waiting.append(stream.substr(at, chunk));
        at += chunk;

        const std::size_t used = path.take(waiting, factors, running);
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
    return 0;
}
