#include "link/linkcontrol.h"
#include "link/serialcomm.h"
#include "reading/frame.h"
#include "tests/support/frames.h"
#include "tests/support/pty.h"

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

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

using namespace kolmir;

namespace {

constexpr int kFrame = test::kFrameBytes;
using test::numberedFrame;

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

// A component on port 1 over `path`, set up as the link control sets it, keeping its lock files
// in `lockFolder`.
std::unique_ptr<SerialComm> makeComm(const QString& path, const QString& lockFolder, int threshold = kFrame)
{
    auto comm = std::make_unique<SerialComm>();
    comm->setLockFolder(lockFolder);
    comm->setDevicePath(1, path);
    comm->setCommPort(1);
    comm->setSettings(QStringLiteral("28800,e,8,1"));
    comm->setRThreshold(threshold);
    comm->setInputLen(threshold);
    return comm;
}

// The first line of a lock file: the process id of its holder.
qint64 lockFilePid(const QString& file)
{
    QFile lock(file);
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    return lock.readLine().trimmed().toLongLong();
}

// A process of the test that waits until it is told to end (by closing its pipe), having done
// `prepare` first; the parent learns when that is done.
class Waiter {
public:
    explicit Waiter(const std::function<bool()>& prepare = [] { return true; })
    {
        int ready[2], hold[2];
        if (::pipe(ready) != 0 || ::pipe(hold) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            const char ok = prepare() ? '1' : '0';
            (void)!::write(ready[1], &ok, 1);
            char end;
            while (::read(hold[0], &end, 1) > 0) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        m_hold = hold[1];
        char ok = '0';
        m_ready = m_pid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    Waiter(const Waiter&) = delete;
    Waiter& operator=(const Waiter&) = delete;
    ~Waiter() { end(); }

    bool ready() const { return m_ready; }
    qint64 pid() const { return m_pid; }
    void end()
    {
        if (m_hold >= 0)
            ::close(m_hold);
        m_hold = -1;
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_hold = -1;
    bool m_ready = false;
};

// What /proc says this process is called, as a message names the holder of a port.
QString ownProgramName()
{
    QFile comm(QStringLiteral("/proc/self/comm"));
    return comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed()) : QString();
}

} // namespace

class TstSerialComm : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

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
    void portHeldThroughAnyNameOfItsDeviceIsRefusedBeforeAnyByte_data();
    void portHeldThroughAnyNameOfItsDeviceIsRefusedBeforeAnyByte();
    void flockOfAnotherProcessKeepsThePort();
    void lockFileOfAnotherProgramIsHonouredUnlessStale_data();
    void lockFileOfAnotherProgramIsHonouredUnlessStale();
    void lockFileGoesWithTheClose();
    void linkOfAnyLengthOpensANodeUpToTheLockNamesLimit();
    void restartReopensTheDeviceItsStartOpened();
    void restartOfADeviceThatWentSaysSo();
    void readLengthIsOneReadingFrame();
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
    void presenceCheckSeesTheNodeGoOrStandForAnotherDevice_data();
    void presenceCheckSeesTheNodeGoOrStandForAnotherDevice();
    void secondNodeOfADeviceIsLockedByItsNodeUnderDev();
    void failedWriteClosesThePort();

private:
    QString lockFolder() const { return m_locks->path(); }
    // The lock file other serial programs keep for the fixture's terminal.
    QString lockFile() const;

    // Every test has a pseudo-terminal standing in for the device, a lock folder of its own,
    // and the component on port 1 over the terminal, set up as the link control sets it.
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<QTemporaryDir> m_locks;
    std::unique_ptr<SerialComm> m_comm;
};

void TstSerialComm::init()
{
    m_pty = std::make_unique<Pty>();
    QVERIFY(m_pty->open());
    m_locks = std::make_unique<QTemporaryDir>();
    QVERIFY(m_locks->isValid());
    m_comm = makeComm(m_pty->slavePath(), lockFolder());
}

void TstSerialComm::cleanup()
{
    m_comm.reset();
    m_locks.reset();
    m_pty.reset();
}

QString TstSerialComm::lockFile() const
{
    return lockFolder() + QStringLiteral("/LCK..") + m_pty->slavePath().mid(5).replace(u'/', u'_');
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

    m_comm->setSettings(text);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    QVERIFY(m_comm->setPortOpen(true));
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(failed.count(), 0);

    QCOMPARE(m_pty->slaveSpeed(), speed);
    QCOMPARE(bool(m_pty->slaveTermios().c_cflag & CSTOPB), twoStopBits);
    // A pseudo-terminal keeps neither the parity flag nor a character size other than 8 bits,
    // so these are read from the port.
    QCOMPARE(int(m_comm->port().parity()), parity);
    QCOMPARE(int(m_comm->port().dataBits()), dataBits);
    QCOMPARE(m_comm->port().baudRate(), qint32(speed));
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
    m_comm->setSettings(text);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);

    QVERIFY(!m_comm->setPortOpen(true));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    const QString message = failed.at(0).at(0).toString();
    QVERIFY2(message.startsWith(QStringLiteral("串口参数无效：")), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("“%1”").arg(text)), qPrintable(message));
    QVERIFY2(message.contains(m_pty->slavePath()), qPrintable(message));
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
    } else if (cause == u"master fd") {
        // Through a link in our own folder, so the port's lock is ours alone.
        path = dir.filePath(QStringLiteral("ttyMaster"));
        QVERIFY(QFile::link(QStringLiteral("/proc/self/fd/%1").arg(m_pty->masterFd()), path));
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
        path = m_pty->slavePath();
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }

    m_comm->setDevicePath(port, path);
    m_comm->setCommPort(port);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);

    QVERIFY(!m_comm->setPortOpen(true));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    if (reason.contains(u"%1"))
        reason = reason.arg(m_pty->slavePath());
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法打开 COM%1 (%2)：%3").arg(port).arg(path, reason));

    // Once the cause is gone the same component opens.
    holder.close();
    m_comm->setDevicePath(port, m_pty->slavePath());
    QVERIFY(m_comm->setPortOpen(true));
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
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_pty->slavePath()).constData(), &info), 0);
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
        const auto comm = makeComm(path, lockFolder());
        QObject::connect(comm.get(), &SerialComm::failed, [report](const QString& message) { send(report, message.toUtf8()); });
        if (comm->setPortOpen(true))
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
    SerialComm& comm = *m_comm;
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
    m_comm->setDevicePath(1, QString());
    m_comm->setPortFinder([&] { return found > 0 ? QStringList{m_pty->slavePath()} : QStringList{}; });
    m_comm->setCommPort(port);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    QVERIFY(!m_comm->setPortOpen(true));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), message);
}

void TstSerialComm::nameThatIsNoValidTextOpens_data()
{
    QTest::addColumn<bool>("node");
    QTest::addColumn<QString>("tmpdir");
    // A link leads to a node whose name is text: nothing of the temporary folder goes into what
    // the port is opened by.
    QTest::newRow("link") << false << "";
    QTest::newRow("link, a long TMPDIR") << false << "long";
    QTest::newRow("link, TMPDIR a regular file") << false << "file";
    // A node whose own name is no text is reached through a link of ours. (A pseudo-terminal
    // opens only through its own node, so the node is of a device that is no terminal.)
    QTest::newRow("node, reaching its driver") << true << "";
}

void TstSerialComm::nameThatIsNoValidTextOpens()
{
    QFETCH(bool, node);
    QFETCH(QString, tmpdir);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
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
    if (node) {
        if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("no right to make device nodes here");
    } else {
        QCOMPARE(::symlink(QFile::encodeName(m_pty->slavePath()).constData(), name.constData()), 0);
    }

    m_comm->setDeviceName(1, name);
    QCOMPARE(m_comm->deviceName(1), name);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    if (node) {
        // The port reached the device and asked its driver: what it answers is what is shown.
        QVERIFY(!m_comm->setPortOpen(true));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.takeFirst().at(0).toString(), QStringLiteral("无法打开 COM1 (%1)：不是串口设备").arg(QFile::decodeName(name)));
    } else {
        QVERIFY2(m_comm->setPortOpen(true), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
        QCOMPARE(m_pty->slaveSpeed(), 28800L);

        QStringList received;
        connect(m_comm.get(), &SerialComm::OnComm, this, [&] { received << m_comm->Input(); });
        QVERIFY(m_pty->write(numberedFrame(1)));
        QTRY_COMPARE(received, QStringList({ QString::fromLatin1(numberedFrame(1)) }));
        m_comm->setOutput(QStringLiteral("**"));
        QCOMPARE(m_pty->readCount(2, 5000), QByteArray("**"));
        QVERIFY(m_comm->setPortOpen(false));
    }

    // Gone, it is reported as missing, the name shown as well as it can be.
    QCOMPARE(::unlink(name.constData()), 0);
    QVERIFY(!m_comm->setPortOpen(true));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("无法打开 COM1 (%1)：%2").arg(QFile::decodeName(name), missingReason()));
}

void TstSerialComm::portHeldThroughAnyNameOfItsDeviceIsRefusedBeforeAnyByte_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("the device's own name") << "own";
    QTest::newRow("a symbolic link") << "link";
    QTest::newRow("a link whose name is no text") << "link, no text";
}

// As root no exclusive open keeps a second user out. Whatever name reaches the device, the
// second open finds the first holding it, says who that is, and takes nothing from the line.
void TstSerialComm::portHeldThroughAnyNameOfItsDeviceIsRefusedBeforeAnyByte()
{
    QFETCH(QString, how);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray device = QFile::encodeName(m_pty->slavePath());
    QByteArray name = device;
    if (how != u"own") {
        // Bytes 0xFF 0xFE are no UTF-8.
        name = QFile::encodeName(dir.path()) + (how.endsWith(u"no text") ? "/tty\xff\xfe" : "/dro");
        QCOMPARE(::symlink(device.constData(), name.constData()), 0);
    }
    // The temporary folder cannot remove a name that is no text.
    const auto removeName = qScopeGuard([&] { ::unlink(name.constData()); });
    const QString message = QStringLiteral("端口已被占用（正被进程 %1 %2 使用）").arg(::getpid()).arg(ownProgramName());

    // Either way round: the device's own name first, then the other; then the other first.
    for (const bool ownFirst : {true, false}) {
        const auto first = makeComm(QString(), lockFolder());
        first->setDeviceName(1, ownFirst ? device : name);
        QVERIFY(first->setPortOpen(true));
        // A frame waits on the line when the second tries.
        QVERIFY(m_pty->write(numberedFrame(1)));
        QTRY_COMPARE(first->InBufferCount(), kFrame);

        const QByteArray secondName = ownFirst ? name : device;
        const auto second = makeComm(QString(), lockFolder());
        second->setDeviceName(1, secondName);
        QSignalSpy failed(second.get(), &SerialComm::failed);
        QVERIFY(!second->setPortOpen(true));
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法打开 COM1 (%1)：%2").arg(QFile::decodeName(secondName), message));
        QVERIFY(!second->PortOpen());

        QCOMPARE(first->Input(), QString::fromLatin1(numberedFrame(1)));
        QVERIFY(first->PortOpen());
    }
}

void TstSerialComm::flockOfAnotherProcessKeepsThePort()
{
    const QByteArray slave = QFile::encodeName(m_pty->slavePath());
    // A terminal program that takes an flock of the device and keeps no lock file.
    Waiter holder([&] {
        const int fd = ::open(slave.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    QVERIFY(holder.ready());
    QVERIFY(m_pty->write(numberedFrame(1)));
    QTRY_COMPARE(m_pty->slaveInputCount(), kFrame);

    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    QVERIFY(!m_comm->setPortOpen(true));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("无法打开 COM1 (%1)：端口已被占用（正被进程 %2 %3 使用）")
            .arg(m_pty->slavePath()).arg(holder.pid()).arg(ownProgramName()));
    // Nothing was read from the line, and no lock file is left behind.
    QCOMPARE(m_pty->slaveInputCount(), kFrame);
    QVERIFY(!QFile::exists(lockFile()));

    holder.end();
    QVERIFY(m_comm->setPortOpen(true));
}

void TstSerialComm::lockFileOfAnotherProgramIsHonouredUnlessStale_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<bool>("alive");
    QTest::addColumn<bool>("opens");
    // UUCP's: the process id in ten columns and a line end.
    QTest::newRow("UUCP lock of a live process") << QByteArray("%1\n") << true << false;
    QTest::newRow("UUCP lock of a process that has ended") << QByteArray("%1\n") << false << true;
    // The serial port's own: the process id, the program and the host, a line each.
    QTest::newRow("the serial port's lock of a live process") << QByteArray("%1\nother\nhost\n") << true << false;
    QTest::newRow("the serial port's lock of a process that has ended") << QByteArray("%1\nother\nhost\n") << false << true;
    QTest::newRow("a lock that names no process") << QByteArray("\n%1") << false << true;
}

void TstSerialComm::lockFileOfAnotherProgramIsHonouredUnlessStale()
{
    QFETCH(QByteArray, format);
    QFETCH(bool, alive);
    QFETCH(bool, opens);
    Waiter live;
    QVERIFY(live.ready());
    qint64 pid = live.pid();
    if (!alive) {
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        QVERIFY(ended > 0);
        QCOMPARE(::waitpid(ended, nullptr, 0), ended);
        pid = ended;
    }
    QFile lock(lockFile());
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.write(format.startsWith('\n') ? QByteArray("\n") : QString::fromLatin1(format).arg(pid, 10).toLatin1());
    lock.close();

    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    QCOMPARE(m_comm->setPortOpen(true), opens);
    if (opens) {
        // Taken over: the lock is this program's now.
        QCOMPARE(failed.count(), 0);
        QCOMPARE(lockFilePid(lockFile()), qint64(::getpid()));
    } else {
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).toString(),
            QStringLiteral("无法打开 COM1 (%1)：端口已被占用（正被进程 %2 %3 使用）")
                .arg(m_pty->slavePath()).arg(pid).arg(ownProgramName()));
        QCOMPARE(lockFilePid(lockFile()), pid);
    }
}

void TstSerialComm::lockFileGoesWithTheClose()
{
    QVERIFY(m_comm->setPortOpen(true));
    QCOMPARE(lockFilePid(lockFile()), qint64(::getpid()));
    QVERIFY(m_comm->setPortOpen(false));
    QVERIFY(!QFile::exists(lockFile()));

    // And with a link that was lost.
    QVERIFY(m_comm->setPortOpen(true));
    QVERIFY(QFile::exists(lockFile()));
    m_pty->closeMaster();
    QTRY_VERIFY_WITH_TIMEOUT(!m_comm->PortOpen(), 5000);
    QVERIFY(!QFile::exists(lockFile()));
}

// The port's own lock file is "LCK.." and the path of the node with '/' made '_'; a name of
// 255 bytes is the most the system takes. A link leads to its node, whatever its own length.
void TstSerialComm::linkOfAnyLengthOpensANodeUpToTheLockNamesLimit()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const qsizetype fits = 255 - qsizetype(qstrlen("LCK..")) - (QFile::encodeName(dir.path()).size() + 1);
    QVERIFY(fits > 0);
    const QString link = dir.filePath(QString(fits + 1, u'l'));
    QVERIFY(QFile::link(m_pty->slavePath(), link));
    m_comm->setDevicePath(1, link);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    QVERIFY(m_comm->setPortOpen(true));
    QVERIFY(m_comm->setPortOpen(false));

    QCOMPARE(failed.count(), 0);

    // A node of its own that long is refused before anything opens it. (A pseudo-terminal opens
    // only through its own node, so the node is of another device.)
    const QString node = dir.filePath(QString(fits + 1, u'n'));
    if (::mknod(QFile::encodeName(node).constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        QSKIP("no right to make device nodes here");
    m_comm->setDevicePath(1, node);
    QVERIFY(!m_comm->setPortOpen(true));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("无法打开 COM1 (%1)：设备名太长，串口的锁文件名会超过系统允许的 255 个字节（请用短一些的名称）")
            .arg(node));
}

// A link re-pointed between start and restart: the restart reopens the device the start opened,
// the one that heard the restart command.
void TstSerialComm::restartReopensTheDeviceItsStartOpened()
{
    Pty other;
    QVERIFY(other.open());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("dro"));
    QVERIFY(QFile::link(m_pty->slavePath(), link));
    m_comm->setDevicePath(1, link);
    QVERIFY(m_comm->setPortOpen(true));

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(other.slavePath(), link));
    const long otherSpeed = other.slaveSpeed();
    QVERIFY(otherSpeed != 28800L);

    QVERIFY(m_comm->reopen());
    QCOMPARE(m_comm->openPath(), link);
    m_comm->setOutput(QStringLiteral("**"));
    QCOMPARE(m_pty->readCount(2, 5000), QByteArray("**"));
    QCOMPARE(other.readAvailable(0), QByteArray());
    QCOMPARE(other.slaveSpeed(), otherSpeed);

    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { received << m_comm->Input(); });
    QVERIFY(m_pty->write(numberedFrame(1)));
    QTRY_COMPARE(received, QStringList({ QString::fromLatin1(numberedFrame(1)) }));
}

void TstSerialComm::restartOfADeviceThatWentSaysSo()
{
    QVERIFY(m_comm->setPortOpen(true));
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    m_pty->closeMaster();
    // No event loop has run: the restart itself finds the device gone.
    QVERIFY(!m_comm->reopen());
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法打开 COM1 (%1)：%2").arg(m_pty->slavePath(), missingReason()));
}

void TstSerialComm::readLengthIsOneReadingFrame()
{
    QCOMPARE(std::size_t(LinkControl::kReadLength), kFrameLength);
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
    // A program opens the terminal at 28800 with even parity and dies without closing it, so
    // nothing puts the terminal's settings back.
    const QByteArray out = inChild([&](int report) {
        QSerialPort port;
        port.setPortName(m_pty->slavePath());
        port.setBaudRate(28800);
        port.setParity(QSerialPort::EvenParity);
        send(report, port.open(QIODevice::ReadWrite) ? "opened" : "failed");
        ::_exit(0);
    });
    QCOMPARE(out, QByteArray("opened"));
    QCOMPARE(m_pty->slaveSpeed(), 28800L);

    m_comm->setSettings(settings);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    QVERIFY2(m_comm->setPortOpen(true), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    QCOMPARE(failed.count(), 0);
    QCOMPARE(m_pty->slaveSpeed(), speed);
    QVERIFY(m_pty->slaveTermios().c_iflag & INPCK);

    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { received << m_comm->Input(); });
    QVERIFY(m_pty->write(numberedFrame(2)));
    QTRY_COMPARE(received, QStringList({ QString::fromLatin1(numberedFrame(2)) }));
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
    m_comm->setSettings(settings);
    QVERIFY(m_comm->setPortOpen(true));

    // A pseudo-terminal drops the parity flag itself but keeps the input flags: a byte with a
    // parity error comes through as NUL, neither dropped (IGNPAR) nor marked (PARMRK).
    const termios t = m_pty->slaveTermios();
    QCOMPARE(bool(t.c_iflag & INPCK), checked);
    QCOMPARE(bool(t.c_iflag & IGNPAR), false);
    QCOMPARE(bool(t.c_iflag & PARMRK), false);
}

void TstSerialComm::burstRaisesOneNotificationPerThreshold()
{
    QVERIFY(m_comm->setPortOpen(true));

    QStringList received;
    QList<int> events;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        events << m_comm->CommEvent();
        received << m_comm->Input();
    });

    const QByteArray burst = numberedFrame(1) + numberedFrame(2) + numberedFrame(3);
    QVERIFY(m_pty->write(burst));
    QTRY_COMPARE(received.size(), 3);
    // Nothing is left, so nothing more may come.
    runQueuedEvents();
    QCOMPARE(received.size(), 3);
    QCOMPARE(events, QList<int>({ SerialComm::kEvReceive, SerialComm::kEvReceive, SerialComm::kEvReceive }));
    QCOMPARE(received, QStringList({ QString::fromLatin1(numberedFrame(1)), QString::fromLatin1(numberedFrame(2)), QString::fromLatin1(numberedFrame(3)) }));
    QCOMPARE(m_comm->InBufferCount(), 0);
}

void TstSerialComm::fewerBytesThanThresholdRaiseNothing()
{
    QVERIFY(m_comm->setPortOpen(true));
    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { received << m_comm->Input(); });

    const QByteArray whole = numberedFrame(7);
    QVERIFY(m_pty->write(whole.left(kFrame - 1)));
    QTRY_COMPARE(m_comm->InBufferCount(), kFrame - 1);
    runQueuedEvents();
    QVERIFY(received.isEmpty());

    QVERIFY(m_pty->write(whole.right(1)));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0), QString::fromLatin1(whole));
}

void TstSerialComm::inputWaitingBeforeOpenIsDiscarded()
{
    QVERIFY(m_pty->write(numberedFrame(1) + numberedFrame(2)));
    // The bytes wait at the slave before the port opens.
    QTRY_COMPARE(m_pty->slaveInputCount(), 2 * kFrame);

    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { received << m_comm->Input(); });
    QVERIFY(m_comm->setPortOpen(true));
    runQueuedEvents();
    QVERIFY(received.isEmpty());
    QCOMPARE(m_comm->InBufferCount(), 0);

    QVERIFY(m_pty->write(numberedFrame(3)));
    QTRY_COMPARE(received.size(), 1);
    QCOMPARE(received.at(0), QString::fromLatin1(numberedFrame(3)));
}

void TstSerialComm::handlerThatPumpsEventsIsNotReentered()
{
    QVERIFY(m_comm->setPortOpen(true));

    int depth = 0;
    int deepest = 0;
    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        deepest = std::max(deepest, ++depth);
        received << m_comm->Input();
        if (received.size() == 1) {
            // Two more frames come in while this handler yields; they must wait for it to end.
            QVERIFY(m_pty->write(numberedFrame(2) + numberedFrame(3)));
            const QDeadlineTimer deadline(5000);
            while (m_comm->InBufferCount() < 2 * kFrame && !deadline.hasExpired())
                LinkControl::pumpEvents();
            LinkControl::pumpEvents();
        }
        --depth;
    });

    QVERIFY(m_pty->write(numberedFrame(1)));
    QTRY_COMPARE(received.size(), 3);
    QCOMPARE(deepest, 1);
    QCOMPARE(received, QStringList({ QString::fromLatin1(numberedFrame(1)), QString::fromLatin1(numberedFrame(2)), QString::fromLatin1(numberedFrame(3)) }));
}

void TstSerialComm::handlerThatTakesNothingIsNotCalledAgainUntilMoreArrives()
{
    QVERIFY(m_comm->setPortOpen(true));
    int calls = 0;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { ++calls; });

    QVERIFY(m_pty->write(numberedFrame(1)));
    QTRY_COMPARE(calls, 1);
    // Raising it again for the same untouched bytes would loop for ever.
    runQueuedEvents();
    QCOMPARE(calls, 1);

    QVERIFY(m_pty->write("Y"));
    QTRY_COMPARE(calls, 2);
    QCOMPARE(m_comm->InBufferCount(), kFrame + 1);
}

// The port reads on while a handler yields but reports nothing of it, the handler being its
// own report: what came must still raise the next notification once the handler ends.
void TstSerialComm::handlerThatYieldsAndTakesNothingIsCalledAgainForWhatCame()
{
    QVERIFY(m_comm->setPortOpen(true));

    QList<int> waiting;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        waiting << m_comm->InBufferCount();
        if (waiting.size() == 1) {
            QVERIFY(m_pty->write(numberedFrame(2)));
            const QDeadlineTimer deadline(5000);
            while (m_comm->InBufferCount() < 2 * kFrame && !deadline.hasExpired())
                LinkControl::pumpEvents();
        }
    });

    QVERIFY(m_pty->write(numberedFrame(1)));
    QTRY_COMPARE(waiting.size(), 2);
    runQueuedEvents();
    QCOMPARE(waiting, QList<int>({ kFrame, 2 * kFrame }));
}

void TstSerialComm::handlerThatClosesThePortIsTheLastOne()
{
    QVERIFY(m_comm->setPortOpen(true));

    // Two frames wait, so a second notification would be due if the port stayed open.
    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        received << m_comm->Input();
        m_comm->setPortOpen(false);
    });
    QVERIFY(m_pty->write(numberedFrame(1) + numberedFrame(2)));
    QTRY_COMPARE(received.size(), 1);
    runQueuedEvents();
    QCOMPARE(received, QStringList({ QString::fromLatin1(numberedFrame(1)) }));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(m_comm->Input(), QString());

    // The component opens again as if nothing had happened; what came meanwhile is stale.
    QVERIFY(m_comm->setPortOpen(true));
    QVERIFY(m_pty->write(numberedFrame(3)));
    QTRY_COMPARE(received.size(), 2);
    QCOMPARE(received.at(1), QString::fromLatin1(numberedFrame(3)));
}

void TstSerialComm::everyByteValueSurvivesBothWays()
{
    m_comm->setRThreshold(256);
    m_comm->setInputLen(256);
    QVERIFY(m_comm->setPortOpen(true));

    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));

    QString received;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { received = m_comm->Input(); });
    QVERIFY(m_pty->write(all));
    QTRY_COMPARE(received.size(), 256);
    for (int b = 0; b < 256; ++b)
        QCOMPARE(received.at(b).unicode(), char16_t(b));

    m_comm->setOutput(received);
    QCOMPARE(m_pty->readCount(256, 5000), all);
}

void TstSerialComm::peekBytesCopiesAndSkipBytesTakes()
{
    m_comm->setRThreshold(0);
    m_comm->setInputLen(0);
    QVERIFY(m_comm->setPortOpen(true));

    QVERIFY(m_pty->write("abcdef"));
    QTRY_COMPARE(m_comm->InBufferCount(), 6);
    char buffer[16] = {};
    QCOMPARE(m_comm->peekBytes(buffer, 4), qint64(4));
    QCOMPARE(QByteArray(buffer, 4), QByteArray("abcd"));
    QCOMPARE(m_comm->InBufferCount(), 6);
    QCOMPARE(m_comm->peekBytes(buffer, sizeof buffer), qint64(6));
    QCOMPARE(QByteArray(buffer, 6), QByteArray("abcdef"));

    QCOMPARE(m_comm->skipBytes(2), qint64(2));
    QCOMPARE(m_comm->InBufferCount(), 4);
    QCOMPARE(m_comm->skipBytes(100), qint64(4));
    QCOMPARE(m_comm->InBufferCount(), 0);
    QCOMPARE(m_comm->peekBytes(buffer, sizeof buffer), qint64(0));
    QCOMPARE(m_comm->skipBytes(1), qint64(0));
}

void TstSerialComm::skipBytesInTheHandlerRaisesTheNextNotification()
{
    m_comm->setRThreshold(0);
    m_comm->setInputLen(0);
    QVERIFY(m_comm->setPortOpen(true));

    // Three frames wait before notifications start; one more byte starts them.
    QVERIFY(m_pty->write(numberedFrame(1) + numberedFrame(2) + numberedFrame(3)));
    QTRY_COMPARE(m_comm->InBufferCount(), 3 * kFrame);
    m_comm->setRThreshold(kFrame);
    QByteArray taken;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        char buffer[kFrame];
        QCOMPARE(m_comm->peekBytes(buffer, kFrame), qint64(kFrame));
        taken.append(buffer, kFrame);
        QCOMPARE(m_comm->skipBytes(kFrame), qint64(kFrame));
    });
    QVERIFY(m_pty->write("Y"));
    QTRY_COMPARE(taken, numberedFrame(1) + numberedFrame(2) + numberedFrame(3));
    runQueuedEvents();
    QCOMPARE(m_comm->InBufferCount(), 1);
}

void TstSerialComm::floodWithNobodyReadingStaysWithinTheBound()
{
    m_comm->setRThreshold(0);
    m_comm->setInputLen(0);
    QVERIFY(m_comm->setPortOpen(true));

    // Offer bytes while the event loop runs until the system takes no more: the component has
    // stopped at its bound and the rest waits in the kernel.
    const QByteArray chunk(4096, 'F');
    qint64 written = 0;
    qint64 most = 0;
    bool full = false;
    const QDeadlineTimer deadline(30000);
    while (!full && !deadline.hasExpired()) {
        const qsizetype n = m_pty->offer(chunk);
        written += n;
        QCoreApplication::processEvents();
        most = qMax<qint64>(most, m_comm->InBufferCount());
        full = n == 0 && m_comm->InBufferCount() == SerialComm::kReadBufferBytes && m_pty->slaveInputCount() > 0;
    }
    QVERIFY(full);
    runQueuedEvents();
    QCOMPARE(most, SerialComm::kReadBufferBytes);
    QCOMPARE(m_comm->InBufferCount(), int(SerialComm::kReadBufferBytes));

    // Taking some lets more in, up to the bound again; everything offered arrives.
    qint64 received = m_comm->Input().size();
    QTRY_VERIFY(m_comm->InBufferCount() > 0);
    while (received < written) {
        QTRY_VERIFY(m_comm->InBufferCount() > 0);
        QVERIFY(m_comm->InBufferCount() <= SerialComm::kReadBufferBytes);
        received += m_comm->skipBytes(m_comm->InBufferCount());
    }
    QCOMPARE(received, written);
}

void TstSerialComm::floodTakenInBatchesArrivesWhole()
{
    QVERIFY(m_comm->setPortOpen(true));

    constexpr int kFrames = 6000;
    QByteArray sent;
    for (int n = 0; n < kFrames; ++n)
        sent += numberedFrame(n);

    // The handler takes every whole frame waiting, in one turn, straight from the bytes.
    QByteArray received;
    int most = 0;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        most = qMax(most, m_comm->InBufferCount());
        char buffer[4096];
        const qint64 n = m_comm->peekBytes(buffer, sizeof buffer);
        const qint64 whole = n - n % kFrame;
        received.append(buffer, whole);
        QCOMPARE(m_comm->skipBytes(whole), whole);
    });
    // The device writes as fast as the line takes it; it gives up when the test does.
    std::atomic<bool> giveUp = false;
    std::thread writer([&] {
        for (qsizetype done = 0; done < sent.size() && !giveUp;) {
            const qsizetype n = m_pty->offer(sent.mid(done, 4096));
            done += n;
            if (n == 0) {
                pollfd p { m_pty->masterFd(), POLLOUT, 0 };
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
    QVERIFY(m_comm->setPortOpen(true));

    m_comm->setOutput(QString(2, QChar(0x2A)));
    // No event loop runs from here on: the bytes can only reach the device if the write
    // handed them to the system itself.
    QCOMPARE(m_pty->readCount(2, 5000), QByteArray("**"));
}

void TstSerialComm::largeOutputReachesDeviceWholeBeforeReturn()
{
    m_comm->setWriteDrainMs(60000);
    QVERIFY(m_comm->setPortOpen(true));
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);

    // Far more than the system takes at once; the device reads as it comes.
    QByteArray bytes;
    for (int i = 0; i < 65536; ++i)
        bytes.append(char(i % 251));
    QByteArray got;
    std::thread device([&] { got = m_pty->readCount(bytes.size(), 30000); });
    m_comm->setOutput(QString::fromLatin1(bytes));
    // No event loop runs from here on.
    device.join();
    QCOMPARE(got.size(), bytes.size());
    QVERIFY(got == bytes);
    QCOMPARE(failed.count(), 0);
    QVERIFY(m_comm->PortOpen());
}

void TstSerialComm::outputFollowedByCloseIsNotLost()
{
    QVERIFY(m_comm->setPortOpen(true));

    m_comm->setOutput(QString(2, QChar(0x1E)));
    QVERIFY(m_comm->setPortOpen(false));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(m_pty->readCount(2, 5000), QByteArray("\x1e\x1e"));
}

void TstSerialComm::fullOutputQueueIsWaitedFor()
{
    m_comm->setWriteDrainMs(60000);
    QVERIFY(m_comm->setPortOpen(true));
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);

    // Nobody reads: the queue toward the device is full when the command goes out. The device
    // starts reading only once the write has found it full, from inside the write.
    const qsizetype queued = m_pty->fillOutputQueue();
    QVERIFY(queued > 0);
    std::promise<void> startReading;
    std::atomic<bool> foundFull = false;
    QObject context;
    connect(&m_comm->port(), &QSerialPort::errorOccurred, &context, [&](QSerialPort::SerialPortError error) {
        if (error == QSerialPort::ResourceError && !foundFull.exchange(true))
            startReading.set_value();
    });
    QByteArray got;
    std::thread device([&] {
        startReading.get_future().wait();
        got = m_pty->readCount(queued + 2, 30000);
    });
    m_comm->setOutput(QStringLiteral("**"));
    if (!foundFull.exchange(true))
        startReading.set_value();
    device.join();

    QVERIFY(foundFull);
    QCOMPARE(failed.count(), 0);
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(got.size(), queued + 2);
    QVERIFY(got.endsWith("**"));
}

// While a write waits for room the port reads the line. A frame read there is reported from
// the event loop once the write is done, never from inside the handler that writes.
void TstSerialComm::readDuringAWriteIsReportedAfterIt()
{
    m_comm->setWriteDrainMs(60000);
    QVERIFY(m_comm->setPortOpen(true));

    bool writing = false;
    QList<bool> raisedWhileWriting;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] {
        raisedWhileWriting << writing;
        m_comm->Input();
    });

    // The queue toward the device is full and a frame waits to be read when the command goes
    // out; the command is larger than any room the system may find meanwhile. The device reads
    // the queue only once the port has read the frame, which it can only do inside the write.
    const qsizetype queued = m_pty->fillOutputQueue();
    QVERIFY(queued > 0);
    QVERIFY(m_pty->write(numberedFrame(1)));
    const QString command(65536, u'*');
    std::atomic<bool> frameRead = false;
    QObject context;
    connect(&m_comm->port(), &QSerialPort::readyRead, &context, [&] { frameRead = true; });
    std::thread device([&] {
        const QDeadlineTimer deadline(30000);
        while (!frameRead && !deadline.hasExpired())
            std::this_thread::yield();
        m_pty->readCount(queued + command.size(), 30000);
    });
    writing = true;
    m_comm->setOutput(command);
    writing = false;
    device.join();
    QVERIFY(frameRead);
    QVERIFY(m_comm->PortOpen());

    QTRY_COMPARE(raisedWhileWriting.size(), 1);
    QCOMPARE(raisedWhileWriting, QList<bool>({ false }));
}

void TstSerialComm::outputQueueThatNeverDrainsClosesTheLinkAndSaysSo()
{
    m_comm->setWriteDrainMs(50);
    QVERIFY(m_comm->setPortOpen(true));
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);

    // Nobody reads. The system may still move some of what it queued further on, making room
    // for a few bytes after the queue was found full; a command as large as all that the queue
    // holds can never go out whole, whenever that happens.
    const qsizetype queued = m_pty->fillOutputQueue();
    QVERIFY(queued > 0);
    m_comm->setOutput(QString(queued + 1, u'*'));

    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(),
        QStringLiteral("与 COM1 (%1) 的连接已断开：发送超时，设备 0.05 秒内没有接收数据").arg(m_pty->slavePath()));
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

    const QString path = m_pty->slavePath();
    // Only the hang-up itself can tell, not the periodic look at the device node.
    m_comm->setPresenceCheckMs(0);
    QVERIFY(m_comm->setPortOpen(true));
    if (!portReports)
        QObject::disconnect(&m_comm->port(), &QSerialPort::errorOccurred, m_comm.get(), nullptr);
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);
    int notifications = 0;
    connect(m_comm.get(), &SerialComm::OnComm, this, [&] { ++notifications; });

    if (how == u"gone") {
        m_pty->closeMaster();
    } else if (::ioctl(m_pty->slaveFd(), TIOCVHANGUP) != 0) {
        QSKIP("no right to hang up a terminal here");
    }
    // The read at the end of a hung-up terminal reports the error number that was left over;
    // the one a full output queue gives must not pass for that.
    errno = EAGAIN;

    // A few turns of the event loop see it; a port left open on the hung-up descriptor would be
    // woken on every turn, for good.
    int turns = 0;
    for (; m_comm->PortOpen() && turns < 10; ++turns)
        QCoreApplication::processEvents();
    QVERIFY2(!m_comm->PortOpen(), qPrintable(QStringLiteral("still open after %1 turns").arg(turns)));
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

void TstSerialComm::presenceCheckSeesTheNodeGoOrStandForAnotherDevice_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::newRow("node removed") << false;
    QTest::newRow("node now of another device") << true;
}

// A device node that vanishes while the terminal itself stays healthy, as when an adapter goes
// without a read error. A pseudo-terminal's own node cannot be removed: the watch is given a
// link of the test's as the node.
void TstSerialComm::presenceCheckSeesTheNodeGoOrStandForAnotherDevice()
{
    QFETCH(bool, replaced);
    Pty other;
    QVERIFY(other.open());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString node = dir.filePath(QStringLiteral("ttyNode"));
    QVERIFY(QFile::link(m_pty->slavePath(), node));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(m_pty->slavePath()).constData(), &info), 0);
    QSerialPort port;
    port.setPortName(m_pty->slavePath());
    QVERIFY(port.open(QIODevice::ReadWrite));

    LossWatch watch;
    watch.setPresenceCheckMs(10);
    QSignalSpy lost(&watch, &LossWatch::lossSeen);
    watch.start(port, DeviceNode{QFile::encodeName(node), quint64(info.st_rdev), QFile::encodeName(node)});
    QVERIFY(watch.devicePresent());

    QVERIFY(QFile::remove(node));
    if (replaced)
        QVERIFY(QFile::link(other.slavePath(), node));
    QTRY_COMPARE_WITH_TIMEOUT(lost.count(), 1, 5000);
    QCOMPARE(lost.at(0).at(0).toString(), QStringLiteral("设备已移除"));
    QVERIFY(!watch.devicePresent());
    // Once: the watch is quiet from then on.
    runQueuedEvents();
    QCOMPARE(lost.count(), 1);
    watch.stop();
}

void TstSerialComm::secondNodeOfADeviceIsLockedByItsNodeUnderDev()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray node = QFile::encodeName(dir.filePath(QStringLiteral("null")));
    if (::mknod(node.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
        QSKIP("no right to make device nodes here");
    const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral("link")));
    QCOMPARE(::symlink(node.constData(), link.constData()), 0);
    for (const QByteArray& name : {node, link}) {
        QString reason;
        const std::optional<DeviceNode> found = findNode(name, &reason);
        QVERIFY2(found, qPrintable(reason));
        QCOMPARE(found->location, node);
        QCOMPARE(found->systemLocation, QByteArray("/dev/null"));
        QCOMPARE(lockFileName(found->systemLocation), QByteArray("LCK..null"));
    }
}

void TstSerialComm::failedWriteClosesThePort()
{
    const QString path = m_pty->slavePath();
    QVERIFY(m_comm->setPortOpen(true));
    QSignalSpy failed(m_comm.get(), &SerialComm::failed);

    m_pty->closeMaster();
    // No event loop has run, so only the write itself can find out.
    m_comm->setOutput(QStringLiteral("**"));
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(path));

    runQueuedEvents();
    QCOMPARE(failed.count(), 1);
}

QTEST_GUILESS_MAIN(TstSerialComm)
#include "tst_serialcomm.moc"
