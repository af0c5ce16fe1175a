#include "link/linkcontrol.h"
#include "tests/support/pty.h"
#include "link/serialcomm.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <functional>
#include <future>
#include <thread>

#include <grp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

using namespace kolmir;

namespace {

constexpr int kFrame = 41;

// A 41-byte frame that differs from every other frame of the same test.
QByteArray frame(int n)
{
    return QByteArray("X") + QByteArray::number(n).rightJustified(kFrame - 2, '0') + QByteArray("\n");
}

// Runs what the event loop has queued, a few turns over, without waiting for anything new.
void runQueuedEvents()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

// The reason an open gives when the device node is missing.
QString missingReason()
{
    return QStringLiteral("设备不存在（kolmir --list-ports 列出本机的串口）");
}

// A character device number with no driver behind it: a major set aside for local use that
// this system does not list.
dev_t unusedDeviceNumber()
{
    QFile devices(QStringLiteral("/proc/devices"));
    QList<int> taken;
    if (devices.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : devices.readAll().split('\n')) {
            if (line.startsWith("Block"))
                break;
            bool ok = false;
            const int major = line.trimmed().split(' ').value(0).toInt(&ok);
            if (ok)
                taken << major;
        }
    }
    for (const int major : { 60, 61, 62, 63, 120, 121, 122, 123, 124, 125, 126, 127 }) {
        if (!taken.contains(major))
            return makedev(unsigned(major), 0);
    }
    return 0;
}

// Runs `body` in a child process and returns what it wrote to the descriptor it is given,
// or a text starting with "!" when the child did not end normally.
QByteArray inChild(const std::function<void(int)>& body)
{
    int report[2];
    if (::pipe(report) != 0)
        return "!pipe";
    const pid_t child = ::fork();
    if (child < 0)
        return "!fork";
    if (child == 0) {
        ::close(report[0]);
        body(report[1]);
        ::_exit(0);
    }
    ::close(report[1]);
    QByteArray out;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        out.append(buffer, n);
    ::close(report[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "!child ended abnormally";
    return out;
}

void send(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n <= 0)
            return;
        done += n;
    }
}

// The component on port 1 over the pseudo-terminal, set up as the link control sets it.
void setUp(SerialComm& comm, const Pty& pty, int threshold = kFrame)
{
    comm.setDevicePath(1, pty.slavePath());
    comm.setCommPort(1);
    comm.setSettings(QStringLiteral("28800,e,8,1"));
    comm.setRThreshold(threshold);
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
    void openWithoutPermissionSaysWhatWouldHelp_data();
    void openWithoutPermissionSaysWhatWouldHelp();
    void portWithoutADeviceIsTheSystemsPortAtItsPlaceWhenItOpens();
    void portWithoutADeviceAndNoneFoundSaysWhatToDo_data();
    void portWithoutADeviceAndNoneFoundSaysWhatToDo();
    void nameThatIsNoValidTextOpens_data();
    void nameThatIsNoValidTextOpens();
    void secondOpenThroughANameThatIsNoTextFindsThePortHeld();
    void nameUpToTheLockNamesLimitOpens();
    void systemErrorsAreSaidInChinese_data();
    void systemErrorsAreSaidInChinese();
    void settingsLeftByAKilledProgramDoNotStopTheOpen_data();
    void settingsLeftByAKilledProgramDoNotStopTheOpen();
    void driverChecksParityWhenTheSettingsHaveIt_data();
    void driverChecksParityWhenTheSettingsHaveIt();

    void burstRaisesOneNotificationPerThreshold();
    void fewerBytesThanThresholdRaiseNothing();
    void inputWaitingBeforeOpenIsDiscarded();
    void handlerThatPumpsEventsIsNotReentered();
    void handlerThatTakesNothingIsNotCalledAgainUntilMoreArrives();
    void handlerThatYieldsAndTakesNothingIsCalledAgainForWhatCame();
    void handlerThatClosesThePortIsTheLastOne();
    void everyByteValueSurvivesBothWays();
    void peekBytesCopiesAndSkipBytesTakes();
    void skipBytesInTheHandlerRaisesTheNextNotification();
    void floodWithNobodyReadingStaysWithinTheBound();
    void floodTakenInBatchesArrivesWhole();

    void outputReachesDeviceBeforeReturn();
    void largeOutputReachesDeviceWholeBeforeReturn();
    void outputFollowedByCloseIsNotLost();
    void fullOutputQueueIsWaitedFor();
    void readDuringAWriteIsReportedAfterIt();
    void outputQueueThatNeverDrainsClosesTheLinkAndSaysSo();

    void hangUpClosesTheLinkOnceWithoutSpinning_data();
    void hangUpClosesTheLinkOnceWithoutSpinning();
    void removedDeviceNodeClosesThePort();
    void failedWriteClosesThePort();
};

void TstSerialComm::parseSettingsReadsEachField_data()
{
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
    QVERIFY(settings.has_value());
    QCOMPARE(settings->baudRate, baud);
    QCOMPARE(int(settings->parity), parity);
    QCOMPARE(int(settings->dataBits), dataBits);
    QCOMPARE(int(settings->stopBits), stopBits);
}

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
    comm.setSettings(text);
    QSignalSpy failed(&comm, &SerialComm::failed);
    QVERIFY(comm.setPortOpen(true));
    QVERIFY(comm.PortOpen());
    QCOMPARE(failed.count(), 0);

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
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(!comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    const QString message = failed.at(0).at(0).toString();
    QVERIFY2(message.startsWith(QStringLiteral("串口参数无效：")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("“%1”").arg(text)), qPrintable(message));
    QVERIFY2(message.contains(pty.slavePath()), qPrintable(message));
}

void TstSerialComm::openFailureNamesPortDeviceAndReason_data()
{
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("reason");

    QTest::newRow("missing device") << "missing" << 1 << missingReason();
    QTest::newRow("missing device on COM2") << "missing" << 2 << missingReason();
    QTest::newRow("regular file") << "file" << 1 << "不是串口设备";
    QTest::newRow("directory") << "directory" << 1 << "不是串口设备";
    QTest::newRow("device in use") << "in use" << 1 << "端口已被占用";
    // The port's lock file is named after the name; past the system's limit on a name the lock
    // fails, which is no other program holding the port.
    QTest::newRow("name too long for the port's lock") << "long link" << 1
        << "设备名太长，串口的锁文件名会超过系统允许的 255 个字节（请用设备本身的名称 %1）";
    // Nodes of our own for devices that are no terminal: one answers terminal requests with
    // "not a terminal", the other with "invalid argument".
    QTest::newRow("character device, no terminal (null)") << "null node" << 1 << "不是串口设备";
    QTest::newRow("character device, no terminal (random)") << "random node" << 1 << "不是串口设备";
    // The controlling-terminal node without a controlling terminal fails the same way.
    QTest::newRow("device number without a driver") << "no driver" << 1 << "设备未接上，或这个设备号没有驱动";
    QTest::newRow("pseudo-terminal master, by descriptor") << "master fd" << 1 << "这是伪终端的主设备端，不是串口";
}

void TstSerialComm::openFailureNamesPortDeviceAndReason()
{
    QFETCH(QString, cause);
    QFETCH(int, port);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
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
    } else if (cause == u"long link") {
        path = dir.filePath(QString(245, u'l'));
        QVERIFY(QFile::link(pty.slavePath(), path));
    } else if (cause == u"master fd") {
        // Through a link in our own folder, so the port's lock is ours alone.
        path = dir.filePath(QStringLiteral("ttyMaster"));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(pty.masterFd()), path));
    } else if (cause.endsWith(u" node") || cause == u"no driver") {
        const dev_t number = cause == u"null node"   ? makedev(1, 3)
                           : cause == u"random node" ? makedev(1, 8)
                                                     : unusedDeviceNumber();
        if (number == 0)
            QSKIP("no free device number");
        path = dir.filePath(QStringLiteral("node"));
        if (::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0600, number) != 0)
            QSKIP("no right to make device nodes here");
    } else {
        path = pty.slavePath();
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }

    SerialComm comm;
    setUp(comm, pty);
    comm.setDevicePath(port, path);
    comm.setCommPort(port);
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(!comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    if (reason.contains(u"%1"))
        reason = reason.arg(pty.slavePath());
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法打开 COM%1 (%2)：%3").arg(port).arg(path, reason));

    // Once the cause is gone the same component opens.
    holder.close();
    comm.setDevicePath(port, pty.slavePath());
    QVERIFY(comm.setPortOpen(true));
    QCOMPARE(failed.count(), 1);
}

void TstSerialComm::openWithoutPermissionSaysWhatWouldHelp_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("reason");
    const group* dialout = ::getgrnam("dialout");
    const QString groupName = dialout ? QString::fromLocal8Bit(dialout->gr_name) : QStringLiteral("20");
    QTest::newRow("its group may use it") << 0660 << QStringLiteral("没有权限（请把用户加入 %1 组，然后重新登录）").arg(groupName);
    // No group helps a device only its owner may use; the message says who may change that.
    QTest::newRow("only its owner may use it") << 0600
        << QStringLiteral("没有权限（只有设备的所有者 root 能使用它，权限 600，加入用户组也没有用；"
                          "管理员可以把它交给 dialout 组：sudo chgrp dialout %1; sudo chmod 660 %1）");
}

void TstSerialComm::openWithoutPermissionSaysWhatWouldHelp()
{
    QFETCH(int, mode);
    QFETCH(QString, reason);
    if (::geteuid() != 0)
        QSKIP("needs root to make device nodes and to become a user without the right");

    // A node of our own for the terminal, root's and the dialout group's, in a folder anyone
    // may enter; the child is a user in neither.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QFile::setPermissions(dir.path(), QFile::permissions(dir.path()) | QFile::ExeOther | QFile::ExeGroup));
    Pty pty;
    QVERIFY(pty.open());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(pty.slavePath()).constData(), &info), 0);
    const QString path = dir.filePath(QStringLiteral("ttyNode"));
    const QByteArray node = QFile::encodeName(path);
    if (::mknod(node.constData(), S_IFCHR | 0600, info.st_rdev) != 0)
        QSKIP("no right to make device nodes here");
    const group* dialout = ::getgrnam("dialout");
    QCOMPARE(::chown(node.constData(), 0, dialout ? dialout->gr_gid : 20), 0);
    QCOMPARE(::chmod(node.constData(), mode_t(mode)), 0);

    const QByteArray out = inChild([&](int report) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
            send(report, "!no other user");
            return;
        }
        SerialComm comm;
        setUp(comm, pty);
        comm.setDevicePath(1, path);
        QObject::connect(&comm, &SerialComm::failed, [report](const QString& message) { send(report, message.toUtf8()); });
        if (comm.setPortOpen(true))
            send(report, "!opened");
    });
    if (out == "!no other user")
        QSKIP("cannot become another user here");
    QCOMPARE(QString::fromUtf8(out), QStringLiteral("无法打开 COM1 (%1)：%2").arg(path, reason.contains(u"%1") ? reason.arg(path) : reason));
}

void TstSerialComm::portWithoutADeviceIsTheSystemsPortAtItsPlaceWhenItOpens()
{
    Pty builtIn, adapter, later;
    QVERIFY(builtIn.open());
    QVERIFY(adapter.open());
    QVERIFY(later.open());
    SerialComm comm;
    setUp(comm, builtIn);
    comm.setDevicePath(1, QString());
    QStringList system{builtIn.slavePath(), adapter.slavePath()};
    comm.setPortFinder([&] { return system; });
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(!comm.deviceGiven(1));
    QCOMPARE(comm.devicePath(2), adapter.slavePath());
    comm.setCommPort(2);
    QVERIFY(comm.setPortOpen(true));
    QCOMPARE(comm.openPath(), adapter.slavePath());
    QCOMPARE(adapter.slaveSpeed(), 28800L);

    // A restart reopens the device the start opened, even when the list has changed meanwhile.
    system = QStringList{later.slavePath()};
    QVERIFY(comm.reopen());
    QCOMPARE(comm.openPath(), adapter.slavePath());
    QVERIFY(comm.setPortOpen(false));

    // Plugged in after the program started: found at the next open.
    comm.setCommPort(1);
    QVERIFY(comm.setPortOpen(true));
    QCOMPARE(comm.openPath(), later.slavePath());
    QVERIFY(comm.setPortOpen(false));

    // A device given for the port wins over the ports found.
    comm.setDevicePath(1, builtIn.slavePath());
    QVERIFY(comm.deviceGiven(1));
    QVERIFY(comm.setPortOpen(true));
    QCOMPARE(comm.openPath(), builtIn.slavePath());
    QCOMPARE(failed.count(), 0);
}

void TstSerialComm::portWithoutADeviceAndNoneFoundSaysWhatToDo_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("found");
    QTest::addColumn<QString>("message");
    QTest::newRow("no port at all") << 1 << 0
        << "无法打开 COM1：本机没有串口（请接上串口适配器；kolmir --list-ports 列出本机的串口）";
    QTest::newRow("COM2 with one port") << 2 << 1
        << "无法打开 COM2：本机只有 1 个串口，没有第 2 个（kolmir --list-ports 列出本机的串口）";
}

void TstSerialComm::portWithoutADeviceAndNoneFoundSaysWhatToDo()
{
    QFETCH(int, port);
    QFETCH(int, found);
    QFETCH(QString, message);
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setDevicePath(1, QString());
    comm.setPortFinder([&] { return found > 0 ? QStringList{pty.slavePath()} : QStringList{}; });
    comm.setCommPort(port);
    QSignalSpy failed(&comm, &SerialComm::failed);
    QVERIFY(!comm.setPortOpen(true));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), message);
}

void TstSerialComm::nameThatIsNoValidTextOpens_data()
{
    QTest::addColumn<QString>("tmpdir");
    QTest::newRow("as it is") << "";
    // Nothing of the temporary folder goes into what the port is opened by.
    QTest::newRow("a long TMPDIR") << "long";
    QTest::newRow("TMPDIR a regular file") << "file";
}

void TstSerialComm::nameThatIsNoValidTextOpens()
{
    QFETCH(QString, tmpdir);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
    QVERIFY(pty.open());
    const QByteArray savedTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    const auto restoreTmp = qScopeGuard([&] {
        if (hadTmp)
            qputenv("TMPDIR", savedTmp);
        else
            qunsetenv("TMPDIR");
    });
    if (tmpdir == u"long") {
        QString folder = dir.path();
        for (int i = 0; i < 4; ++i)
            folder += u'/' + QString(60, QChar(u'a' + i));
        QVERIFY(QDir().mkpath(folder));
        qputenv("TMPDIR", QFile::encodeName(folder));
    } else if (tmpdir == u"file") {
        QFile file(dir.filePath(QStringLiteral("notAFolder")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        qputenv("TMPDIR", QFile::encodeName(file.fileName()));
    }
    // Bytes 0xFF 0xFE are no UTF-8; the name is the system's and must be used as it is.
    const QByteArray name = QFile::encodeName(dir.path()) + "/tty\xff\xfe";
    QCOMPARE(::symlink(QFile::encodeName(pty.slavePath()).constData(), name.constData()), 0);

    SerialComm comm;
    setUp(comm, pty);
    comm.setDeviceName(1, name);
    QCOMPARE(comm.deviceName(1), name);
    QSignalSpy failed(&comm, &SerialComm::failed);
    QVERIFY2(comm.setPortOpen(true), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(pty.slaveSpeed(), 28800L);

    QStringList received;
    connect(&comm, &SerialComm::OnComm, this, [&] { received << comm.Input(); });
    QVERIFY(pty.write(frame(1)));
    QTRY_COMPARE(received, QStringList({ QString::fromLatin1(frame(1)) }));
    comm.setOutput(QStringLiteral("**"));
    QCOMPARE(pty.readCount(2, 5000), QByteArray("**"));
    QVERIFY(comm.setPortOpen(false));

    // Gone, it is reported as missing, the name shown as well as it can be.
    QCOMPARE(::unlink(name.constData()), 0);
    QVERIFY(!comm.setPortOpen(true));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("无法打开 COM1 (%1)：%2").arg(QFile::decodeName(name), missingReason()));
}

// As root no exclusive open keeps a second user out; the port's lock file does, and a name that
// is no text must lead to the same lock as any other name of the device.
void TstSerialComm::secondOpenThroughANameThatIsNoTextFindsThePortHeld()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
    QVERIFY(pty.open());
    const QByteArray name = QFile::encodeName(dir.path()) + "/tty\xff\xfe";
    QCOMPARE(::symlink(QFile::encodeName(pty.slavePath()).constData(), name.constData()), 0);

    SerialComm first;
    setUp(first, pty);
    first.setDeviceName(1, name);
    QVERIFY(first.setPortOpen(true));

    for (const QByteArray& second : {name, QFile::encodeName(pty.slavePath())}) {
        SerialComm comm;
        setUp(comm, pty);
        comm.setDeviceName(1, second);
        QSignalSpy failed(&comm, &SerialComm::failed);
        QVERIFY(!comm.setPortOpen(true));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
            QStringLiteral("无法打开 COM1 (%1)：端口已被占用").arg(QFile::decodeName(second)));
    }
    QVERIFY(first.PortOpen());
}

// The lock file is "LCK.." and the path with '/' made '_'; a name of 255 bytes is the most the
// system takes.
void TstSerialComm::nameUpToTheLockNamesLimitOpens()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
    QVERIFY(pty.open());
    const qsizetype fits = 255 - qsizetype(qstrlen("LCK..")) - (QFile::encodeName(dir.path()).size() + 1);
    QVERIFY(fits > 0);
    for (const qsizetype length : {fits, fits + 1}) {
        const QString path = dir.filePath(QString(length, u'l'));
        QVERIFY(QFile::link(pty.slavePath(), path));
        SerialComm comm;
        setUp(comm, pty);
        comm.setDevicePath(1, path);
        QSignalSpy failed(&comm, &SerialComm::failed);
        QCOMPARE(comm.setPortOpen(true), length == fits);
        QCOMPARE(failed.count(), length == fits ? 0 : 1);
        if (length > fits)
            QVERIFY(failed.at(0).at(0).toString().contains(QStringLiteral("设备名太长")));
        QVERIFY(comm.setPortOpen(false));
    }
}

void TstSerialComm::systemErrorsAreSaidInChinese_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not a folder") << int(ENOTDIR) << "路径中有一项不是文件夹";
    QTest::newRow("no such file") << int(ENOENT) << "设备不存在";
    QTest::newRow("one without a text of ours") << int(EXDEV) << QStringLiteral("系统错误（错误号 %1）").arg(EXDEV);
}

void TstSerialComm::systemErrorsAreSaidInChinese()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QCOMPARE(systemErrorReason(code), reason);
}

void TstSerialComm::settingsLeftByAKilledProgramDoNotStopTheOpen_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<long>("speed");
    QTest::newRow("same settings again") << "28800,e,8,1" << 28800L;
    QTest::newRow("other speed") << "9600,e,8,1" << 9600L;
}

void TstSerialComm::settingsLeftByAKilledProgramDoNotStopTheOpen()
{
    QFETCH(QString, settings);
    QFETCH(long, speed);
    Pty pty;
    QVERIFY(pty.open());
    // A program opens the terminal at 28800 with even parity and dies without closing it, so
    // nothing puts the terminal's settings back.
    const QByteArray out = inChild([&](int report) {
        QSerialPort port;
        port.setPortName(pty.slavePath());
        port.setBaudRate(28800);
        port.setParity(QSerialPort::EvenParity);
        send(report, port.open(QIODevice::ReadWrite) ? "opened" : "failed");
        ::_exit(0);
    });
    QCOMPARE(out, QByteArray("opened"));
    QCOMPARE(pty.slaveSpeed(), 28800L);

    SerialComm comm;
    setUp(comm, pty);
    comm.setSettings(settings);
    QSignalSpy failed(&comm, &SerialComm::failed);
    QVERIFY2(comm.setPortOpen(true), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(pty.slaveSpeed(), speed);
    QVERIFY(pty.slaveTermios().c_iflag & INPCK);

    QStringList received;
    connect(&comm, &SerialComm::OnComm, this, [&] { received << comm.Input(); });
    QVERIFY(pty.write(frame(2)));
    QTRY_COMPARE(received, QStringList({ QString::fromLatin1(frame(2)) }));
}

void TstSerialComm::driverChecksParityWhenTheSettingsHaveIt_data()
{
    QTest::addColumn<QString>("settings");
    QTest::addColumn<bool>("checked");
    QTest::newRow("even") << "28800,e,8,1" << true;
    QTest::newRow("odd") << "9600,o,8,1" << true;
    QTest::newRow("none") << "9600,n,8,1" << false;
}

void TstSerialComm::driverChecksParityWhenTheSettingsHaveIt()
{
    QFETCH(QString, settings);
    QFETCH(bool, checked);
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setSettings(settings);
    QVERIFY(comm.setPortOpen(true));

    // A pseudo-terminal drops the parity flag itself but keeps the input flags: a byte with a
    // parity error comes through as NUL, neither dropped (IGNPAR) nor marked (PARMRK).
    const termios t = pty.slaveTermios();
    QCOMPARE(bool(t.c_iflag & INPCK), checked);
    QCOMPARE(bool(t.c_iflag & IGNPAR), false);
    QCOMPARE(bool(t.c_iflag & PARMRK), false);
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
        events << comm.CommEvent();
        received << comm.Input();
    });

    const QByteArray burst = frame(1) + frame(2) + frame(3);
    QVERIFY(pty.write(burst));
    QTRY_COMPARE(received.size(), 3);
    // Nothing is left, so nothing more may come.
    runQueuedEvents();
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
    QTRY_COMPARE(comm.InBufferCount(), kFrame - 1);
    runQueuedEvents();
    QVERIFY(received.isEmpty());

    QVERIFY(pty.write(whole.right(1)));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0), QString::fromLatin1(whole));
}

void TstSerialComm::inputWaitingBeforeOpenIsDiscarded()
{
    Pty pty;
    QVERIFY(pty.open());
    QVERIFY(pty.write(frame(1) + frame(2)));
    // The bytes wait at the slave before the port opens.
    QTRY_COMPARE(pty.slaveInputCount(), 2 * kFrame);

    SerialComm comm;
    setUp(comm, pty);
    QStringList received;
    connect(&comm, &SerialComm::OnComm, this, [&] { received << comm.Input(); });
    QVERIFY(comm.setPortOpen(true));
    runQueuedEvents();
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
        deepest = std::max(deepest, ++depth);
        received << comm.Input();
        if (received.size() == 1) {
            // Two more frames come in while this handler yields; they must wait for it to end.
            QVERIFY(pty.write(frame(2) + frame(3)));
            const QDeadlineTimer deadline(5000);
            while (comm.InBufferCount() < 2 * kFrame && !deadline.hasExpired())
                LinkControl::pumpEvents();
            LinkControl::pumpEvents();
        }
        --depth;
    });

    QVERIFY(pty.write(frame(1)));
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
    runQueuedEvents();
    QCOMPARE(calls, 1);

    QVERIFY(pty.write("Y"));
    QTRY_COMPARE(calls, 2);
    QCOMPARE(comm.InBufferCount(), kFrame + 1);
}

// The port reads on while a handler yields but reports nothing of it, the handler being its
// own report: what came must still raise the next notification once the handler ends.
void TstSerialComm::handlerThatYieldsAndTakesNothingIsCalledAgainForWhatCame()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    QList<int> waiting;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        waiting << comm.InBufferCount();
        if (waiting.size() == 1) {
            QVERIFY(pty.write(frame(2)));
            const QDeadlineTimer deadline(5000);
            while (comm.InBufferCount() < 2 * kFrame && !deadline.hasExpired())
                LinkControl::pumpEvents();
        }
    });

    QVERIFY(pty.write(frame(1)));
    QTRY_COMPARE(waiting.size(), 2);
    runQueuedEvents();
    QCOMPARE(waiting, QList<int>({ kFrame, 2 * kFrame }));
}

void TstSerialComm::handlerThatClosesThePortIsTheLastOne()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    // Two frames wait, so a second notification would be due if the port stayed open.
    QStringList received;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        received << comm.Input();
        comm.setPortOpen(false);
    });
    QVERIFY(pty.write(frame(1) + frame(2)));
    QTRY_COMPARE(received.size(), 1);
    runQueuedEvents();
    QCOMPARE(received, QStringList({ QString::fromLatin1(frame(1)) }));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(comm.Input(), QString());

    // The component opens again as if nothing had happened; what came meanwhile is stale.
    QVERIFY(comm.setPortOpen(true));
    QVERIFY(pty.write(frame(3)));
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(1), QString::fromLatin1(frame(3)));
}

void TstSerialComm::everyByteValueSurvivesBothWays()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty, 256);
    QVERIFY(comm.setPortOpen(true));

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));

    QString received;
    connect(&comm, &SerialComm::OnComm, this, [&] { received = comm.Input(); });
    QVERIFY(pty.write(all));
    QTRY_COMPARE(received.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(received.at(b).unicode(), char16_t(b));

    comm.setOutput(received);
    QCOMPARE(pty.readCount(256, 5000), all);
}

void TstSerialComm::peekBytesCopiesAndSkipBytesTakes()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty, 0);
    QVERIFY(comm.setPortOpen(true));

    QVERIFY(pty.write("abcdef"));
    QTRY_COMPARE(comm.InBufferCount(), 6);
    char buffer[16] = {};
    QCOMPARE(comm.peekBytes(buffer, 4), qint64(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("abcd"));
    QCOMPARE(comm.InBufferCount(), 6);
    QCOMPARE(comm.peekBytes(buffer, sizeof buffer), qint64(6));
    QCOMPARE(QByteArray(buffer, 6), QByteArray("abcdef"));

    QCOMPARE(comm.skipBytes(2), qint64(2));
    QCOMPARE(comm.InBufferCount(), 4);
    QCOMPARE(comm.skipBytes(100), qint64(4));
    QCOMPARE(comm.InBufferCount(), 0);
    QCOMPARE(comm.peekBytes(buffer, sizeof buffer), qint64(0));
    QCOMPARE(comm.skipBytes(1), qint64(0));
}

void TstSerialComm::skipBytesInTheHandlerRaisesTheNextNotification()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty, 0);
    QVERIFY(comm.setPortOpen(true));

    // Three frames wait before notifications start; one more byte starts them.
    QVERIFY(pty.write(frame(1) + frame(2) + frame(3)));
    QTRY_COMPARE(comm.InBufferCount(), 3 * kFrame);
    comm.setRThreshold(kFrame);
    QByteArray taken;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        char buffer[kFrame];
        QCOMPARE(comm.peekBytes(buffer, kFrame), qint64(kFrame));
        taken.append(buffer, kFrame);
        QCOMPARE(comm.skipBytes(kFrame), qint64(kFrame));
    });
    QVERIFY(pty.write("Y"));
    QTRY_COMPARE(taken, frame(1) + frame(2) + frame(3));
    runQueuedEvents();
    QCOMPARE(comm.InBufferCount(), 1);
}

void TstSerialComm::floodWithNobodyReadingStaysWithinTheBound()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty, 0);
    QVERIFY(comm.setPortOpen(true));

    // Offer bytes while the event loop runs until the system takes no more: the component has
    // stopped at its bound and the rest waits in the kernel.
    const QByteArray chunk(4096, 'F');
    qint64 written = 0;
    qint64 most = 0;
    bool full = false;
    const QDeadlineTimer deadline(30000);
    while (!full && !deadline.hasExpired()) {
        const qsizetype n = pty.offer(chunk);
        written += n;
        QCoreApplication::processEvents();
        most = qMax<qint64>(most, comm.InBufferCount());
        full = n == 0 && comm.InBufferCount() == SerialComm::kReadBufferBytes && pty.slaveInputCount() > 0;
    }
    QVERIFY(full);
    runQueuedEvents();
    QCOMPARE(most, SerialComm::kReadBufferBytes);
    QCOMPARE(comm.InBufferCount(), int(SerialComm::kReadBufferBytes));

    // Taking some lets more in, up to the bound again; everything offered arrives.
    qint64 received = comm.Input().size();
    QTRY_VERIFY(comm.InBufferCount() > 0);
    while (received < written) {
        QTRY_VERIFY(comm.InBufferCount() > 0);
        QVERIFY(comm.InBufferCount() <= SerialComm::kReadBufferBytes);
        received += comm.skipBytes(comm.InBufferCount());
    }
    QCOMPARE(received, written);
}

void TstSerialComm::floodTakenInBatchesArrivesWhole()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    constexpr int kFrames = 6000;
    QByteArray sent;
    for (int n = 0; n < kFrames; ++n)
        sent += frame(n);

    // The handler takes every whole frame waiting, in one turn, straight from the bytes.
    QByteArray received;
    int most = 0;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        most = qMax(most, comm.InBufferCount());
        char buffer[4096];
        const qint64 n = comm.peekBytes(buffer, sizeof buffer);
        const qint64 whole = n - n % kFrame;
        received.append(buffer, whole);
        QCOMPARE(comm.skipBytes(whole), whole);
    });
    // The device writes as fast as the line takes it; it gives up when the test does.
    std::atomic<bool> giveUp = false;
    std::thread writer([&] {
        for (qsizetype done = 0; done < sent.size() && !giveUp;) {
            const qsizetype n = pty.offer(sent.mid(done, 4096));
            done += n;
            if (n == 0) {
                pollfd p { pty.masterFd(), POLLOUT, 0 };
                ::poll(&p, 1, 100);
            }
        }
    });
    const bool whole = QTest::qWaitFor([&] { return received.size() >= sent.size(); }, 60000);
    giveUp = true;
    writer.join();
    QVERIFY2(whole, qPrintable(QStringLiteral("%1 of %2 bytes").arg(received.size()).arg(sent.size())));
    QVERIFY(received == sent);
    QVERIFY(most <= SerialComm::kReadBufferBytes);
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

void TstSerialComm::largeOutputReachesDeviceWholeBeforeReturn()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setWriteDrainMs(60000);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);

    // Far more than the system takes at once; the device reads as it comes.
    QByteArray bytes;
    for (int i = 0; i < 65536; ++i)
        bytes.append(char(i % 251));
    QByteArray got;
    std::thread device([&] { got = pty.readCount(bytes.size(), 30000); });
    comm.setOutput(QString::fromLatin1(bytes));
    // No event loop runs from here on.
    device.join();
    QCOMPARE(got.size(), bytes.size());
    QVERIFY(got == bytes);
    QCOMPARE(failed.count(), 0);
    QVERIFY(comm.PortOpen());
}

void TstSerialComm::outputFollowedByCloseIsNotLost()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    QVERIFY(comm.setPortOpen(true));

    comm.setOutput(QString(2, QChar(0x1E)));
    QVERIFY(comm.setPortOpen(false));
    QVERIFY(!comm.PortOpen());
    QCOMPARE(pty.readCount(2, 5000), QByteArray("\x1e\x1e"));
}

void TstSerialComm::fullOutputQueueIsWaitedFor()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setWriteDrainMs(60000);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);

    // Nobody reads: the queue toward the device is full when the command goes out. The device
    // starts reading only once the write has found it full, from inside the write.
    const qsizetype queued = pty.fillOutputQueue();
    QVERIFY(queued > 0);
    std::promise<void> startReading;
    std::atomic<bool> foundFull = false;
    QObject context;
    connect(&comm.port(), &QSerialPort::errorOccurred, &context, [&](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError && !foundFull.exchange(true))
            startReading.set_value();
    });
    QByteArray got;
    std::thread device([&] {
        startReading.get_future().wait();
        got = pty.readCount(queued + 2, 30000);
    });
    comm.setOutput(QStringLiteral("**"));
    if (!foundFull.exchange(true))
        startReading.set_value();
    device.join();

    QVERIFY(foundFull);
    QCOMPARE(failed.count(), 0);
    QVERIFY(comm.PortOpen());
    QCOMPARE(got.size(), queued + 2);
    QVERIFY(got.endsWith("**"));
}

// While a write waits for room the port reads the line. A frame read there is reported from
// the event loop once the write is done, never from inside the handler that writes.
void TstSerialComm::readDuringAWriteIsReportedAfterIt()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setWriteDrainMs(60000);
    QVERIFY(comm.setPortOpen(true));

    bool writing = false;
    QList<bool> raisedWhileWriting;
    connect(&comm, &SerialComm::OnComm, this, [&] {
        raisedWhileWriting << writing;
        comm.Input();
    });

    // The queue toward the device is full and a frame waits to be read when the command goes
    // out; the command is larger than any room the system may find meanwhile. The device reads
    // the queue only once the port has read the frame, which it can only do inside the write.
    const qsizetype queued = pty.fillOutputQueue();
    QVERIFY(queued > 0);
    QVERIFY(pty.write(frame(1)));
    const QString command(65536, u'*');
    std::atomic<bool> frameRead = false;
    QObject context;
    connect(&comm.port(), &QSerialPort::readyRead, &context, [&] { frameRead = true; });
    std::thread device([&] {
        const QDeadlineTimer deadline(30000);
        while (!frameRead && !deadline.hasExpired())
            std::this_thread::yield();
        pty.readCount(queued + command.size(), 30000);
    });
    writing = true;
    comm.setOutput(command);
    writing = false;
    device.join();
    QVERIFY(frameRead);
    QVERIFY(comm.PortOpen());

    QTRY_COMPARE(raisedWhileWriting.size(), 1);
    QCOMPARE(raisedWhileWriting, QList<bool>({ false }));
}

void TstSerialComm::outputQueueThatNeverDrainsClosesTheLinkAndSaysSo()
{
    Pty pty;
    QVERIFY(pty.open());
    SerialComm comm;
    setUp(comm, pty);
    comm.setWriteDrainMs(50);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);

    // Nobody reads. The system may still move some of what it queued further on, making room
    // for a few bytes after the queue was found full; a command as large as all that the queue
    // holds can never go out whole, whenever that happens.
    const qsizetype queued = pty.fillOutputQueue();
    QVERIFY(queued > 0);
    comm.setOutput(QString(queued + 1, u'*'));

    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("与 COM1 (%1) 的连接已断开：发送超时，设备 0.05 秒内没有接收数据").arg(pty.slavePath()));
}

void TstSerialComm::hangUpClosesTheLinkOnceWithoutSpinning_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("portReports");
    QTest::addColumn<QString>("reason");

    // The device goes with its node, as an unplugged adapter does; or the terminal is hung up
    // while its node stays. Ports differ in what they make of the end of file a hung-up terminal
    // reads: an error, or nothing at all. The link is lost either way.
    QTest::newRow("device gone, the port reports an error") << "gone" << true << "设备已移除";
    QTest::newRow("device gone, the port reports nothing") << "gone" << false << "设备已移除";
    QTest::newRow("hung up, node stays, the port reports an error") << "hung up" << true << "设备已断开";
    QTest::newRow("hung up, node stays, the port reports nothing") << "hung up" << false << "设备已断开";
}

void TstSerialComm::hangUpClosesTheLinkOnceWithoutSpinning()
{
    QFETCH(QString, how);
    QFETCH(bool, portReports);
    QFETCH(QString, reason);

    Pty pty;
    QVERIFY(pty.open());
    const QString path = pty.slavePath();
    SerialComm comm;
    setUp(comm, pty);
    // Only the hang-up itself can tell, not the periodic look at the device node.
    comm.setPresenceCheckMs(0);
    QVERIFY(comm.setPortOpen(true));
    if (!portReports)
        QObject::disconnect(&comm.port(), &QSerialPort::errorOccurred, &comm, nullptr);
    QSignalSpy failed(&comm, &SerialComm::failed);
    int notifications = 0;
    connect(&comm, &SerialComm::OnComm, this, [&] { ++notifications; });

    if (how == u"gone") {
        pty.closeMaster();
    } else if (::ioctl(pty.slaveFd(), TIOCVHANGUP) != 0) {
        QSKIP("no right to hang up a terminal here");
    }
    // The read at the end of a hung-up terminal reports the error number that was left over;
    // the one a full output queue gives must not pass for that.
    errno = EAGAIN;

    // A few turns of the event loop see it; a port left open on the hung-up descriptor would be
    // woken on every turn, for good.
    int turns = 0;
    for (; comm.PortOpen() && turns < 10; ++turns)
        QCoreApplication::processEvents();
    QVERIFY2(!comm.PortOpen(), qPrintable(QStringLiteral("still open after %1 turns").arg(turns)));
    runQueuedEvents();
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：%2").arg(path, reason));
    QCOMPARE(notifications, 0);
    // Nothing is left that wakes the loop.
    bool quiet = false;
    for (int i = 0; i < 10 && !quiet; ++i)
        quiet = !QAbstractEventDispatcher::instance()->processEvents(QEventLoop::AllEvents);
    QVERIFY(quiet);
}

void TstSerialComm::removedDeviceNodeClosesThePort()
{
    // The device is reached through a link that then goes away while the terminal itself stays
    // healthy, as a device node that vanishes without a read error.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    Pty pty;
    QVERIFY(pty.open());
    const QString link = dir.filePath(QStringLiteral("ttyLink"));
    QVERIFY(QFile::link(pty.slavePath(), link));

    SerialComm comm;
    setUp(comm, pty);
    comm.setDevicePath(1, link);
    QVERIFY(comm.setPortOpen(true));
    QSignalSpy failed(&comm, &SerialComm::failed);

    QVERIFY(QFile::remove(link));
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, 5000);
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
    QVERIFY(!comm.PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(path));

    runQueuedEvents();
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(TstSerialComm)
#include "tst_serialcomm.moc"
