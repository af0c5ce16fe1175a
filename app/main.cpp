#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

#include "app/appicon.h"
#include "app/cmdline.h"
#include "app/displayguard.h"
#include "capture/exportwriter.h"
#include "app/form1.h"
#include "link/serialcomm.h"
#include "app/systemend.h"
#include "app/terminal.h"
#include "capture/toolkittranslation.h"

namespace {

void setNames()
{
    QCoreApplication::setApplicationName(QStringLiteral("kolmir"));
    QCoreApplication::setApplicationVersion(QStringLiteral(KOLMIR_VERSION));
}

} // namespace

int main(int argc, char* argv[])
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

    // The program stores nothing between runs. The toolkit's own file dialog
    // keeps its history in the user's settings; those go to a folder that
    // lives only as long as this run.
    QTemporaryDir runSettings;
    if (runSettings.isValid()) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, runSettings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, runSettings.path());
    }

    // Made before the window, which may still write to it while it closes.
    kolmir::PaintLog paintLog;
    kolmir::Form1 window(commandLine.com1Device, commandLine.com2Device);
    QByteArrayList rawArguments;
    for (int i = 0; i < argc; ++i)
        rawArguments.append(QByteArray(argv[i]));
    for (int port : {1, 2}) {
        const QByteArray raw = kolmir::rawOptionValue(rawArguments, "--com" + QByteArray::number(port));
        if (!raw.isEmpty())
            window.comm().setDeviceName(port, raw);
    }
    if (const QString path = qEnvironmentVariable("KOLMIR_PAINT_LOG"); !path.isEmpty()) {
        if (paintLog.open(path))
            window.setPaintLog(&paintLog);
        else
            std::fprintf(stderr, "kolmir: cannot write the paint log %s\n", qPrintable(path));
    }
    // Shutdown, logout and kill close the window as its close button does.
    kolmir::SystemEnd systemEnd(window);
    window.show();
    return app.exec();
}
