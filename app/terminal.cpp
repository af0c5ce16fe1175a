#include "app/terminal.h"

#include <QByteArray>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>

#include <string>
#endif

namespace kolmir {

namespace {

std::FILE* fileOf(TerminalStream stream)
{
    return stream == TerminalStream::Out ? stdout : stderr;
}

#ifdef Q_OS_WIN
// Where a standard handle sends the output: to a file or a pipe the person or
// program that started this one chose; to a device, which may be a console
// (which this process may not be attached to yet) or another (NUL); nowhere.
enum class Sink { Elsewhere, Device, None };

Sink sinkOf(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return Sink::None;
    switch (::GetFileType(handle)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE:
        return Sink::Elsewhere;
    case FILE_TYPE_CHAR:
        return Sink::Device;
    default:
        return Sink::None;
    }
}

void reopenOnConsole(std::FILE* file, DWORD which)
{
    // The system's handle may read as well as write, which it must to be known as a console.
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (console != INVALID_HANDLE_VALUE)
        ::SetStdHandle(which, console);
    // The C stream, for whatever writes to it.
    [[maybe_unused]] std::FILE* reopened = std::freopen("CONOUT$", "w", file);
}

// The console a standard handle writes to, or none when it goes elsewhere.
HANDLE consoleOf(TerminalStream stream)
{
    const HANDLE handle = ::GetStdHandle(stream == TerminalStream::Out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}
#endif

} // namespace

void useStartingConsole()
{
#ifdef Q_OS_WIN
    const Sink out = sinkOf(STD_OUTPUT_HANDLE);
    const Sink err = sinkOf(STD_ERROR_HANDLE);
    if (out == Sink::Elsewhere && err == Sink::Elsewhere)
        return;
    // Only a console of the starting process: a console of the program's own would open a
    // window of its own and vanish with the program. A console handle handed down is
    // written to as a console once the process is attached to it.
    // Attaching may set every standard handle to the console: those given stay as given.
    const HANDLE givenOut = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE givenErr = ::GetStdHandle(STD_ERROR_HANDLE);
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (out == Sink::None)
        reopenOnConsole(stdout, STD_OUTPUT_HANDLE);
    else
        ::SetStdHandle(STD_OUTPUT_HANDLE, givenOut);
    if (err == Sink::None)
        reopenOnConsole(stderr, STD_ERROR_HANDLE);
    else
        ::SetStdHandle(STD_ERROR_HANDLE, givenErr);
#endif
}

void printToTerminal(TerminalStream stream, const QString& text)
{
    std::FILE* file = fileOf(stream);
#ifdef Q_OS_WIN
    // A console shows bytes in its code page, which is seldom UTF-8; its own characters
    // are those of the text.
    if (const HANDLE console = consoleOf(stream)) {
        std::fflush(file);
        const std::wstring wide = text.toStdWString();
        const wchar_t* next = wide.data();
        std::size_t left = wide.size();
        while (left > 0) {
            DWORD written = 0;
            const auto chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
            if (!::WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0)
                return;
            next += written;
            left -= written;
        }
        return;
    }
#endif
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), file);
    std::fflush(file);
}

} // namespace kolmir
