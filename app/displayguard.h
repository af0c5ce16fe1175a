#pragma once

#include <QString>

namespace kolmir {

// Stands while the application object is made. When no display can be opened
// (none set, or one that does not answer), Qt gives up with an abort; instead
// this prints one line that says so and ends the program with status 1. What
// the toolkit says meanwhile is held back, and handed on once the application
// stands.
class DisplayGuard {
public:
    explicit DisplayGuard(const QString& program);
    ~DisplayGuard();
    DisplayGuard(const DisplayGuard&) = delete;
    DisplayGuard& operator=(const DisplayGuard&) = delete;
};

// The line for a display that cannot be opened, from the variables that name
// one ("" when unset).
QString noDisplayMessage(const QString& program, const QString& display, const QString& waylandDisplay);

} // namespace kolmir
