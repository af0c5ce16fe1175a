// The program started where no window can open: one line that says so and
// exit status 1, not the toolkit's abort. The real program, run as a person
// runs it from a terminal without a desktop.
#include <QtTest>

#include <QDir>
#include <QProcess>

#include "app/displayguard.h"

using namespace kolmir;

namespace {

struct Run {
    int exitCode = -1;
    bool crashed = false;
    QByteArray out;
    QByteArray err;
};

// The program with DISPLAY and WAYLAND_DISPLAY as given ("" unsets them) and
// nothing that chooses a platform for it.
Run runProgram(const QString& display, const QString& waylandDisplay)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    if (!waylandDisplay.isEmpty())
        env.insert(QStringLiteral("WAYLAND_DISPLAY"), waylandDisplay);
    // A runtime folder of its own, so that a Wayland name leads nowhere real.
    QTemporaryDir runtime;
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("KOLMIR_APP"), {});
    Run run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.exitCode = run.crashed ? -1 : process.exitCode();
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// An X display number no server listens on here.
QString unusedDisplay()
{
    for (int n = 917; n < 1000; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n))
            && !QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            return QStringLiteral(":%1").arg(n);
    }
    return {};
}

} // namespace

class tst_DisplayGuard : public QObject
{
    Q_OBJECT

private slots:
    void messageNamesWhatIsMissing_data();
    void messageNamesWhatIsMissing();
    void withoutADisplayOneLineAndStatusOne_data();
    void withoutADisplayOneLineAndStatusOne();
};

void tst_DisplayGuard::messageNamesWhatIsMissing_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");
    QTest::addColumn<QString>("message");

    QTest::newRow("none set") << "" << ""
                              << "kolmir: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is "
                                 "set); start it from a desktop session";
    QTest::newRow("X display set") << ":5" << ""
                                   << "kolmir: cannot open the window on the display (DISPLAY=:5): it does not "
                                      "answer, or does not let this user in";
    QTest::newRow("both set") << ":0" << "wayland-0"
                              << "kolmir: cannot open the window on the display (DISPLAY=:0, "
                                 "WAYLAND_DISPLAY=wayland-0): it does not answer, or does not let this user in";
}

void tst_DisplayGuard::messageNamesWhatIsMissing()
{
    QFETCH(QString, display);
    QFETCH(QString, wayland);
    QFETCH(QString, message);
    QCOMPARE(noDisplayMessage(QStringLiteral("kolmir"), display, wayland), message);
}

void tst_DisplayGuard::withoutADisplayOneLineAndStatusOne_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("wayland");

    QTest::newRow("no display set") << "" << "";
    const QString unused = unusedDisplay();
    if (!unused.isEmpty())
        QTest::newRow("an X display nobody serves") << unused << "";
    QTest::newRow("a Wayland display nobody serves") << "" << "wayland-kolmir-none";
}

void tst_DisplayGuard::withoutADisplayOneLineAndStatusOne()
{
    QFETCH(QString, display);
    QFETCH(QString, wayland);
#ifdef Q_OS_WIN
    // A Windows program always has its desktop, whatever these variables say.
    QSKIP("Windows has no display to be missing");
#endif

    const Run run = runProgram(display, wayland);
    QVERIFY2(!run.crashed, "ended by a signal (the toolkit's abort)");
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(QString::fromLocal8Bit(run.err), noDisplayMessage(QStringLiteral("kolmir"), display, wayland) + '\n');
}

QTEST_GUILESS_MAIN(tst_DisplayGuard)
#include "tst_displayguard.moc"
