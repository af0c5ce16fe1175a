// The program asked to end from outside its window: SIGTERM at shutdown or
// from kill, SIGHUP when the session goes away, SIGINT and SIGQUIT from the
// terminal (Ctrl+C, Ctrl+\). Each is taken as a close of the window: first the
// real window on the simulated readout in this process, then the program
// itself, which then ends by that signal and leaves nothing behind.
#include <QtTest>

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "app/form1.h"
#include "app/systemend.h"
#include "tests/support/locks.h"
#include "tests/support/program.h"
#include "tests/support/simprocess.h"

#ifdef KOLMIR_TEST_XCB
#include <QGuiApplication>

#include "tests/support/xclick.h"
#endif

using namespace kolmir;
using namespace kolmir::test;

namespace {

// A dialog that should have gone is given this long before the test closes it itself.
constexpr int kDialogGraceMs = 10000;

// Every signal that asks the program to end.
void addSignalRows()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
    QTest::newRow("SIGINT") << int(SIGINT);
    QTest::newRow("SIGQUIT") << int(SIGQUIT);
}

void click(Form1& form, const char* name)
{
    QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 ownPid()
{
    return QCoreApplication::applicationPid();
}

// The run's folders that an earlier version made in the temporary folder, and
// at the root when TMPDIR named none.
QStringList privateFoldersAtTheRoot()
{
    return QDir(QStringLiteral("/")).entryList({QStringLiteral("kolmir-*")}, QDir::AllEntries | QDir::Hidden);
}

// Ended by that signal, as its default action ends a program: a shell shows 128 + n.
bool endedBy(QProcess& process, int signalNumber)
{
    return process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::CrashExit
        && process.exitCode() == signalNumber;
}

QString howItEnded(QProcess& process)
{
    return QStringLiteral("%1 %2, stderr: %3")
        .arg(process.exitStatus() == QProcess::CrashExit ? QStringLiteral("signal") : QStringLiteral("status"))
        .arg(process.exitCode())
        .arg(QString::fromLocal8Bit(process.readAllStandardError()));
}

} // namespace

class tst_SystemEnd : public QObject
{
    Q_OBJECT

private slots:
    void signalClosesTheWindowAsItsCloseButtonDoes_data();
    void signalClosesTheWindowAsItsCloseButtonDoes();
    void requestMadeBeforeTheWindowIsWatchedWaitsForIt();
    void signalCancelsAnOpenSaveDialogFirst();
    void programEndsByTheSignalAndLeavesNothing_data();
    void programEndsByTheSignalAndLeavesNothing();
    void signalRightAfterStartEndsTheProgramAndLeavesNothing_data();
    void signalRightAfterStartEndsTheProgramAndLeavesNothing();
    void signalIgnoredAtStartStaysIgnored();
    void programReadingOnXStopsTheDeviceAndLeavesNothing_data();
    void programReadingOnXStopsTheDeviceAndLeavesNothing();
    void programOnXSavesThroughItsDialogAndStoresNothingElse();
    void lockLeftByAKilledProgramDoesNotBlockTheNextStart();
};

void tst_SystemEnd::signalClosesTheWindowAsItsCloseButtonDoes_data()
{
    addSignalRows();
}

void tst_SystemEnd::signalClosesTheWindowAsItsCloseButtonDoes()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    SystemEnd end(form);
    QVERIFY(end.watching());
    QSignalSpy requests(&end, &SystemEnd::endRequested);
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 3, 10000);
    QVERIFY(!locksOf(ownPid()).isEmpty());

    // The handler only notes the request; the window closes from the event loop.
    QCOMPARE(::kill(::getpid(), signalNumber), 0);
    QVERIFY(form.isVisible());
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.first().first().toInt(), signalNumber);
    QCOMPARE(SystemEnd::requestedSignal(), signalNumber);

    // What a close does: the stop command went out, then the port was closed.
    QVERIFY(!form.running());
    QVERIFY(!form.comm().PortOpen());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(locksOf(ownPid()), QStringList());
}

void tst_SystemEnd::requestMadeBeforeTheWindowIsWatchedWaitsForIt()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));

    // As when the program is asked to end while its window is being built:
    // the request is noted, and nothing watches it yet.
    SystemEnd::catchSignals();
    QCOMPARE(::kill(::getpid(), SIGTERM), 0);
    QCoreApplication::processEvents();
    QVERIFY(form.isVisible());

    SystemEnd end(form);
    QTRY_VERIFY(!form.isVisible());
    QVERIFY(!form.running());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
}

void tst_SystemEnd::signalCancelsAnOpenSaveDialogFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    SystemEnd end(form);
    form.show();
    click(form, "START");
    QVERIFY(form.running());
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 3, 10000);
    click(form, "Cmdget");

    // The request comes while the save dialog waits for a name; a dialog left
    // open would keep the program running with its window gone. One that is
    // still open after a while is closed here, so the test ends and says so.
    bool dialogWasOpen = false;
    bool leftOpen = false;
    QObject context;
    QTimer::singleShot(0, &context, [&] {
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()), 10000);
        dialogWasOpen = true;
        ::kill(::getpid(), SIGTERM);
        QTimer::singleShot(kDialogGraceMs, &context, [&] {
            if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                leftOpen = true;
                dialog->reject();
            }
        });
    });
    click(form, "SAVE");
    QVERIFY(dialogWasOpen);
    QVERIFY2(!leftOpen, "the save dialog was still open 10 s after SIGTERM: the request did not cancel it");
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!form.running());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    // Cancelled: nothing was written.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.txt")}), QStringList());
}

void tst_SystemEnd::programEndsByTheSignalAndLeavesNothing_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<bool>("unusableTemp");
    for (const auto& [name, number] : {std::pair{"SIGTERM", SIGTERM}, std::pair{"SIGHUP", SIGHUP},
                                       std::pair{"SIGINT", SIGINT}, std::pair{"SIGQUIT", SIGQUIT}}) {
        QTest::addRow("%s", name) << int(number) << false;
        QTest::addRow("%s, TMPDIR unusable", name) << int(number) << true;
    }
}

void tst_SystemEnd::programEndsByTheSignalAndLeavesNothing()
{
    QFETCH(int, signalNumber);
    QFETCH(bool, unusableTemp);
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    Simulator sim;
    QVERIFY(sim.start({}));
    Program program({QStringLiteral("--com1"), sim.device()}, QStringLiteral("offscreen"),
                    unusableTemp ? Program::Temp::Unusable : Program::Temp::Own);
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);

    QCOMPARE(::kill(pid_t(program.pid()), signalNumber), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QVERIFY2(endedBy(program.process(), signalNumber), qPrintable(howItEnded(program.process())));
    QCOMPARE(program.leftovers(), QStringList());
    QCOMPARE(privateFoldersAtTheRoot(), QStringList());
}

void tst_SystemEnd::signalRightAfterStartEndsTheProgramAndLeavesNothing_data()
{
    // Where the signal lands in the program's start varies with the machine;
    // a few moments within the first 50 ms.
    QTest::addColumn<int>("afterMs");
    for (int ms : {0, 5, 15, 30, 50})
        QTest::addRow("%d ms", ms) << ms;
}

void tst_SystemEnd::signalRightAfterStartEndsTheProgramAndLeavesNothing()
{
    QFETCH(int, afterMs);
    Program program({QStringLiteral("--com1"), QStringLiteral("/nonexistent/com1")}, QStringLiteral("offscreen"));
    QVERIFY(program.ok());
    QThread::msleep(ulong(afterMs));
    QCOMPARE(::kill(pid_t(program.pid()), SIGTERM), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QVERIFY2(endedBy(program.process(), SIGTERM), qPrintable(howItEnded(program.process())));
    QCOMPARE(program.leftovers(), QStringList());
}

void tst_SystemEnd::signalIgnoredAtStartStaysIgnored()
{
    // nohup starts a program with SIGHUP ignored, a shell's background job
    // with SIGINT and SIGQUIT ignored: it must not end by those.
    Program program({QStringLiteral("--com1"), QStringLiteral("/nonexistent/com1")}, QStringLiteral("offscreen"),
                    Program::Temp::Own, {}, [] { ::signal(SIGHUP, SIG_IGN); });
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);

    QCOMPARE(::kill(pid_t(program.pid()), SIGHUP), 0);
    // Still running once the event loop has had every chance to take it.
    QVERIFY(!program.process().waitForFinished(1000));
    QCOMPARE(::kill(pid_t(program.pid()), SIGTERM), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QVERIFY2(endedBy(program.process(), SIGTERM), qPrintable(howItEnded(program.process())));
}

void tst_SystemEnd::programReadingOnXStopsTheDeviceAndLeavesNothing_data()
{
    addSignalRows();
}

void tst_SystemEnd::programReadingOnXStopsTheDeviceAndLeavesNothing()
{
#ifndef KOLMIR_TEST_XCB
    QSKIP("built without X");
#else
    QFETCH(int, signalNumber);
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run through tst_on_x.sh");
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Program program({QStringLiteral("--com1"), sim.device()}, QStringLiteral("xcb"));
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);

    // 开始, clicked where the window of the same build has it.
    QPoint start;
    {
        Form1 layout(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
        auto* button = layout.findChild<QPushButton*>(QStringLiteral("START"));
        start = button->mapTo(&layout, button->rect().center());
    }
    XClicker x;
    QVERIFY(x.ok());
    xcb_window_t window = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.findWindow(program.pid(), "KOLMIR")) != XCB_WINDOW_NONE, 10000);
    x.click(window, start.x(), start.y());
    // Reading: the port is open and locked.
    QTRY_VERIFY_WITH_TIMEOUT(!locksOf(program.pid()).isEmpty(), 10000);

    QCOMPARE(::kill(pid_t(program.pid()), signalNumber), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QVERIFY2(endedBy(program.process(), signalNumber), qPrintable(howItEnded(program.process())));
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(locksOf(program.pid()), QStringList());
    QCOMPARE(program.leftovers(), QStringList());
#endif
}

void tst_SystemEnd::programOnXSavesThroughItsDialogAndStoresNothingElse()
{
#ifndef KOLMIR_TEST_XCB
    QSKIP("built without X");
#else
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run through tst_on_x.sh");
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    Simulator sim;
    QVERIFY(sim.start({}));
    // A home that starts empty and a TMPDIR that names nothing.
    Program program({QStringLiteral("--com1"), sim.device()}, QStringLiteral("xcb"), Program::Temp::Unusable);
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);
    const QString exportPath = program.folder() + QStringLiteral("/readings.txt");

    // Where the window of the same build has its buttons.
    QHash<QByteArray, QPoint> at;
    {
        Form1 layout(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
        for (const char* name : {"START", "Cmdget", "SAVE"}) {
            auto* button = layout.findChild<QPushButton*>(QString::fromLatin1(name));
            at.insert(name, button->mapTo(&layout, button->rect().center()));
        }
    }
    XClicker x;
    QVERIFY(x.ok());
    xcb_window_t window = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.findWindow(program.pid(), "KOLMIR")) != XCB_WINDOW_NONE, 10000);
    x.click(window, at["START"].x(), at["START"].y());
    QTRY_VERIFY_WITH_TIMEOUT(!locksOf(program.pid()).isEmpty(), 10000);
    // A reading is shown: a capture now has one to take.
    QTRY_VERIFY_WITH_TIMEOUT(program.paintLog().contains("\npaint "), 10000);
    x.click(window, at["Cmdget"].x(), at["Cmdget"].y());
    x.click(window, at["SAVE"].x(), at["SAVE"].y());

    // The save dialog, once it has the keyboard (its name field holds the
    // focus within it): the whole path typed, and Return.
    xcb_window_t dialog = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((dialog = x.findWindow(program.pid(), QStringLiteral("另存为").toUtf8())) != XCB_WINDOW_NONE,
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(x.focus(), dialog, 10000);
    QVERIFY(x.type(dialog, QFile::encodeName(exportPath)));
    QVERIFY(x.pressReturn(dialog));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(exportPath).size() > 0, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(x.findWindow(program.pid(), QStringLiteral("另存为").toUtf8()) == XCB_WINDOW_NONE, 10000);

    QCOMPARE(::kill(pid_t(program.pid()), SIGTERM), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QVERIFY2(endedBy(program.process(), SIGTERM), qPrintable(howItEnded(program.process())));
    // One captured line, and nothing stored anywhere else the test can see.
    const QByteArray saved = readAll(exportPath);
    QVERIFY2(saved.startsWith("X  ") && saved.endsWith("\r\n") && saved.count('\n') == 1, saved.constData());
    QCOMPARE(program.leftovers(), QStringList());
    QCOMPARE(privateFoldersAtTheRoot(), QStringList());
#endif
}

void tst_SystemEnd::lockLeftByAKilledProgramDoesNotBlockTheNextStart()
{
#ifndef KOLMIR_TEST_XCB
    QSKIP("built without X");
#else
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run through tst_on_x.sh");
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    Simulator sim;
    QVERIFY(sim.start({}));
    QPoint start;
    {
        Form1 layout(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
        auto* button = layout.findChild<QPushButton*>(QStringLiteral("START"));
        start = button->mapTo(&layout, button->rect().center());
    }
    XClicker x;
    QVERIFY(x.ok());
    const auto startReading = [&](Program& program) {
        QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);
        xcb_window_t window = XCB_WINDOW_NONE;
        QTRY_VERIFY_WITH_TIMEOUT((window = x.findWindow(program.pid(), "KOLMIR")) != XCB_WINDOW_NONE, 10000);
        x.click(window, start.x(), start.y());
        QTRY_VERIFY_WITH_TIMEOUT(!locksOf(program.pid()).isEmpty(), 10000);
    };

    // kill -9: nothing of the program runs, its lock stays behind.
    Program killed({QStringLiteral("--com1"), sim.device()}, QStringLiteral("xcb"));
    QVERIFY(killed.ok());
    startReading(killed);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(::kill(pid_t(killed.pid()), SIGKILL), 0);
    QVERIFY(killed.process().waitForFinished(10000));
    QVERIFY(endedBy(killed.process(), SIGKILL));
    const QStringList stale = locksOf(killed.pid());
    QVERIFY2(!stale.isEmpty(), "the killed program left no lock: nothing to test");

    // The next start takes the port all the same, and the lock is its own.
    Program next({QStringLiteral("--com1"), sim.device()}, QStringLiteral("xcb"));
    QVERIFY(next.ok());
    startReading(next);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(locksOf(killed.pid()), QStringList());
    QCOMPARE(::kill(pid_t(next.pid()), SIGTERM), 0);
    QVERIFY(next.process().waitForFinished(10000));
    QVERIFY2(endedBy(next.process(), SIGTERM), qPrintable(howItEnded(next.process())));
    QCOMPARE(locksOf(next.pid()), QStringList());
#endif
}

QTEST_MAIN(tst_SystemEnd)
#include "tst_systemend.moc"
