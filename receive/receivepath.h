#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "reading/display.h"
#include "reading/frame.h"

namespace kolmir {

// The resolution factors of the three axes, as resolutionFactor gives them.
struct Factors {
    double x = 1.0, y = 1.0, z = 1.0;
};

struct ReceiveCounts {
    long long accepted = 0;
    long long unchecked = 0;
    long long discarded = 0;
};

// Everything the window shows of the newest reading. Each part carries a serial
// number that moves on whenever the part changes, so that a view redraws only
// what did.
struct ReceiveState {
    // The last read exactly as it came, whatever it was.
    std::string raw;
    std::uint64_t rawSerial = 0;

    // Aligned values after an accepted frame while running; the raw fields
    // after an unchecked frame or while not running; empty before any frame.
    std::string xdata, ydata, zdata;
    std::uint64_t dataSerial = 0;

    std::string refstat;
    ReferenceLamps lamps;
    std::uint64_t lampsSerial = 0;

    // The captions of the three value labels, set by each accepted frame
    // while running.
    std::string valx = "0.000", valy = "0.000", valz = "0.000";
    std::uint64_t labelsSerial = 0;

    // Newest line first, CR LF line ends, at most kHistoryLimit bytes.
    std::string history;
    // Lines put on top since the start.
    std::uint64_t historyLines = 0;

    ReceiveCounts counts;
    // Every byte taken from the line, reads and dropped bytes alike.
    std::uint64_t bytesTaken = 0;
};

// The receive path of the window, without the window: it takes the reads of
// the serial line, keeps the stream in step and turns every frame into the
// state the window shows.
//
// A read is kReadLength bytes. A read that does not end with a line feed is
// out of step: it is shown raw, counted as discarded and changes nothing else,
// and the bytes up to and including the next line feed are dropped so that the
// following read starts on a frame. A frame holding a byte the device never
// sends there is damaged in the line and is treated the same, so that nothing
// it carries is ever shown, kept or captured: a byte before the line feed that
// is not printable ASCII (a parity error arrives as a NUL), separators
// included; in an accepted frame, a first byte other than its "X", a field
// that is not as the device writes it (isDeviceField) or a status that is not
// a digit; in an unchecked frame, a field holding a byte that no number has
// (isNumberField).
class ReceivePath {
public:
    static constexpr std::size_t kReadLength = kFrameLength;

    ReceivePath();

    // Takes every whole read from the bytes waiting on the line (oldest first)
    // and returns how many bytes it used. What it leaves is less than one read
    // and stays on the line for the next turn; while out of step and without a
    // line feed in sight, everything waiting is used up.
    std::size_t take(std::string_view waiting, const Factors& factors, bool running);

    const ReceiveState& state() const { return m_state; }
    bool outOfStep() const { return m_resync; }

    // Frame counts start afresh with every start of the link.
    void resetCounts() { m_state.counts = {}; }

    // What became of one read: discarded (out of step, damaged or no frame),
    // unchecked or accepted.
    enum class Outcome { Discarded, Unchecked, Accepted };
    // Called after every read with the read and the state it left; for
    // whoever checks the stream read by read (the fault tests).
    using Observer = std::function<void(std::string_view read, Outcome outcome, const ReceiveState& state)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    std::size_t takeReads(std::string_view waiting, const Factors& factors, bool running);
    Outcome takeRead(std::string_view read, const Factors& factors, bool running);

    ReceiveState m_state;
    bool m_resync = false;
    std::string m_line;
    Observer m_observer;
};

// True when a cut axis field holds only what a written number has: spaces,
// digits, signs and points.
bool isNumberField(std::string_view field);

// True when an axis field is as the device writes it: 12 bytes, spaces, then
// an optional sign, then one or more digits, the point in the 9th place and
// three digits after it, and nothing else.
bool isDeviceField(std::string_view field);

} // namespace kolmir
