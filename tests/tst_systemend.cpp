// The system's request to end the program (SIGTERM at shutdown or from kill,
// SIGHUP when the session goes away) taken as a close of the window: first
// the real window on the simulated readout in this process, then the program
// itself.
#include <QtTest>

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "form1.h"
#include "simprocess.h"
#include "systemend.h"

using namespace kolmir;

namespace {

void click(Form1& form, const char* name)
{
    QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// The port's lock files, wherever the system keeps them, for a device /dev/pts/N.
QStringList lockFiles(const QString& device)
{
    const QString name = QStringLiteral("LCK..") + device.mid(int(qstrlen("/dev/"))).replace(u'/', u'_');
    QStringList found;
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        const QString path = QDir(QString::fromLatin1(folder)).canonicalPath() + u'/' + name;
        if (QFileInfo::exists(path) && !found.contains(path))
            found << path;
    }
    return found;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class tst_SystemEnd : public QObject
{
    Q_OBJECT

private slots:
    void signalClosesTheWindowAsItsCloseButtonDoes_data();
    void signalClosesTheWindowAsItsCloseButtonDoes();
    void signalCancelsAnOpenSaveDialogFirst();
    void programEndsWithItsUsualStatusAndLeavesNothing_data();
    void programEndsWithItsUsualStatusAndLeavesNothing();
};

void tst_SystemEnd::signalClosesTheWindowAsItsCloseButtonDoes_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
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
    QVERIFY(!lockFiles(sim.device()).isEmpty());

    // The handler only notes the request; the window closes from the event loop.
    QCOMPARE(::kill(::getpid(), signalNumber), 0);
    QVERIFY(form.isVisible());
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.first().first().toInt(), signalNumber);

    // What a close does: the stop command went out, then the port was closed.
    QVERIFY(!form.running());
    QVERIFY(!form.comm().PortOpen());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(lockFiles(sim.device()), QStringList());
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
    // open would keep the program running with its window gone.
    bool dialogWasOpen = false;
    QTimer::singleShot(0, &form, [&] {
        QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
        dialogWasOpen = true;
        ::kill(::getpid(), SIGTERM);
    });
    click(form, "SAVE");
    QVERIFY(dialogWasOpen);
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!form.running());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    // Cancelled: nothing was written.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.txt")}), QStringList());
}

void tst_SystemEnd::programEndsWithItsUsualStatusAndLeavesNothing_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void tst_SystemEnd::programEndsWithItsUsualStatusAndLeavesNothing()
{
    QFETCH(int, signalNumber);
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString temp = dir.filePath(QStringLiteral("tmp"));
    QVERIFY(QDir().mkpath(temp));
    // The toolkit's own runtime folder is kept out of the one watched.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkpath(runtime));
    QVERIFY(QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    const QString paintLog = dir.filePath(QStringLiteral("paint.log"));
    Simulator sim;
    QVERIFY(sim.start({}));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TMPDIR"), temp);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("KOLMIR_PAINT_LOG"), paintLog);
    program.setProcessEnvironment(env);
    program.start(qEnvironmentVariable("KOLMIR_APP"), {QStringLiteral("--com1"), sim.device()});
    QVERIFY(program.waitForStarted(10000));
    // Painted: the window is up and the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(paintLog).startsWith("window "), 20000);
    // The run's private settings folder.
    QCOMPARE(QDir(temp).entryList({QStringLiteral("kolmir-*")}, QDir::Dirs).size(), 1);

    QCOMPARE(::kill(pid_t(program.processId()), signalNumber), 0);
    QVERIFY(program.waitForFinished(10000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 0);
    QCOMPARE(QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

QTEST_MAIN(tst_SystemEnd)
#include "tst_systemend.moc"
