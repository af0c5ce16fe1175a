#pragma once

#include <QString>

namespace kolmir {

enum class TerminalStream { Out, Err };

// The console the program was started from, for the answers to its command line (help,
// version, port list, refusal). On Windows the program is a window program, which a console
// neither waits for nor hands its own output to: the output that is not sent to a file or a
// pipe then goes to the console of the process that started it, when it has one. Elsewhere,
// and when that process has no console, nothing changes.
void useStartingConsole();

// Writes `text` to the standard output or error: on a Windows console as its own characters,
// whatever the console's code page; anywhere else (files, pipes, Unix terminals) as UTF-8.
void printToTerminal(TerminalStream stream, const QString& text);

} // namespace kolmir
