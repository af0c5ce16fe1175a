#pragma once

// The simulated readout itself: three moving axes, their zero offsets, the reference searches,
// the command bytes and the frame it sends. No input or output happens here; the caller hands
// in received bytes and the current time and takes frames away.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kolmir {

using SimClock = std::chrono::steady_clock;

// The frame layout and the command bytes are written out here a second time on purpose, from
// the device's description, and shared with nothing of the program: the simulator checks the
// program from outside, so a slip in the program's own copy cannot hide behind the same slip
// here. They are right as they stand; keep them apart.
inline constexpr std::size_t kSimFrameLength = 41;
inline constexpr std::size_t kSimFieldWidth = 12;

enum SimCommand : unsigned char {
    kSimRestart = 0x1E,
    kSimZeroX = 0x1F,
    kSimZeroY = 0x20,
    kSimZeroZ = 0x21,
    kSimZeroAll = 0x23,
    kSimFindX = 0x24,
    kSimFindY = 0x25,
    kSimFindZ = 0x26,
    kSimContinuous = 0x29,
    kSimStop = 0x2A,
    kSimSingle = 0x2C,
};

// The two bytes of one command arrive together; a byte whose twin has not followed within this
// window is given up.
inline constexpr std::chrono::milliseconds kCommandPairWindow { 250 };

// Travel of a reference search until the mark is found.
inline constexpr std::chrono::milliseconds kReferenceTravel { 500 };

// A value in micrometres as the readout writes it: three decimals, right-aligned in 12
// characters, a minus sign only when negative ("   -1234.567").
std::string formatAxisField(long long micrometres);

// What a command byte asks for, or nullptr for a byte the readout does not know.
const char* commandMeaning(unsigned char byte);

// One pair acted on or ignored, or one byte given up; `when` is the time the (first) byte came.
struct CommandEvent {
    enum class Kind { Command, Unknown, Unpaired };
    Kind kind;
    unsigned char byte;
    SimClock::time_point when;
};

class SimDevice {
public:
    explicit SimDevice(SimClock::time_point powerOn);

    // Bytes as they arrive from the line. Returns one event for every pair acted on and every
    // byte given up, in order.
    std::vector<CommandEvent> receive(std::string_view bytes, SimClock::time_point now);

    // Gives up a lone byte whose window has passed.
    std::vector<CommandEvent> expire(SimClock::time_point now);
    std::optional<SimClock::time_point> pairDeadline() const;

    bool streaming() const { return m_streaming; }

    // Counts every time the stream (re)starts, so the sender knows to start its pacing afresh.
    std::uint64_t streamStarts() const { return m_streamStarts; }

    // A single reading asks for one frame, sent once the line is free.
    bool singleOwed() const { return m_singleOwed; }

    // Samples the axes now and writes the frame. Clears the owed single reading; applies the
    // zero commands received since the last frame, so each zeroed axis reads 0.000 in it.
    std::string frame(SimClock::time_point now);

    // The position of each axis on the machine, in micrometres, before any zero offset.
    std::array<long long, 3> machinePosition(SimClock::time_point now) const;

private:
    void act(unsigned char byte, SimClock::time_point now);
    void powerOn();

    struct LoneByte {
        unsigned char byte;
        SimClock::time_point when;
    };

    SimClock::time_point m_origin;
    std::array<long long, 3> m_offset {};
    std::array<bool, 3> m_zeroPending {};
    std::array<std::optional<SimClock::time_point>, 3> m_searchDone;
    unsigned m_referenceBits = 0;
    bool m_streaming = true;
    bool m_singleOwed = false;
    std::uint64_t m_streamStarts = 1;
    std::optional<LoneByte> m_lone;
};

} // namespace kolmir
