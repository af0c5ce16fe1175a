#pragma once

#include <QString>

namespace kolmir {

// An error number as the system gave it: errno on Unix, GetLastError() on Windows. Both kinds
// are known everywhere, so that what a number means can be looked up on any system.
struct SystemError {
    enum class Kind { Posix, Windows };
    Kind kind = Kind::Posix;
    long code = 0;

    static SystemError posix(int code) { return {Kind::Posix, code}; }
    static SystemError windows(unsigned long code) { return {Kind::Windows, long(code)}; }

    friend bool operator==(const SystemError&, const SystemError&) = default;
};

// The calling thread's last error number on this system. Read it right after the call that
// failed: later calls may change it.
SystemError lastSystemError();

// What a failure is about. A few numbers mean something more precise for a port than for a
// file: on Windows a port that is denied is held by another program.
enum class ErrorSubject { File, Port };

// The error in Chinese, for the window's messages; a number without a text of its own is given
// as the number.
QString systemErrorReason(SystemError error, ErrorSubject subject = ErrorSubject::File);

} // namespace kolmir
