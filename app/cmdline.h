#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QString>
#include <QStringList>

#include "link/portlist.h"

namespace kolmir {

// What the command line asks for. Everything but Run is answered on the
// terminal before any window exists, so it works without a display.
struct CommandLine {
    enum class Action { Run, ListPorts, Help, Version, Refused };
    Action action = Action::Run;
    QString com1Device;
    QString com2Device;
    // The help or version text, or why the command line was refused and the form that works.
    QString text;
};

// The arguments without the options the toolkit takes for itself in every Qt program
// (-platform NAME, -display NAME, -style NAME, -reverse and the like, with one dash or two).
QStringList withoutToolkitOptions(const QStringList& arguments);

// arguments[0] is the program's name. A port without its option stands for no device given
// (an empty name): the window finds one for it when it starts.
// Needs a QCoreApplication for the help text's program name.
CommandLine parseCommandLine(const QStringList& arguments);

// The value of the last `option` (e.g. "--com1") in the program's own argument
// bytes, as "--com1 VALUE" or "--com1=VALUE"; empty when absent. A device's name
// is the system's bytes, which need not be text in any encoding, so the port is
// opened by these rather than by the decoded argument.
QByteArray rawOptionValue(const QByteArrayList& arguments, const QByteArray& option);

// One line per port, in the order given, or one line saying there is none.
QStringList portListLines(const QList<PortEntry>& ports);

} // namespace kolmir
