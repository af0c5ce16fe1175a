// The Windows build on its own serial ports: COM1 and COM2 are simulated
// readouts (kolmir-sim on pseudo-terminals beside Wine, started by
// windowsports.sh), and the real window reads and drives them through the
// system's serial API, as on a PC with a readout on each port. The program
// itself (KOLMIR_APP) runs beside the tests' windows where its end is tested.
#include <QtTest>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>

#include <string>

#include <windows.h>

#include "app/form1.h"
#include "capture/capturelist.h"
#include "tests/support/savethrough.h"
#include "widgets/refindicator.h"
#include "widgets/valuelabel.h"

using namespace kolmir;

namespace {

void click(Form1& form, const char* name)
{
    auto* button = form.findChild<QAbstractButton*>(QString::fromLatin1(name));
    QVERIFY2(button, name);
    QTest::mouseClick(button, Qt::LeftButton);
}

long long reads(const FrameCounts& c)
{
    return c.accepted + c.unchecked + c.discarded;
}

// What a simulator logged of the commands it received, one line each
// ("<time> +<seconds> 0x2A stop").
QStringList commandLog(const char* variable)
{
    QFile file(qEnvironmentVariable(variable));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    for (QString& line : lines)
        line = line.section(u' ', 2);
    return lines;
}

// The commands logged after the first `before` lines.
QStringList commandsAfter(const char* variable, qsizetype before)
{
    return commandLog(variable).mid(before);
}

// Whether `done` holds, looked at every millisecond for at most `ms`.
template <class Done>
bool waitUntil(Done done, int ms)
{
    QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired())
        QTest::qWait(1);
    return done();
}

// The processor time this process has used, user and kernel, in 100 ns units.
qint64 processorTime()
{
    FILETIME created, exited, kernel, user;
    if (!::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel, &user))
        return -1;
    const auto ticks = [](const FILETIME& t) { return (qint64(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return ticks(kernel) + ticks(user);
}

// The desktop the program runs on (made by windowsports.sh), apart from the
// one this test's windows are on: what ends a session there reaches the
// program's windows and none of this test's. (Wine ends every program that
// had windows, once they have been told that the session ends.)
const wchar_t* programDesktop()
{
    static const std::wstring name = qEnvironmentVariable("KOLMIR_DESKTOP").toStdWString();
    return name.c_str();
}

bool programDesktopIsUp()
{
    HDESK desktop = ::OpenDesktopW(programDesktop(), 0, FALSE, DESKTOP_READOBJECTS);
    if (desktop != nullptr)
        ::CloseDesktop(desktop);
    return desktop != nullptr;
}

void startOnProgramDesktop(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* created) {
        created->startupInfo->lpDesktop = const_cast<wchar_t*>(programDesktop());
    });
    process.start(program, arguments);
}

// The program as a person runs it, on COM1 as the system's first port.
class RunningProgram
{
public:
    RunningProgram() { startOnProgramDesktop(m_process, qEnvironmentVariable("KOLMIR_APP"), {}); }
    ~RunningProgram()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess& process() { return m_process; }

    // Its window is up and it reads from COM1: 开始 and 连续读数 by their keys,
    // until the device has logged the command.
    bool reading()
    {
        if (!waitUntil([this] { return (m_window = window()) != nullptr; }, 30000))
            return false;
        const qsizetype logged = commandLog("KOLMIR_COM1_LOG").size();
        press(VK_F5);
        press(VK_F7);
        return waitUntil([&] { return commandsAfter("KOLMIR_COM1_LOG", logged).contains(QStringLiteral("0x29 continuous reading")); },
                         20000);
    }

    // The window closed as its close button closes it.
    void close() const { ::PostMessageW(m_window, WM_CLOSE, 0, 0); }

    // Logging off or shutting down, as Wine ends a session on the program's
    // desktop: each program's windows are asked whether the session may end
    // (WM_QUERYENDSESSION), then told that it does (WM_ENDSESSION); a program
    // still there after that is ended. Returns wineboot's status, -1 when it
    // did not finish.
    static int endSession()
    {
        QProcess wineboot;
        startOnProgramDesktop(wineboot, QStringLiteral("wineboot"), {QStringLiteral("--end-session"), QStringLiteral("--shutdown")});
        if (!waitUntil([&] { return wineboot.state() == QProcess::NotRunning; }, 60000))
            return -1;
        return wineboot.exitCode();
    }

private:
    struct Search {
        DWORD process;
        HWND window;
    };

    static BOOL CALLBACK shownWindowOf(HWND window, LPARAM data)
    {
        auto* search = reinterpret_cast<Search*>(data);
        DWORD process = 0;
        ::GetWindowThreadProcessId(window, &process);
        // Shown by the program; its desktop's own window may not be.
        if (process != search->process || (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE) == 0)
            return TRUE;
        search->window = window;
        return FALSE;
    }

    HWND window() const
    {
        Search search {DWORD(m_process.processId()), nullptr};
        HDESK desktop = ::OpenDesktopW(programDesktop(), 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
        if (search.process != 0 && desktop != nullptr)
            ::EnumDesktopWindows(desktop, shownWindowOf, reinterpret_cast<LPARAM>(&search));
        if (desktop != nullptr)
            ::CloseDesktop(desktop);
        return search.window;
    }

    // A key pressed and let go in the program's window, as the keyboard gives it.
    void press(UINT key) const
    {
        const LPARAM scan = LPARAM(::MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
        ::PostMessageW(m_window, WM_KEYDOWN, key, scan | 1);
        ::PostMessageW(m_window, WM_KEYUP, key, scan | 1 | (LPARAM(1) << 30) | (LPARAM(1) << 31));
    }

    QProcess m_process;
    HWND m_window = nullptr;
};

// COM1 opened and its device reading again: a test before may have stopped
// it, and opening the port starts no stream. Done once the device has logged
// the command and frames sent after it have come.
bool startReading(Form1& form, long long frames)
{
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("START")), Qt::LeftButton);
    if (!form.running())
        return false;
    const qsizetype logged = commandLog("KOLMIR_COM1_LOG").size();
    QTest::mouseClick(form.findChild<QPushButton*>(QStringLiteral("Command1")), Qt::LeftButton);
    const QString continuous = QStringLiteral("0x29 continuous reading");
    QDeadlineTimer deadline(20000);
    while (!commandsAfter("KOLMIR_COM1_LOG", logged).contains(continuous) && !deadline.hasExpired())
        QTest::qWait(20);
    const long long before = form.frameCounts().accepted;
    while (form.frameCounts().accepted < before + frames && !deadline.hasExpired())
        QTest::qWait(20);
    return form.frameCounts().accepted >= before + frames;
}

} // namespace

class tst_WindowsPorts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void framesFromComOneAreShown();
    void eachButtonSendsItsCommandTwice_data();
    void eachButtonSendsItsCommandTwice();
    void restartAndStopReachTheDevice();
    void capturedReadingsAreSavedWithCrLf();
    void everySingleReadingBringsItsFrame();
    void portTheSystemDoesNotListKeepsReading();
    void deviceOnComTwoGoingAwayIsReported();
    void endingTheProgramStopsTheDeviceAndFreesThePort_data();
    void endingTheProgramStopsTheDeviceAndFreesThePort();
};

void tst_WindowsPorts::initTestCase()
{
    for (const char* variable : {"KOLMIR_COM1_LOG", "KOLMIR_COM2_LOG", "KOLMIR_COM2_READY", "KOLMIR_APP", "KOLMIR_DESKTOP",
                                 "KOLMIR_UNLISTED_PORT"})
        QVERIFY2(!qEnvironmentVariable(variable).isEmpty(), variable);
    QVERIFY2(waitUntil(programDesktopIsUp, 30000), "the program's desktop");
}

void tst_WindowsPorts::framesFromComOneAreShown()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qUtf8Printable(form.statusMessage()));
    QVERIFY2(form.statusMessage().contains(QStringLiteral("COM1")), qUtf8Printable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 20, 20000);

    static const QRegularExpression aligned(QStringLiteral("^[+-] *\\d+\\.\\d{3}$"));
    for (const char* name : {"valx", "valy", "valz"}) {
        const QString v = form.findChild<ValueLabel*>(QString::fromLatin1(name))->text();
        QCOMPARE(v.size(), 11);
        QVERIFY2(aligned.match(v).hasMatch(), qUtf8Printable(v));
    }
    const QString raw = form.findChild<ValueLabel*>(QStringLiteral("Text5"))->text();
    QCOMPARE(raw.size(), 41);
    QVERIFY(raw.startsWith(u'X'));
    QVERIFY(form.historyText().startsWith(QStringLiteral("X  ")));
    QVERIFY(form.statusCounts().contains(QStringLiteral("接收")));
    QCOMPARE(form.frameCounts().discarded, 0);

    click(form, "STOP");
    QVERIFY(!form.running());
}

void tst_WindowsPorts::eachButtonSendsItsCommandTwice_data()
{
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("logged");
    QTest::newRow("zero X") << QByteArray("CLRX") << QStringLiteral("0x1F zero X");
    QTest::newRow("zero Y") << QByteArray("CLRY") << QStringLiteral("0x20 zero Y");
    QTest::newRow("zero Z") << QByteArray("CLRZ") << QStringLiteral("0x21 zero Z");
    QTest::newRow("zero all") << QByteArray("CLRALL") << QStringLiteral("0x23 zero all three axes");
    QTest::newRow("find X") << QByteArray("FINDX") << QStringLiteral("0x24 find X reference point");
    QTest::newRow("find Y") << QByteArray("FINDY") << QStringLiteral("0x25 find Y reference point");
    QTest::newRow("find Z") << QByteArray("FINDZ") << QStringLiteral("0x26 find Z reference point");
    QTest::newRow("single") << QByteArray("READDATA") << QStringLiteral("0x2C single reading");
    QTest::newRow("continuous") << QByteArray("Command1") << QStringLiteral("0x29 continuous reading");
}

void tst_WindowsPorts::eachButtonSendsItsCommandTwice()
{
    QFETCH(QByteArray, button);
    QFETCH(QString, logged);
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    QVERIFY2(startReading(form, 3), qUtf8Printable(form.statusMessage()));

    // The device acts on a byte that comes twice in a row; the log says which
    // it took, and a byte that came alone would be logged as ignored.
    const qsizetype before = commandLog("KOLMIR_COM1_LOG").size();
    click(form, button.constData());
    QTRY_VERIFY_WITH_TIMEOUT(!commandsAfter("KOLMIR_COM1_LOG", before).isEmpty(), 10000);
    QCOMPARE(commandsAfter("KOLMIR_COM1_LOG", before), QStringList{logged});
    click(form, "STOP");
}

void tst_WindowsPorts::restartAndStopReachTheDevice()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    QVERIFY2(startReading(form, 3), qUtf8Printable(form.statusMessage()));

    click(form, "FINDY");
    QTRY_COMPARE_WITH_TIMEOUT(form.findChild<RefIndicator*>(QStringLiteral("REFY"))->fillColor(),
                              QColor(255, 0, 0), 10000);
    // Restart clears the reference marks and the stream goes on.
    qsizetype before = commandLog("KOLMIR_COM1_LOG").size();
    click(form, "COMRST");
    QVERIFY(form.running());
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter("KOLMIR_COM1_LOG", before).contains(QStringLiteral("0x1E restart")), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(form.findChild<RefIndicator*>(QStringLiteral("REFY"))->fillColor(),
                              QColor(255, 255, 255), 10000);
    const long long afterRestart = reads(form.frameCounts());
    QTRY_VERIFY_WITH_TIMEOUT(reads(form.frameCounts()) > afterRestart + 5, 10000);

    // Stop sends its command and closes the port: the readings stand still,
    // and the port opens again at once.
    before = commandLog("KOLMIR_COM1_LOG").size();
    click(form, "STOP");
    QVERIFY(!form.running());
    QVERIFY(!form.comm().PortOpen());
    QTRY_VERIFY_WITH_TIMEOUT(commandsAfter("KOLMIR_COM1_LOG", before).contains(QStringLiteral("0x2A stop")), 10000);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("已停止")), qUtf8Printable(form.statusMessage()));
    const long long stopped = reads(form.frameCounts());
    QTest::qWait(300);
    QCOMPARE(reads(form.frameCounts()), stopped);
    QVERIFY2(startReading(form, 3), qUtf8Printable(form.statusMessage()));
    click(form, "STOP");
}

void tst_WindowsPorts::capturedReadingsAreSavedWithCrLf()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    form.show();
    QVERIFY2(startReading(form, 1), qUtf8Printable(form.statusMessage()));

    auto* list = form.findChild<QListWidget*>(QStringLiteral("List1"));
    QStringList captured;
    for (int i = 0; i < 2; ++i) {
        QTRY_VERIFY_WITH_TIMEOUT(form.xdata().size() == 11
                                     && captureLine(form.xdata(), form.ydata(), form.zdata()) != form.lastpick(),
                                 20000);
        click(form, "Cmdget");
        QCOMPARE(list->count(), i + 1);
        captured << list->item(i)->text();
    }
    QVERIFY(saveThroughDialog(form, QStringLiteral("readings.txt")));
    QFile file(dir.filePath(QStringLiteral("readings.txt")));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), (captured[0] + "\r\n" + captured[1] + "\r\n").toLatin1());
    QVERIFY2(form.statusMessage().contains(QStringLiteral("已保存")), qUtf8Printable(form.statusMessage()));
    click(form, "STOP");
}

void tst_WindowsPorts::everySingleReadingBringsItsFrame()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qUtf8Printable(form.statusMessage()));
    // The device answers a single reading at once: its frame comes while the
    // port is still finishing the command's write.
    for (int i = 1; i <= 100; ++i) {
        const long long before = form.frameCounts().accepted;
        click(form, "READDATA");
        QVERIFY2(waitUntil([&] { return form.frameCounts().accepted > before; }, 10000),
                 qUtf8Printable(QStringLiteral("reading %1: %2").arg(i).arg(form.statusMessage())));
    }
    click(form, "STOP");
}

void tst_WindowsPorts::portTheSystemDoesNotListKeepsReading()
{
    // The port leads to COM1's device, but the system's list of ports does
    // not name it: that says nothing of the device. The link holds while 150
    // frames come, which takes the device several presence checks' time.
    const QString port = qEnvironmentVariable("KOLMIR_UNLISTED_PORT");
    Form1 form(port, QStringLiteral("COM2"));
    QSignalSpy failures(&form.comm(), &SerialComm::failed);
    form.show();
    QVERIFY2(startReading(form, 150), qUtf8Printable(form.statusMessage()));
    QCOMPARE(form.comm().openPath(), port);
    QVERIFY(form.running());
    QCOMPARE(failures.count(), 0);
    click(form, "STOP");
}

void tst_WindowsPorts::deviceOnComTwoGoingAwayIsReported()
{
    Form1 form(QStringLiteral("COM1"), QStringLiteral("COM2"));
    QSignalSpy failures(&form.comm(), &SerialComm::failed);
    form.show();
    click(form, "PCOM2");
    click(form, "START");
    QVERIFY2(form.running(), qUtf8Printable(form.statusMessage()));
    QVERIFY2(form.statusMessage().contains(QStringLiteral("COM2")), qUtf8Printable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 5, 20000);

    // Reading: the script beside Wine takes the device away now, as an adapter
    // pulled out. The window says the link is lost and stops.
    QFile ready(qEnvironmentVariable("KOLMIR_COM2_READY"));
    QVERIFY(ready.open(QIODevice::WriteOnly));
    ready.close();
    QTRY_VERIFY_WITH_TIMEOUT(!form.running(), 30000);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("连接已断开")), qUtf8Printable(form.statusMessage()));
    QCOMPARE(failures.count(), 1);
    QVERIFY(!form.comm().PortOpen());

    // Said once, and nothing keeps the program busy afterwards: over three
    // seconds it uses far less than a second of processor time.
    const long long gone = reads(form.frameCounts());
    const qint64 busyBefore = processorTime();
    QTest::qWait(3000);
    const qint64 busy = processorTime() - busyBefore;
    QVERIFY2(busyBefore >= 0 && busy < 10'000'000, qPrintable(QStringLiteral("%1 ms of processor time").arg(busy / 10000)));
    QCOMPARE(failures.count(), 1);
    QCOMPARE(reads(form.frameCounts()), gone);
    QVERIFY2(form.statusMessage().contains(QStringLiteral("连接已断开")), qUtf8Printable(form.statusMessage()));
}

void tst_WindowsPorts::endingTheProgramStopsTheDeviceAndFreesThePort_data()
{
    QTest::addColumn<bool>("sessionEnds");
    QTest::newRow("window closed") << false;
    QTest::newRow("session ended") << true;
}

void tst_WindowsPorts::endingTheProgramStopsTheDeviceAndFreesThePort()
{
    QFETCH(bool, sessionEnds);
    RunningProgram program;
    QVERIFY2(program.reading(), qPrintable(program.process().errorString()));

    // While it reads, the port is taken for any other program.
    {
        Form1 other(QStringLiteral("COM1"), QStringLiteral("COM2"));
        other.show();
        click(other, "START");
        QVERIFY(!other.running());
        QVERIFY2(other.statusMessage().contains(QStringLiteral("端口已被占用")), qUtf8Printable(other.statusMessage()));
    }

    const qsizetype before = commandLog("KOLMIR_COM1_LOG").size();
    if (sessionEnds)
        QCOMPARE(RunningProgram::endSession(), 0);
    else
        program.close();
    QVERIFY(waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 30000));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    // The stop command reached the device before the port closed, and the
    // port is free again.
    QCOMPARE(commandsAfter("KOLMIR_COM1_LOG", before), QStringList{QStringLiteral("0x2A stop")});
    Form1 next(QStringLiteral("COM1"), QStringLiteral("COM2"));
    next.show();
    click(next, "START");
    QVERIFY2(next.running(), qUtf8Printable(next.statusMessage()));
    click(next, "STOP");
}

QTEST_MAIN(tst_WindowsPorts)
#include "tst_windowsports.moc"
