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
// A standard handle the process was given: a file, a pipe or a console.
bool given(DWORD which)
{
    const HANDLE handle = ::GetStdHandle(which);
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

void reopenOnConsole(std::FILE* file, DWORD which)
{
    if (std::freopen("CONOUT$", "w", file) == nullptr)
        return;
    // The system's handle follows the C stream, for whatever asks for it.
    const intptr_t handle = ::_get_osfhandle(::_fileno(file));
    if (handle != -1)
        ::SetStdHandle(which, reinterpret_cast<HANDLE>(handle));
}

// The console behind a C stream, or none when it goes to a file or a pipe.
HANDLE consoleOf(std::FILE* file)
{
    const int descriptor = ::_fileno(file);
    if (descriptor < 0)
        return nullptr;
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode))
        return nullptr;
    return handle;
}
#endif

} // namespace

void useStartingConsole()
{
#ifdef Q_OS_WIN
    const bool out = given(STD_OUTPUT_HANDLE);
    const bool err = given(STD_ERROR_HANDLE);
    if (out && err)
        return;
    // Only a console of the starting process: a console of the program's own would open a
    // window of its own and vanish with the program.
    if (!::AttachConsole(ATTACH_PARENT_PROCESS))
        return;
    if (!out)
        reopenOnConsole(stdout, STD_OUTPUT_HANDLE);
    if (!err)
        reopenOnConsole(stderr, STD_ERROR_HANDLE);
#endif
}

void printToTerminal(TerminalStream stream, const QString& text)
{
    std::FILE* file = fileOf(stream);
#ifdef Q_OS_WIN
    // A console shows bytes in its code page, which is seldom UTF-8; its own characters
    // are those of the text.
    if (const HANDLE console = consoleOf(file)) {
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
