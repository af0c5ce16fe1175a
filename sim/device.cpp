/*
 * Simulates a three-axis measuring device that takes command bytes and answers with text frames.
 * Bytes enter through receive, which pairs them up and lets act change the stored state; frame
 * then turns that state and a position worked out from elapsed time into one line. Zeroing and
 * reference searches are only noted by act and take effect in the next frame that is due to show
 * them, so building a frame changes state. Every moment is passed in by the caller, who also has
 * to call expire for a lone byte to be reported when no more bytes come.
 */
#include "sim/device.h"

#include <cmath>
#include <cstdio>
#include <numbers>

namespace kolmir {

namespace {

// X and Y go round a circle, Z steps up and down: slow enough to read, and every axis shows
// both signs.
constexpr double kCircleRadiusUm = 25000.0;
constexpr double kCirclePeriodS = 16.0;
constexpr double kZStepS = 1.5;
constexpr long long kZStepUm = 500;
constexpr long long kZSteps = 10;
// Ten steps of 500 from here end at +2500, so Z swings evenly about zero.
constexpr long long kZLowestUm = -2500;

} // namespace

std::string formatAxisField(long long micrometres)
{
    const bool negative = micrometres < 0;
    // Negating in unsigned arithmetic keeps the lowest long long valid, where a signed negation
    // would overflow.
    const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(micrometres)
                                                  : static_cast<unsigned long long>(micrometres);
    char text[32];
    // The sign is written apart from the digits because the whole part may be 0: -25 gives
    // "-0.025".
    std::snprintf(text, sizeof text, "%s%llu.%03llu", negative ? "-" : "", magnitude / 1000,
                  magnitude % 1000);
    std::string field(text);
    // A longer text is not cut, so a large enough value widens the field and with it the frame.
    if (field.size() < kSimFieldWidth)
        field.insert(0, kSimFieldWidth - field.size(), ' ');
    return field;
}

const char* commandMeaning(unsigned char byte)
{
    switch (byte) {
    case kSimRestart: return "restart";
    case kSimZeroX: return "zero X";
    case kSimZeroY: return "zero Y";
    case kSimZeroZ: return "zero Z";
    case kSimZeroAll: return "zero all three axes";
    case kSimFindX: return "find X reference point";
    case kSimFindY: return "find Y reference point";
    case kSimFindZ: return "find Z reference point";
    case kSimContinuous: return "continuous reading";
    case kSimStop: return "stop";
    case kSimSingle: return "single reading";
    default: return nullptr;
    }
}

SimDevice::SimDevice(SimClock::time_point powerOn)
    : m_origin(powerOn)
{
}

std::vector<CommandEvent> SimDevice::receive(std::string_view bytes, SimClock::time_point now)
{
    // Expiring first keeps a byte that has waited too long from pairing with one that arrives now.
    std::vector<CommandEvent> events = expire(now);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (m_lone && m_lone->byte == byte) {
            // Both bytes are used up, so three equal bytes in a row give one event and leave the
            // third waiting for a partner.
            m_lone.reset();
            if (commandMeaning(byte) == nullptr) {
                events.push_back({ CommandEvent::Kind::Unknown, byte, now });
            } else {
                act(byte, now);
                events.push_back({ CommandEvent::Kind::Command, byte, now });
            }
            continue;
        }
        if (m_lone)
            events.push_back({ CommandEvent::Kind::Unpaired, m_lone->byte, m_lone->when });
        // The newer byte takes over the wait: after A B B, A is reported as unpaired and B B still
        // forms a pair.
        m_lone = LoneByte { byte, now };
    }
    return events;
}

std::vector<CommandEvent> SimDevice::expire(SimClock::time_point now)
{
    std::vector<CommandEvent> events;
    // A wait of exactly the window counts as expired, so a caller that wakes at pairDeadline finds
    // the byte ready to report.
    if (m_lone && now - m_lone->when >= kCommandPairWindow) {
        events.push_back({ CommandEvent::Kind::Unpaired, m_lone->byte, m_lone->when });
        m_lone.reset();
    }
    return events;
}

std::optional<SimClock::time_point> SimDevice::pairDeadline() const
{
    if (!m_lone)
        return std::nullopt;
    return m_lone->when + kCommandPairWindow;
}

void SimDevice::act(unsigned char byte, SimClock::time_point now)
{
    switch (byte) {
    case kSimZeroX:
    case kSimZeroY:
    case kSimZeroZ:
        // The index relies on the X, Y and Z codes being consecutive, as it does for the searches
        // below.
        m_zeroPending[byte - kSimZeroX] = true;
        break;
    case kSimZeroAll:
        m_zeroPending = { true, true, true };
        break;
    case kSimFindX:
    case kSimFindY:
    case kSimFindZ: {
        auto& done = m_searchDone[byte - kSimFindX];
        // Repeating the command during a search keeps the first finishing time.
        if (!done)
            done = now + kReferenceTravel;
        break;
    }
    case kSimContinuous:
        if (!m_streaming) {
            m_streaming = true;
            ++m_streamStarts;
        }
        break;
    case kSimSingle:
        m_streaming = false;
        m_singleOwed = true;
        break;
    case kSimStop:
        m_streaming = false;
        m_singleOwed = false;
        break;
    case kSimRestart:
        powerOn();
        break;
    default:
        break;
    }
}

// The origin stays as it was, so the simulated motion runs on through a restart. The stream start
// is counted even if streaming was already on, unlike for the continuous command.
void SimDevice::powerOn()
{
    m_offset = {};
    m_zeroPending = {};
    m_searchDone = {};
    m_referenceBits = 0;
    m_streaming = true;
    m_singleOwed = false;
    ++m_streamStarts;
}

std::array<long long, 3> SimDevice::machinePosition(SimClock::time_point now) const
{
    const double t = std::chrono::duration<double>(now - m_origin).count();
    const double angle = 2.0 * std::numbers::pi * t / kCirclePeriodS;
    // The step count runs 0, 1, ..., kZSteps, kZSteps - 1, ..., 1, 0, ... .
    const auto step = static_cast<long long>(std::floor(t / kZStepS)) % (2 * kZSteps);
    // The second half of the cycle is mirrored: at 18 s the step is 12, taken as 20 - 12 = 8,
    // which gives -2500 + 4000 = 1500.
    const long long z = kZLowestUm + kZStepUm * (step <= kZSteps ? step : 2 * kZSteps - step);
    return { std::llround(kCircleRadiusUm * std::cos(angle)), std::llround(kCircleRadiusUm * std::sin(angle)),
             z };
}

std::string SimDevice::frame(SimClock::time_point now)
{
    const std::array<long long, 3> position = machinePosition(now);
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (m_zeroPending[axis]) {
            // Taken before the fields are written, so the axis reads 0.000 in this same frame.
            m_offset[axis] = position[axis];
            m_zeroPending[axis] = false;
        }
        if (m_searchDone[axis] && now >= *m_searchDone[axis]) {
            // X, Y and Z add 1, 2 and 4, so the sum is at most 7 and fits the single status digit.
            // A bit stays set until powerOn clears it.
            m_referenceBits |= 1U << axis;
            m_searchDone[axis].reset();
        }
    }
    m_singleOwed = false;

    std::string text;
    text.reserve(kSimFrameLength);
    text += 'X';
    for (std::size_t axis = 0; axis < 3; ++axis) {
        if (axis > 0)
            text += ' ';
        text += formatAxisField(position[axis] - m_offset[axis]);
    }
    text += static_cast<char>('0' + m_referenceBits);
    text += '\n';
    return text;
}

} // namespace kolmir
