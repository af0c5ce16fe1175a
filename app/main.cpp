#include <QApplication>
#include <QCommandLineParser>
#include <QSettings>
#include <QTemporaryDir>

#include "exportwriter.h"
#include "form1.h"
#include "serialcomm.h"

int main(int argc, char* argv[])
{
    kolmir::ignoreFileSizeSignal();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("kolmir"));
    QApplication::setApplicationVersion(QStringLiteral(KOLMIR_VERSION));

    // The port options name the devices behind COM1 and COM2: USB adapters and
    // virtual ports have names of their own, and no port list shows a pseudo-terminal.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("KOLMIR: readout for three-axis digital measuring scales."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption com1({QStringLiteral("com1")},
                                  QStringLiteral("Serial device behind COM1 (default %1).")
                                      .arg(kolmir::SerialComm::defaultDevicePath(1)),
                                  QStringLiteral("DEVICE"), kolmir::SerialComm::defaultDevicePath(1));
    const QCommandLineOption com2({QStringLiteral("com2")},
                                  QStringLiteral("Serial device behind COM2 (default %1).")
                                      .arg(kolmir::SerialComm::defaultDevicePath(2)),
                                  QStringLiteral("DEVICE"), kolmir::SerialComm::defaultDevicePath(2));
    parser.addOption(com1);
    parser.addOption(com2);
    parser.process(app);

    // The program stores nothing between runs. The toolkit's own file dialog
    // keeps its history in the user's settings; those go to a folder that
    // lives only as long as this run.
    QTemporaryDir runSettings;
    if (runSettings.isValid()) {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, runSettings.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, runSettings.path());
    }

    kolmir::Form1 window(parser.value(com1), parser.value(com2));
    window.show();
    return app.exec();
}
