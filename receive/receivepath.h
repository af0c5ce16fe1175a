#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "reading/display.h"
#include "reading/frame.h"

namespace kolmir {

// The resolution factors of the three axes, as resolutionFactor gives them.
struct Factors {
    double x = 1.0, y = 1.0, z = 1.0;
};

// A moment on the caller's monotonic clock (any origin). The receive path
// reads no clock of its own: every time it keeps is one it was handed.
using ReceiveTime = std::chrono::nanoseconds;

struct ReceiveCounts {
    long long accepted = 0;
    long long unchecked = 0;
    // Reads shown and refused: out of step, damaged in the line, or no frame.
    long long discarded = 0;
    // Opens that met the device partway through a frame. The tail of that
    // frame, before the first frame start, is passed over unshown; it is what
    // joining a running stream brings, not damage, so it is not discarded.
    long long joined = 0;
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
    // Every byte taken from the line, reads and bytes passed over alike.
    std::uint64_t bytesTaken = 0;

    // On the caller's clock: the last open of the stream, the last turn that
    // took bytes from the line, the last accepted frame. Unset until then.
    std::optional<ReceiveTime> openedAt, bytesAt, acceptedAt;
};

// What the line brought lately, for the status line to tell.
enum class LineActivity {
    // A frame was accepted within the span, or the stream opened less than a
    // span ago: nothing to tell.
    Frames,
    // Bytes came within the span, but for a whole span no frame was accepted:
    // whatever arrives is damaged (or unchecked). Not the same as silence.
    Damaged,
    // Nothing came within the span, and no frame was accepted in it.
    Silent,
};

// What the line did in the `span` before `now` (times on the caller's clock).
LineActivity lineActivity(const ReceiveState& state, ReceiveTime now, ReceiveTime span);

// A stretch of bytes the receive path took from the line, told to an observer
// in line order.
struct Taken {
    enum class Kind {
        // One read of kReadLength bytes, judged by `verdict`. A read out of
        // step uses only its first byte: the rest is looked at again.
        Read,
        // After an open, the bytes before the first frame start: the tail of a
        // frame the device was already sending. Told once per open, even when
        // empty, so the stretches of separate opens can be told apart.
        Joined,
        // After a read out of step, the bytes before the next "X".
        PassedOver,
    };
    Kind kind = Kind::Read;
    std::string_view bytes;
    // Where `bytes` begin, counted as ReceiveState::bytesTaken counts.
    std::uint64_t at = 0;
    Verdict verdict = Verdict::Discarded;
};

// The receive path of the window, without the window: it takes the reads of
// the serial line, keeps the stream in step and turns every frame into the
// state the window shows.
//
// A read is kReadLength bytes. A read that does not end with a line feed is
// out of step: it is shown raw, counted as discarded and changes nothing else.
// The stream gets back in step at the next "X" after the read's first byte, so
// that a damaged frame costs only itself: the frame after it, whose start the
// damaged read usually holds already, is read whole, even when the damage took
// the line feed between them. A frame holding a byte the device
// never sends there is damaged in the line and is treated the same, so that
// nothing it carries is ever shown, kept or captured: a byte before the line
// feed that is not printable ASCII (a parity error arrives as a NUL),
// separators included; in an accepted frame, a first byte other than its "X",
// a field that is not as the device writes it (isDeviceField) or a status that
// is not a digit; in an unchecked frame, a field holding a byte that no number
// has (isNumberField).
//
// After an open (streamOpened) the first bytes are nearly always the tail of a
// frame the device was already sending: the bytes before the first "X" within
// a read's length are passed over unshown and counted as joined.
class ReceivePath {
public:
    static constexpr std::size_t kReadLength = kFrameLength;

    ReceivePath();

    // Takes every whole read from the bytes waiting on the line (oldest first)
    // and returns how many bytes it used; `now` is when they were found
    // waiting. What it leaves is less than one read and stays on the line for
    // the next turn; while out of step and without a frame start in sight,
    // everything waiting is used up.
    std::size_t take(std::string_view waiting, const Factors& factors, bool running, ReceiveTime now);

    // The port was opened (or reopened) at `now`: whatever was kept of the
    // stream before is gone, and the next bytes join a running stream.
    void streamOpened(ReceiveTime now);

    const ReceiveState& state() const { return m_state; }
    bool outOfStep() const { return m_step == Step::Resync; }

    // Frame counts start afresh with every start of the link.
    void resetCounts() { m_state.counts = {}; }

    // Called for every stretch taken, with the state it left; for whoever
    // checks the stream byte by byte (the fault tests).
    using Observer = std::function<void(const Taken& taken, const ReceiveState& state)>;
    void setObserver(Observer observer) { m_observer = std::move(observer); }

private:
    enum class Step { InStep, Joining, Resync };

    std::size_t takeReads(std::string_view waiting, const Factors& factors, bool running, ReceiveTime now);
    Verdict takeRead(std::string_view read, const Factors& factors, bool running, ReceiveTime now);
    void tell(Taken::Kind kind, std::string_view bytes, std::uint64_t at, Verdict verdict = Verdict::Discarded);

    ReceiveState m_state;
    Step m_step = Step::InStep;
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
