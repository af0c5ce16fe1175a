#pragma once

// The two records a run can keep: the commands the device received and the frames it made.
// The line formats are pure functions; the writers only put lines into files.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/device.h"
#include "sim/faults.h"

namespace kolmir {

using WallClock = std::chrono::system_clock;

// The wall-clock time of a steady-clock instant, from one reading of both clocks.
WallClock::time_point wallTimeOf(SimClock::time_point when, SimClock::time_point steadyNow,
                                 WallClock::time_point wallNow);

// One line of the command log, without its line feed: the local date and time the (first) byte
// came, to the millisecond, the seconds since the simulator started, the byte in hex and what
// was done with it, e.g. "2026-12-22T05:30:01.250 +3.125 0x2A stop".
std::string commandLogLine(const CommandEvent& event, SimClock::time_point start,
                           WallClock::time_point wallWhen);

// One frame the device made and what became of it.
struct FrameRecord {
    std::uint64_t number = 0;  // from 1, in the order the device made them
    bool sent = true;          // false: the line had no room for it
    unsigned damage = 0;       // FrameDamage bits; none for a lost frame
    std::string frame;         // as the device made it, line feed included
    std::string line;          // the bytes that went on the line; empty for a lost frame
    // When its last byte was handed to the line; none for a lost frame.
    std::optional<SimClock::time_point> onLine;
};

// One line of the frames log, with its line feed: number, "sent" or "lost", the damage, the
// frame without its line feed, the line's bytes in hex when damaged or "-", and when its last
// byte went on the line in microseconds of the monotonic clock or "-", separated by tabs.
std::string framesLogLine(const FrameRecord& record);

// A log file, written through a large buffer so that even a flood of frames does not hold up
// the device; flushed whenever asked and on close.
class LogFile {
public:
    // `what` names the file in messages, e.g. "the log".
    explicit LogFile(std::string what)
        : m_what(std::move(what))
    {
    }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;
    ~LogFile();

    bool open(const std::string& path, std::string& error);
    bool isOpen() const { return m_file != nullptr; }
    void write(const std::string& text);
    void flush();
    // Closes the file; false (with the reason) when anything written was not stored.
    bool close(std::string& error);

private:
    std::string m_what;
    std::string m_path;
    std::FILE* m_file = nullptr;
    std::vector<char> m_buffer;
    int m_writeError = 0;
};

} // namespace kolmir
