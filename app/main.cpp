#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "app/appicon.h"
#include "app/beforeshow.h"
#include "app/cmdline.h"
#include "app/displayguard.h"
#include "capture/exportwriter.h"
#include "app/form1.h"
#include "link/serialcomm.h"
#include "app/storenothing.h"
#include "app/systemend.h"
#include "app/terminal.h"
#include "capture/toolkittranslation.h"

namespace {

void setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("kolmir"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOLMIR_VERSION));
}

// The program's run from its command line to the end of its window; the exit
// status: 0 closed, 1 no display or the display went away, 2 a refused command line.
int run(int argc, char* argv[])
{
    // A file-size limit makes a failed write an error the export reports, not
    // a signal that ends the program with the captures unsaved.
    kolmir::ignoreFileSizeSignal();

    // The command line is answered before the toolkit looks for a display: help, the port
    // list and a refusal work in any terminal, and a refused line opens no window.
    kolmir::CommandLine commandLine;
    {
        QCoreApplication terminal(argc, argv);
        setNames();
        kolmir::storeNothing();
        commandLine = kolmir::parseCommandLine(QCoreApplication::arguments());
        using kolmir::TerminalStream;
        if (commandLine.action != kolmir::CommandLine::Action::Run)
            kolmir::useStartingConsole();
        switch (commandLine.action) {
        case kolmir::CommandLine::Action::Run:
            break;
        case kolmir::CommandLine::Action::Help:
        case kolmir::CommandLine::Action::Version:
            kolmir::printToTerminal(TerminalStream::Out, commandLine.text);
            return 0;
        case kolmir::CommandLine::Action::ListPorts:
            for (const QString& line : kolmir::portListLines(kolmir::systemPorts()))
                kolmir::printToTerminal(TerminalStream::Out, line + u'\n');
            return 0;
        case kolmir::CommandLine::Action::Refused:
            kolmir::printToTerminal(TerminalStream::Err, commandLine.text + u'\n');
            return 2;
        }
    }

    // Without a display the toolkit would abort; the guard says so in one line instead.
    auto displayGuard = std::make_unique<kolmir::DisplayGuard>(QStringLiteral("kolmir"));
    QApplication app(argc, argv);
    displayGuard.reset();
    setNames();
    // Qt's own texts (the save dialog's) in the window's language; the window's
    // icon, and its desktop entry for the window systems that take the icon from there.
    kolmir::installToolkitTranslation(app, kolmir::windowLanguage());
    QApplication::setWindowIcon(kolmir::installedIcon(QCoreApplication::applicationDirPath()));
    QGuiApplication::setDesktopFileName(QStringLiteral(KOLMIR_APP_ID));

    kolmir::Form1 window(commandLine.com1Device, commandLine.com2Device);
    QByteArrayList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QByteArray(argv[i]));
    for (int port : {1, 2}) {
        const QByteArray raw = kolmir::rawOptionValue(rawArguments, "--com" + QByteArray::number(port));
        if (!raw.isEmpty())
            window.comm().setDeviceName(port, raw);
    }
    kolmir::beforeShow(window);
    // Shutdown, logout, kill, Ctrl+C and Ctrl+\ close the window as its close button does.
    kolmir::SystemEnd systemEnd(window);
    // A display that goes away ends the program from inside the toolkit; the
    // close that cannot run then is done without the event loop.
    kolmir::DisplayLoss displayLoss([&window] { kolmir::stopLinkAtOnce(window.comm()); });
    window.show();
    return app.exec();
}

} // namespace

int main(int argc, char* argv[])
{
    // Before anything else: a request to end that comes while the window is
    // still being built waits for it.
    kolmir::SystemEnd::catchSignals();
    const int status = run(argc, argv);
    // Asked to end by a signal: everything is cleaned up by now, and the
    // program ends by that signal, as whoever sent it expects.
    if (const int signalNumber = kolmir::SystemEnd::requestedSignal())
        kolmir::SystemEnd::endBySignal(signalNumber);
    return status;
}
