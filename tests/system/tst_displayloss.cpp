// The display goes away under a reading window (a logout where the server
// ends first, a crash), on X and on Wayland: Qt ends the program with status 1,
// and before it does the device is sent its stop command and the port closed,
// and nothing is left behind. On X the real program, driven by clicks the X
// server delivers; on Wayland, where nothing can click from outside, the real
// window in a program of its own (windowondisplay) clicks its own 开始.
#include <QtTest>

#include <QProcess>
#include <QPushButton>

#include "app/form1.h"
#include "tests/support/displayserver.h"
#include "tests/support/locks.h"
#include "tests/support/program.h"
#include "tests/support/simprocess.h"
#include "tests/support/xclick.h"

using namespace kolmir;
using namespace kolmir::test;

Q_DECLARE_METATYPE(kolmir::test::DisplayServer::Kind)

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt's own line when the display's connection is gone.
QString lossLine(DisplayServer::Kind kind)
{
    return kind == DisplayServer::Kind::X ? QStringLiteral("The X11 connection broke")
                                          : QStringLiteral("The Wayland connection broke");
}

// Qt ends the program from inside itself (exit() on X, _exit() on Wayland) with
// every object of the run still alive, so a leak check at that exit, in a
// build with one, would report the whole program: the programs here run without.
QStringList withoutLeakCheck(QStringList variables)
{
    const QString asan = qEnvironmentVariable("ASAN_OPTIONS");
    variables.append(QStringLiteral("ASAN_OPTIONS=") + asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
    return variables;
}

QString howItEnded(QProcess& process, const QString& err)
{
    return QStringLiteral("%1 %2, stderr: %3")
        .arg(process.exitStatus() == QProcess::CrashExit ? QStringLiteral("signal") : QStringLiteral("status"))
        .arg(process.exitCode())
        .arg(err);
}

// Skips the row unless its server runs; with KOLMIR_REQUIRE_TOOLS a missing one fails it.
#define REQUIRE_SERVER(server)                                                                                   \
    do {                                                                                                         \
        if (!(server).missing().isEmpty()) {                                                                     \
            if (qEnvironmentVariableIsSet("KOLMIR_REQUIRE_TOOLS"))                                                \
                QFAIL(qPrintable((server).missing() + QStringLiteral(" is missing")));                           \
            QSKIP(qPrintable((server).missing() + QStringLiteral(" is missing (scripts/install-deps installs it)"))); \
        }                                                                                                        \
        QVERIFY2((server).ok(), qPrintable((server).output()));                                                  \
    } while (false)

} // namespace

class tst_DisplayLoss : public QObject
{
    Q_OBJECT

private slots:
    void programOnXThatGoesAwayStopsTheDeviceAndLeavesNothing();
    void windowOnADisplayThatGoesAwayStopsTheDevice_data();
    void windowOnADisplayThatGoesAwayStopsTheDevice();
    void programNotReadingEndsWithStatusOneAndLeavesNothing_data();
    void programNotReadingEndsWithStatusOneAndLeavesNothing();
};

void tst_DisplayLoss::programOnXThatGoesAwayStopsTheDeviceAndLeavesNothing()
{
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    DisplayServer server(DisplayServer::Kind::X);
    REQUIRE_SERVER(server);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Program program({QStringLiteral("--com1"), sim.device()}, server.platform(), Program::Temp::Own,
                    withoutLeakCheck(server.variables()));
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);

    // 开始, clicked where the window of the same build has it.
    QPoint start;
    {
        Form1 layout(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
        auto* button = layout.findChild<QPushButton*>(QStringLiteral("START"));
        start = button->mapTo(&layout, button->rect().center());
    }
    const QByteArray display = server.variables().first().section(u'=', 1).toLatin1();
    {
        XClicker x(display);
        QVERIFY(x.ok());
        xcb_window_t window = XCB_WINDOW_NONE;
        QTRY_VERIFY_WITH_TIMEOUT((window = x.findWindow(program.pid(), "KOLMIR")) != XCB_WINDOW_NONE, 10000);
        x.click(window, start.x(), start.y());
        QTRY_VERIFY_WITH_TIMEOUT(!locksOf(program.pid()).isEmpty(), 10000);
    }
    QVERIFY(!readAll(log).contains("0x2A stop"));

    server.end();
    QVERIFY(program.process().waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(program.process().readAllStandardError());
    QVERIFY2(program.process().exitStatus() == QProcess::NormalExit && program.process().exitCode() == 1,
             qPrintable(howItEnded(program.process(), err)));
    QVERIFY2(err.contains(lossLine(DisplayServer::Kind::X)), qPrintable(err));
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(locksOf(program.pid()), QStringList());
    QCOMPARE(program.leftovers(), QStringList());
}

void tst_DisplayLoss::windowOnADisplayThatGoesAwayStopsTheDevice_data()
{
    QTest::addColumn<DisplayServer::Kind>("kind");
    QTest::newRow("X") << DisplayServer::Kind::X;
    QTest::newRow("Wayland") << DisplayServer::Kind::Wayland;
}

void tst_DisplayLoss::windowOnADisplayThatGoesAwayStopsTheDevice()
{
    QFETCH(DisplayServer::Kind, kind);
    const QString helper = qEnvironmentVariable("KOLMIR_WINDOW_ON_DISPLAY");
    QVERIFY2(!helper.isEmpty(), "KOLMIR_WINDOW_ON_DISPLAY names the window's program");
    DisplayServer server(kind);
    REQUIRE_SERVER(server);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));

    QProcess window;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), server.platform());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir.path());
    for (const QString& v : withoutLeakCheck(server.variables()))
        env.insert(v.section(u'=', 0, 0), v.section(u'=', 1));
    window.setProcessEnvironment(env);
    window.start(helper, {sim.device()});
    QVERIFY(window.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(window.canReadLine() || window.state() == QProcess::NotRunning, 20000);
    const QByteArray said = window.readLine().trimmed();
    QVERIFY2(said == "reading", said.constData());
    QVERIFY(!locksOf(window.processId()).isEmpty());
    const qint64 pid = window.processId();

    server.end();
    QVERIFY(window.waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(window.readAllStandardError());
    QVERIFY2(window.exitStatus() == QProcess::NormalExit && window.exitCode() == 1,
             qPrintable(howItEnded(window, err)));
    QVERIFY2(err.contains(lossLine(kind)), qPrintable(err));
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(locksOf(pid), QStringList());
}

void tst_DisplayLoss::programNotReadingEndsWithStatusOneAndLeavesNothing_data()
{
    windowOnADisplayThatGoesAwayStopsTheDevice_data();
}

void tst_DisplayLoss::programNotReadingEndsWithStatusOneAndLeavesNothing()
{
    QFETCH(DisplayServer::Kind, kind);
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    DisplayServer server(kind);
    REQUIRE_SERVER(server);
    Program program({QStringLiteral("--com1"), QStringLiteral("/nonexistent/com1")}, server.platform(),
                    Program::Temp::Unusable, withoutLeakCheck(server.variables()));
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);

    server.end();
    QVERIFY(program.process().waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(program.process().readAllStandardError());
    QVERIFY2(program.process().exitStatus() == QProcess::NormalExit && program.process().exitCode() == 1,
             qPrintable(howItEnded(program.process(), err)));
    QVERIFY2(err.contains(lossLine(kind)), qPrintable(err));
    QCOMPARE(program.leftovers(), QStringList());
}

QTEST_MAIN(tst_DisplayLoss)
#include "tst_displayloss.moc"
