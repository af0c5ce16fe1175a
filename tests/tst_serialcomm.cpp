/*
 * Exercises a serial port component against a pseudo-terminal, with the test holding the master
 * end and the component opening the slave end as its device. Each test that opens a port makes a
 * Pty, configures the component through setUp(), and only then changes single properties and
 * opens, because settings, device path and thresholds have to be in place by that time. Bytes
 * written to the master come back through OnComm and Input(), and output is read from the master.
 * Failures are counted with a spy on failed(). Arriving input needs a running event loop, which
 * the QTRY and qWait calls provide.
 */
#include "linkcontrol.h"
#include "pty.h"
#include "serialcomm.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace kolmir;

namespace {

// Serves both as the length of a test frame and as the default threshold in setUp(), so that one
// frame is exactly one notification's worth of input.
constexpr int kFrame = 41;

// A 41-byte frame that differs from every other frame of the same test.
QByteArray frame(int n)
{
    // The number is padded to 39 characters, which with the leading X and the line feed makes 41:
    // frame(7) is X, 38 zeros, 7 and the line feed.
    return QByteArray("X") + QByteArray::number(n).rightJustified(kFrame - 2, '0') + QByteArray("\n");
}

// The component on port 1 over the pseudo-terminal, set up as the link control sets it.
void setUp(SerialComm& comm, const Pty& pty, int threshold = kFrame)
{
    // The path is stored per port number, so a test can point port 1 elsewhere afterwards or add a
    // port 2. The port is left closed, which lets a test override any of these values before it
    // opens.
    comm.setDevicePath(1, pty.slavePath());
    comm.setCommPort(1);
    comm.setSettings(QStringLiteral("28800,e,8,1"));
    comm.setRThreshold(threshold);
    // With the same number as the threshold, one Input() call takes just the bytes one
    // notification stands for. A threshold of 0 makes Input() return whatever is waiting, as the
    // skipPast test relies on.
    comm.setInputLen(threshold);
}

} // namespace

class TstSerialComm : public QObject {
    Q_OBJECT
private slots:
    void parseSettingsReadsEachField_data();
    void parseSettingsReadsEachField();
    void parseSettingsRejectsMalformedText_data();
    void parseSettingsRejectsMalformedText();

    void openAppliesLineSettings_data();
    void openAppliesLineSettings();
    void openWithBadSettingsReportsAndStaysClosed_data();
    void openWithBadSettingsReportsAndStaysClosed();
    void openFailureNamesPortDeviceAndReason_data();
    void openFailureNamesPortDeviceAndReason();

    void burstRaisesOneNotificationPerThreshold();
    void fewerBytesThanThresholdRaiseNothing();
    void inputWaitingBeforeOpenIsDiscarded();
    void handlerThatPumpsEventsIsNotReentered();
    void handlerThatTakesNothingIsNotCalledAgainUntilMoreArrives();
    void everyByteValueSurvivesBothWays();
    void skipPastDropsUpToAndIncludingTheByte();

    void outputReachesDeviceBeforeReturn();
    void outputFollowedByCloseIsNotLost();

    void vanishedDeviceClosesOnceWithoutSpinning();
    void removedDeviceNodeClosesThePort();
    void failedWriteClosesThePort();
};

void TstSerialComm::parseSettingsReadsEachField_data()
{
    // Enumerators are carried as int in the columns and cast back on comparison, so the table
    // needs no metatype for the QSerialPort enums.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");
    QTest::addColumn<int>("stopBits");

    QTest::newRow("link 28800") << "28800,e,8,1" << 28800 << int(QSerialPort::EvenParity) << 8 << int(QSerialPort::OneStop);
    QTest::newRow("link 9600") << "9600,e,8,1" << 9600 << int(QSerialPort::EvenParity) << 8 << int(QSerialPort::OneStop);
    QTest::newRow("no parity, 2 stop") << "115200,n,8,2" << 115200 << int(QSerialPort::NoParity) << 8 << int(QSerialPort::TwoStop);
    QTest::newRow("odd upper case, 7 bits") << "1200,O,7,1" << 1200 << int(QSerialPort::OddParity) << 7 << int(QSerialPort::OneStop);
    QTest::newRow("mark, 5 bits, 1.5 stop") << "300,m,5,1.5" << 300 << int(QSerialPort::MarkParity) << 5 << int(QSerialPort::OneAndHalfStop);
    QTest::newRow("space upper case, 6 bits") << "2400,S,6,2" << 2400 << int(QSerialPort::SpaceParity) << 6 << int(QSerialPort::TwoStop);
    // Blanks around a field are accepted, though the sign and the decimal point in the speed rows
    // of the rejecting test are not.
    QTest::newRow("spaces around fields") << " 9600 , e , 8 , 1 " << 9600 << int(QSerialPort::EvenParity) << 8 << int(QSerialPort::OneStop);
}

void TstSerialComm::parseSettingsReadsEachField()
{
    QFETCH(QString, text);
    QFETCH(int, baud);
    QFETCH(int, parity);
    QFETCH(int, dataBits);
    QFETCH(int, stopBits);

    const std::optional<LineSettings> settings = parseSettings(text);
    // QVERIFY returns from the test when the text was refused, so the dereferences below never
    // touch an empty optional.
    QVERIFY(settings.has_value());
    QCOMPARE(settings->baudRate, baud);
    QCOMPARE(int(settings->parity), parity);
    QCOMPARE(int(settings->dataBits), dataBits);
    QCOMPARE(int(settings->stopBits), stopBits);
}

// Rows start from a well-formed text and spoil one thing at a time where they can, so a failing
// row points at the rule that was loosened.
void TstSerialComm::parseSettingsRejectsMalformedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("speed only") << "28800";
    QTest::newRow("three fields") << "28800,e,8";
    QTest::newRow("five fields") << "28800,e,8,1,0";
    QTest::newRow("speed not a number") << "fast,e,8,1";
    QTest::newRow("speed with sign") << "+9600,e,8,1";
    QTest::newRow("negative speed") << "-9600,e,8,1";
    QTest::newRow("zero speed") << "0,e,8,1";
    // 99999999999 is above 2147483647, the largest 32-bit int, so the conversion has to fail and
    // not wrap round to some other speed.
    QTest::newRow("speed beyond int") << "99999999999,e,8,1";
    QTest::newRow("fractional speed") << "9600.5,e,8,1";
    QTest::newRow("empty parity") << "9600,,8,1";
    QTest::newRow("unknown parity") << "9600,x,8,1";
    QTest::newRow("parity word") << "9600,even,8,1";
    QTest::newRow("4 data bits") << "9600,e,4,1";
    QTest::newRow("9 data bits") << "9600,e,9,1";
    QTest::newRow("3 stop bits") << "9600,e,8,3";
    QTest::newRow("0 stop bits") << "9600,e,8,0";
    QTest::newRow("1.25 stop bits") << "9600,e,8,1.25";
    // Without a comma the whole text is a single field, so this is refused for its field count.
    QTest::newRow("semicolons") << "9600;e;8;1";
}

void TstSerialComm::parseSettingsRejectsMalformedText()
{
    QFETCH(QString, text);
    QVERIFY(!parseSettings(text).has_value());
}

void TstSerialComm::openAppliesLineSettings_data()
{
    QTest::addColumn<QString>("text");
    // A row's value must have exactly the column's type, which is why the speeds below carry the L
    // suffix: a plain 9600 would be an int and stop the test.
    QTest::addColumn<long>("speed");
    QTest::addColumn<bool>("twoStopBits");
    QTest::addColumn<int>("parity");
    QTest::addColumn<int>("dataBits");

    // 28800 has no classic speed constant, so it shows only in the extended settings.
    QTest::newRow("28800,e,8,1") << "28800,e,8,1" << 28800L << false << int(QSerialPort::EvenParity) << 8;
    QTest::newRow("9600,e,8,1") << "9600,e,8,1" << 9600L << false << int(QSerialPort::EvenParity) << 8;
    QTest::newRow("19200,n,8,2") << "19200,n,8,2" << 19200L << true << int(QSerialPort::NoParity) << 8;
    QTest::newRow("115200,o,7,1") << "115200,o,7,1" << 115200L << false << int(QSerialPort::OddParity) << 7;
}

void TstSerialComm::openAppliesLineSettings()
{
    QFETCH(QString, text);
    QFETCH(long, speed);
    QFETCH(bool, twoStopBits);
    QFETCH(int, parity);
    QFETCH(int, dataBits);

    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    // Replaces the 28800,e,8,1 that setUp() put in. It has to come before the open, since that is
    // when the line is configured.
    comm.setSettings(text);
    QSignalSpy failed(&comm, &SerialComm::failed);
    QVERIFY(comm.setPortOpen(true));
    QVERIFY(comm.PortOpen());
    QCOMPARE(failed.count(), 0);

    // Speed and stop bits are read from the terminal itself, which shows that they reached the
    // system and were not merely stored in the port object.
    QCOMPARE(pty.slaveSpeed(), speed);
    QCOMPARE(bool(pty.slaveTermios().c_cflag & CSTOPB), twoStopBits);
    // A pseudo-terminal keeps neither the parity flag nor a character size other than 8 bits,
    // so these are read from the port.
    QCOMPARE(int(comm.port().parity()), parity);
    QCOMPARE(int(comm.port().dataBits()), dataBits);
    QCOMPARE(comm.port().baudRate(), qint32(speed));
}

void TstSerialComm::openWithBadSettingsReportsAndStaysClosed_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown parity") << "28800,x,8,1";
    QTest::newRow("empty") << "";
    QTest::newRow("not a settings text") << "COM1";
}

void TstSerialComm::openWithBadSettingsReportsAndStaysClosed()
{
    QFETCH(QString, text);
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setSettings(text);
    // The spy is attached before the open because the failure is reported from inside
    // setPortOpen(): the count is checked right after it with no event loop in between.
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(!comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    const QString message = failed.at(0).at(0).toString();
    // The message is checked in three parts: its fixed beginning, the refused text in quotation
    // marks, and the device path.
    QVERIFY2(message.startsWith(QStringLiteral("串口参数无效：")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("“%1”").arg(text)), qPrintable(message));
    QVERIFY2(message.contains(pty.slavePath()), qPrintable(message));
}

void TstSerialComm::openFailureNamesPortDeviceAndReason_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing device") << "missing" << 1 << "设备不存在";
    QTest::newRow("missing device on COM2") << "missing" << 2 << "设备不存在";
    QTest::newRow("regular file") << "file" << 1 << "不是串口设备";
    QTest::newRow("directory") << "directory" << 1 << "不是串口设备";
    QTest::newRow("device in use") << "in use" << 1 << "端口已被占用";
}

void TstSerialComm::openFailureNamesPortDeviceAndReason()
{
    QFETCH(QString, cause);
    QFETCH(int, port);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
    // Opened for every row, even those that fail on another path, because the last step of the
    // test needs a working device to open.
    QVERIFY(pty.open());
    // Root passes the exclusive-open flag of a terminal; what refuses the second user of the
    // device is the port's lock file, which it reports as a permission error.
    QSerialPort holder;

    QString path;
    if (cause == u"missing") {
        path = dir.filePath(QStringLiteral("ttyGone"));
    } else if (cause == u"file") {
        path = dir.filePath(QStringLiteral("ttyFile"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a terminal");
    } else if (cause == u"directory") {
        path = dir.path();
    } else {
        path = pty.slavePath();
        // The holder stays open until the failure has been checked; it is a local of the whole
        // test and not of this branch for that reason.
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }

    SerialComm comm;
    setUp(comm, pty);
    // For the COM2 row, port 1 still leads to the healthy pseudo-terminal from setUp(). Were the
    // component to use the wrong port's path, the open would succeed and the test would fail.
    comm.setDevicePath(port, path);
    comm.setCommPort(port);
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(!comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    // Path and reason go in with one arg() call, so a percent sign followed by a digit in the path
    // cannot be taken for the next placeholder.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法打开 COM%1 (%2)：%3").arg(port).arg(path, reason));

    // Once the cause is gone the same component opens.
    holder.close();
    // Gives the port a good path in place of the failing one; in the row with the device in use it
    // is the same path, and closing the holder is what frees it. The failure count must stay at 1,
    // since a successful open reports nothing.
    comm.setDevicePath(port, pty.slavePath());
    QVERIFY(comm.setPortOpen(true));
    QCOMPARE(failed.count(), 1);
}

void TstSerialComm::burstRaisesOneNotificationPerThreshold()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    QStringList received;
    QList<int> events;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        // CommEvent() is read inside the handler, so the recorded value is the one that belongs to
        // this notification.
        events << comm.CommEvent();
        received << comm.Input();
    });

    // 123 bytes in one write: at a threshold of 41 they must give three notifications, each taking
    // 41 bytes, even if they arrive in a single read.
    const QByteArray burst = frame(1) + frame(2) + frame(3);
    QVERIFY(pty.write(burst));
    QTRY_COMPARE(received.size(), 3);
    // Nothing is left, so nothing more may come.
    QTest::qWait(100);
    QCOMPARE(received.size(), 3);
    QCOMPARE(events, QList<int>({ SerialComm::kEvReceive, SerialComm::kEvReceive, SerialComm::kEvReceive }));
    QCOMPARE(received, QStringList({ QString::fromLatin1(frame(1)), QString::fromLatin1(frame(2)), QString::fromLatin1(frame(3)) }));
    QCOMPARE(comm.InBufferCount(), 0);
}

void TstSerialComm::fewerBytesThanThresholdRaiseNothing()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));
    QStringList received;
    connect(&comm, &SerialComm::OnComm, this, [&] { received << comm.Input(); });

    const QByteArray whole = frame(7);
    QVERIFY(pty.write(whole.left(kFrame - 1)));
    // Waiting until 40 bytes are counted proves that they arrived, so the silence afterwards comes
    // from the threshold and not from slow delivery.
    QTRY_COMPARE(comm.InBufferCount(), kFrame - 1);
    QTest::qWait(100);
    QVERIFY(received.isEmpty());

    // The 41st byte completes the threshold, and Input() must return it together with the 40 that
    // were waiting.
    QVERIFY(pty.write(whole.right(1)));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0), QString::fromLatin1(whole));
}

void TstSerialComm::inputWaitingBeforeOpenIsDiscarded()
{
    Pty pty;
    QVERIFY(pty.open());
    // 82 bytes, enough for two notifications if the open kept them.
    QVERIFY(pty.write(frame(1) + frame(2)));
    // Let the bytes reach the slave's queue before the port opens.
    QTest::qWait(50);

    SerialComm comm;
    setUp(comm, pty);
    QStringList received;
    // Connected before the open, so a notification raised during the open itself would be caught
    // too.
    connect(&comm, &SerialComm::OnComm, this, [&] { received << comm.Input(); });
    QVERIFY(comm.setPortOpen(true));
    QTest::qWait(100);
    QVERIFY(received.isEmpty());
    QCOMPARE(comm.InBufferCount(), 0);

    QVERIFY(pty.write(frame(3)));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0), QString::fromLatin1(frame(3)));
}

void TstSerialComm::handlerThatPumpsEventsIsNotReentered()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    int depth = 0;
    int deepest = 0;
    QStringList received;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        // The depth is 1 while a handler runs alone and would be 2 if another began inside it;
        // deepest keeps the largest value seen.
        deepest = std::max(deepest, ++depth);
        // The first frame is taken before events are pumped, so the count waited for below is made
        // up of the two new frames only: 82 bytes.
        received << comm.Input();
        if (received.size() == 1) {
            // Two more frames come in while this handler yields; they must wait for it to end.
            QVERIFY(pty.write(frame(2) + frame(3)));
            const QDeadlineTimer deadline(5000);
            while (comm.InBufferCount() < 2 * kFrame && !deadline.hasExpired())
                LinkControl::pumpEvents();
            // One more turn with both frames already buffered gives a nested notification its
            // chance to show itself.
            LinkControl::pumpEvents();
        }
        --depth;
    });

    QVERIFY(pty.write(frame(1)));
    // The two frames held back must be delivered once the first handler has returned, although no
    // further byte arrives to trigger them.
    QTRY_COMPARE(received.size(), 3);
    QCOMPARE(deepest, 1);
    QCOMPARE(received, QStringList({ QString::fromLatin1(frame(1)), QString::fromLatin1(frame(2)), QString::fromLatin1(frame(3)) }));
}

void TstSerialComm::handlerThatTakesNothingIsNotCalledAgainUntilMoreArrives()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));
    int calls = 0;
    connect(&comm, &SerialComm::OnComm, this, [&] { ++calls; });

    QVERIFY(pty.write(frame(1)));
    QTRY_COMPARE(calls, 1);
    // Raising it again for the same untouched bytes would loop for ever.
    QTest::qWait(100);
    QCOMPARE(calls, 1);

    // A single new byte is enough, not another 41: the buffer is then at 42, still at or over the
    // threshold, and it has grown since the last call.
    QVERIFY(pty.write("Y"));
    QTRY_COMPARE(calls, 2);
    QCOMPARE(comm.InBufferCount(), kFrame + 1);
}

void TstSerialComm::everyByteValueSurvivesBothWays()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    // Threshold and input length of 256 let the whole set arrive as one notification and one
    // Input() call.
    setUp(comm, pty, 256);
    QVERIFY(comm.setPortOpen(true));

    // The set includes the values a terminal may act on instead of passing through, such as 0x03,
    // 0x0D, 0x11 and 0x13, so a line not in raw mode would lose or change some.
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));

    QString received;
    // Assigned, not appended: the size of 256 is reached only if one call returns all the bytes.
    connect(&comm, &SerialComm::OnComm, this, [&] { received = comm.Input(); });
    QVERIFY(pty.write(all));
    QTRY_COMPARE(received.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(received.at(b).unicode(), char16_t(b));

    // Sends the received text back, which checks that each character from 0 to 255 becomes the one
    // byte it came from.
    comm.setOutput(received);
    QCOMPARE(pty.readCount(256, 5000), all);
}

void TstSerialComm::skipPastDropsUpToAndIncludingTheByte()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty, 0);
    QVERIFY(comm.setPortOpen(true));

    // Eight bytes: skipPast() removes the five up to and including the line feed and leaves X12.
    QVERIFY(pty.write("tail\nX12"));
    QTRY_COMPARE(comm.InBufferCount(), 8);
    QVERIFY(comm.skipPast('\n'));
    QCOMPARE(comm.InBufferCount(), 3);
    QCOMPARE(comm.Input(), QStringLiteral("X12"));

    QVERIFY(pty.write("abc"));
    QTRY_COMPARE(comm.InBufferCount(), 3);
    // With no line feed waiting, the result is false and the three bytes are dropped all the same,
    // so a caller starts over with an empty buffer.
    QVERIFY(!comm.skipPast('\n'));
    QCOMPARE(comm.InBufferCount(), 0);
}

void TstSerialComm::outputReachesDeviceBeforeReturn()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    comm.setOutput(QString(2, QChar(0x2A)));
    // No event loop runs from here on: the bytes can only reach the device if the write
    // handed them to the system itself.
    QCOMPARE(pty.readCount(2, 5000), QByteArray("**"));
}

void TstSerialComm::outputFollowedByCloseIsNotLost()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    comm.setOutput(QString(2, QChar(0x1E)));
    // The close follows the write directly, with no turn of the event loop between them that could
    // send leftover output.
    QVERIFY(comm.setPortOpen(false));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(pty.readCount(2, 5000), QByteArray("\x1e\x1e"));
}

void TstSerialComm::vanishedDeviceClosesOnceWithoutSpinning()
{
    Pty pty;
    QVERIFY(pty.open());
    const QString path = pty.slavePath();
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);
    int notifications = 0;
    connect(&comm, &SerialComm::OnComm, this, [&] { ++notifications; });

    // CPU time is compared over the same second that qWait() spends in the event loop, because a
    // spinning port would show up there while the test itself is idle.
    const double cpuBefore = processCpuSeconds();
    pty.closeMaster();
    QTest::qWait(1000);
    const double cpuUsed = processCpuSeconds() - cpuBefore;

    // Exactly one report after a full second: the loss was noticed, and it was not announced again
    // on later turns.
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(path));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(notifications, 0);
    // A port left open on the dead descriptor reports a read error on every turn of the event
    // loop and keeps a whole core busy for the second.
    QVERIFY2(cpuUsed < 0.5, qPrintable(QStringLiteral("CPU time over one second: %1 s").arg(cpuUsed)));
}

void TstSerialComm::removedDeviceNodeClosesThePort()
{
    // The device is reached through a link that then goes away while the terminal itself stays
    // healthy, as a device node that vanishes without a read error.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
    QVERIFY(pty.open());
    // The component is given the link's path, so removing the link takes away the name it knows
    // while the open descriptor stays valid.
    const QString link = dir.filePath(QStringLiteral("ttyLink"));
    QVERIFY(QFile::link(pty.slavePath(), link));

    SerialComm comm;
    setUp(comm, pty);
    comm.setDevicePath(1, link);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(QFile::remove(link));
    // No read error will come to signal this loss, so the component has to notice the missing path
    // by itself while the event loop runs.
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
    // The message names the link as it was configured, not the terminal it pointed to.
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(link));
    QVERIFY(!comm.PortOpen());
}

void TstSerialComm::failedWriteClosesThePort()
{
    Pty pty;
    QVERIFY(pty.open());
    const QString path = pty.slavePath();
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);

    pty.closeMaster();
    // No event loop has run, so only the write itself can find out.
    comm.setOutput(QStringLiteral("**"));
    // Checked straight after setOutput(), so the port must have been closed and the failure
    // reported before that call returned.
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(path));

    // Lets the event loop run over the dead device, where the same loss could be detected a second
    // time; it must not be reported again.
    QTest::qWait(100);
    QCOMPARE(failed.count(), 1);
}

// Runs with a QCoreApplication, so the event loop is there for the port but no display is needed.
QTEST_GUILESS_MAIN(TstSerialComm)
#include "tst_serialcomm.moc"
