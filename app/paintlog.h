#pragma once

#include <QString>

#include <cstdio>
#include <string_view>

namespace kolmir {

// A record of when the window put what on the screen, for measuring how long a
// frame takes from the line to the display and how soon the window appears.
// Each line: what happened, the monotonic clock and the wall clock in
// microseconds, then what it concerns. Written only when asked for (the
// KOLMIR_PAINT_LOG environment variable names the file); every line reaches
// the file at once, so a run ended by a signal leaves it whole.
class PaintLog {
public:
    PaintLog() = default;
    PaintLog(const PaintLog&) = delete;
    PaintLog& operator=(const PaintLog&) = delete;
    ~PaintLog();

    bool open(const QString& path);
    bool isOpen() const { return m_file != nullptr; }
    void write(std::string_view what, std::string_view detail = {});

private:
    std::FILE* m_file = nullptr;
};

} // namespace kolmir
