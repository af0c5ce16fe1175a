#include "link/linkcontrol.h"
#include "link/serialcomm.h"
#include "tests/support/latedevice.h"
#include "tests/support/pty.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using namespace kolmir;
using kolmir::test::LateDevice;

Q_DECLARE_METATYPE(kolmir::DeviceCommand)

namespace {

// Every write reaches the device before it returns, so nothing there at once means nothing
// was sent; there is nothing to wait for.
constexpr int kQuietMs = 0;
// The frame length, as the device sends it.
constexpr int kFrame = 41;

QByteArray frame(int n)
{
    return QByteArray("X") + QByteArray::number(n).rightJustified(kFrame - 2, '0')
        + QByteArray("\n");
}

QByteArray twice(unsigned char byte)
{
    return QByteArray(2, char(byte));
}

// Runs what the event loop has queued, a few turns over, without waiting for anything new.
void runQueuedEvents()
{
    for (int i = 0; i < 10; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents();
    }
}

} // namespace

class TstLinkControl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void startOpensChosenPortAtChosenSpeed_data();
    void startOpensChosenPortAtChosenSpeed();
    void commandsSendTheirByteTwiceInOrder();
    void onlyReadingCommandsPumpEvents_data();
    void onlyReadingCommandsPumpEvents();
    void nothingIsSentWhileStopped();

    void stopSendsBeforeTheWaitAndClosesAfterIt();
    void framesArrivingDuringStopAreProcessed();
    void waitOfStopAndRestartHoldsEveryEventTillALateAnswerIsIn_data();
    void waitOfStopAndRestartHoldsEveryEventTillALateAnswerIsIn();
    void secondStopDoesNothing();
    void restartAndSecondStartKeepTheStartsPortAndSettings_data();
    void restartAndSecondStartKeepTheStartsPortAndSettings();

    void failedOpenClearsRunningAndStartWorksAgain_data();
    void failedOpenClearsRunningAndStartWorksAgain();
    void lostLinkClearsRunningWithoutSpinning();
    void linkLostBeforeStopLeavesItStopped();
    void deviceGoneDuringRestartLeavesItStopped();
    void restartReopensTheDeviceAfterTheLinkToItWent();

private:
    Pty& device(int port) { return port == 1 ? *m_com1 : *m_com2; }

    std::unique_ptr<Pty> m_com1;
    std::unique_ptr<Pty> m_com2;
    // Lock files of the serial devices go here, not to the system's folder.
    std::unique_ptr<QTemporaryDir> m_locks;
    std::unique_ptr<SerialComm> m_comm;
    std::unique_ptr<LinkControl> m_link;
};

void TstLinkControl::init()
{
    m_com1 = std::make_unique<Pty>();
    m_com2 = std::make_unique<Pty>();
    QVERIFY(m_com1->open());
    QVERIFY(m_com2->open());
    m_locks = std::make_unique<QTemporaryDir>();
    QVERIFY(m_locks->isValid());
    m_comm = std::make_unique<SerialComm>();
    m_comm->setLockFolder(m_locks->path());
    m_comm->setDevicePath(1, m_com1->slavePath());
    m_comm->setDevicePath(2, m_com2->slavePath());
    m_link = std::make_unique<LinkControl>(*m_comm);
    m_link->setRunning(false);
}

void TstLinkControl::cleanup()
{
    m_link.reset();
    m_comm.reset();
    m_locks.reset();
    m_com1.reset();
    m_com2.reset();
}

void TstLinkControl::startOpensChosenPortAtChosenSpeed_data()
{
    QTest::addColumn<bool>("baud28");
    QTest::addColumn<bool>("com1");
    QTest::addColumn<int>("port");
    QTest::addColumn<long>("speed");

    QTest::newRow("COM1 28800") << true << true << 1 << 28800L;
    QTest::newRow("COM1 9600") << false << true << 1 << 9600L;
    QTest::newRow("COM2 28800") << true << false << 2 << 28800L;
    QTest::newRow("COM2 9600") << false << false << 2 << 9600L;
}

void TstLinkControl::startOpensChosenPortAtChosenSpeed()
{
    QFETCH(bool, baud28);
    QFETCH(bool, com1);
    QFETCH(int, port);
    QFETCH(long, speed);
    Pty& chosen = device(port);
    Pty& other = device(3 - port);
    const long otherSpeed = other.slaveSpeed();
    QSignalSpy changed(m_link.get(), &LinkControl::runningChanged);

    const StartResult result = m_link->start(baud28, com1);

    QVERIFY(result.opened);
    QVERIFY(result.message.isEmpty());
    QVERIFY(m_link->running());
    QCOMPARE(changed.count(), 1);
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(m_comm->CommPort(), port);
    QCOMPARE(m_comm->Settings(), QString::number(speed) + QStringLiteral(",e,8,1"));
    QCOMPARE(m_comm->RThreshold(), 41);
    QCOMPARE(m_comm->InputLen(), 41);

    QCOMPARE(chosen.slaveSpeed(), speed);
    QCOMPARE(chosen.slaveTermios().c_cflag & (CSIZE | CSTOPB), tcflag_t(CS8));
    // A pseudo-terminal drops the parity flag, so parity is read from the port.
    QCOMPARE(m_comm->port().parity(), QSerialPort::EvenParity);
    QCOMPARE(m_comm->port().dataBits(), QSerialPort::Data8);
    QCOMPARE(m_comm->port().stopBits(), QSerialPort::OneStop);
    QCOMPARE(other.slaveSpeed(), otherSpeed);

    // Start sends nothing; the first command goes to the chosen device only.
    QVERIFY(chosen.readAvailable(kQuietMs).isEmpty());
    m_link->command(DeviceCommand::ZeroAll);
    QCOMPARE(chosen.readCount(2, 5000), QByteArray("##"));
    QVERIFY(other.readAvailable(kQuietMs).isEmpty());
}

void TstLinkControl::commandsSendTheirByteTwiceInOrder()
{
    m_link->start(true, true);
    QVERIFY(m_link->running());

    const QList<DeviceCommand> commands = {
        DeviceCommand::ZeroX, DeviceCommand::ZeroY, DeviceCommand::ZeroZ,
        DeviceCommand::ZeroAll, DeviceCommand::FindX, DeviceCommand::FindY,
        DeviceCommand::FindZ, DeviceCommand::Continuous, DeviceCommand::Single,
    };
    // 1F 1F 20 20 21 21 23 23 24 24 25 25 26 26 29 29 2C 2C
    const QByteArray expected = QByteArray::fromHex("1f1f2020212123232424252526262929" "2c2c");
    for (const DeviceCommand cmd : commands)
        m_link->command(cmd);

    QCOMPARE(m_com1->readCount(expected.size(), 5000), expected);
    QVERIFY(m_com1->readAvailable(kQuietMs).isEmpty());
    QVERIFY(m_link->running());
}

void TstLinkControl::onlyReadingCommandsPumpEvents_data()
{
    QTest::addColumn<DeviceCommand>("cmd");
    QTest::addColumn<bool>("pumps");

    QTest::newRow("zero X") << DeviceCommand::ZeroX << false;
    QTest::newRow("zero Y") << DeviceCommand::ZeroY << false;
    QTest::newRow("zero Z") << DeviceCommand::ZeroZ << false;
    QTest::newRow("zero all") << DeviceCommand::ZeroAll << false;
    QTest::newRow("find X") << DeviceCommand::FindX << false;
    QTest::newRow("find Y") << DeviceCommand::FindY << false;
    QTest::newRow("find Z") << DeviceCommand::FindZ << false;
    QTest::newRow("continuous") << DeviceCommand::Continuous << true;
    QTest::newRow("single") << DeviceCommand::Single << true;
}

void TstLinkControl::onlyReadingCommandsPumpEvents()
{
    QFETCH(DeviceCommand, cmd);
    QFETCH(bool, pumps);
    m_link->start(true, true);

    // The queued call dies with the context, so a failure below leaves nothing
    // behind that would run in a later test.
    bool ran = false;
    QObject context;
    QMetaObject::invokeMethod(&context, [&] { ran = true; }, Qt::QueuedConnection);
    m_link->command(cmd);
    QCOMPARE(ran, pumps);
    QCOMPARE(m_com1->readCount(2, 5000), twice(static_cast<unsigned char>(cmd)));
    QCoreApplication::sendPostedEvents();
    QVERIFY(ran);
}

void TstLinkControl::nothingIsSentWhileStopped()
{
    QSignalSpy changed(m_link.get(), &LinkControl::runningChanged);
    const auto everything = [this] {
        for (const DeviceCommand cmd : { DeviceCommand::ZeroX, DeviceCommand::ZeroY, DeviceCommand::ZeroZ,
                 DeviceCommand::ZeroAll, DeviceCommand::FindX, DeviceCommand::FindY, DeviceCommand::FindZ,
                 DeviceCommand::Continuous, DeviceCommand::Single, DeviceCommand::Restart, DeviceCommand::Stop })
            m_link->command(cmd);
        m_link->stop();
        m_link->restart();
    };

    everything();
    QVERIFY(!m_link->running());
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(changed.count(), 0);
    QVERIFY(m_com1->readAvailable(kQuietMs).isEmpty());
    QVERIFY(m_com2->readAvailable(kQuietMs).isEmpty());

    m_link->start(true, true);
    m_link->stop();
    QCOMPARE(m_com1->readCount(2, 5000), QByteArray("**"));
    everything();
    QVERIFY(!m_comm->PortOpen());
    QVERIFY(m_com1->readAvailable(kQuietMs).isEmpty());
}

void TstLinkControl::stopSendsBeforeTheWaitAndClosesAfterIt()
{
    m_link->start(true, true);
    QVERIFY(m_link->running());

    // Queued now, this runs at stop's first yield, after the write and before the wait: the
    // device must hold the stop bytes by then. The close comes after the wait, still running.
    QObject context;
    QStringList order;
    connect(&m_comm->port(), &QIODevice::aboutToClose, &context, [&] {
        order << QStringLiteral("closed, running %1").arg(m_link->running());
    });
    QMetaObject::invokeMethod(&context, [&] {
        order << QStringLiteral("at the yield the device has ") + QString::fromLatin1(m_com1->readAvailable(0));
    }, Qt::QueuedConnection);
    m_link->stop();

    QCOMPARE(order, QStringList({ QStringLiteral("at the yield the device has **"), QStringLiteral("closed, running 1") }));
    QVERIFY(!m_link->running());
    QVERIFY(!m_comm->PortOpen());
}

void TstLinkControl::framesArrivingDuringStopAreProcessed()
{
    m_link->start(true, true);
    QStringList received;
    QObject context;
    connect(m_comm.get(), &SerialComm::OnComm, &context, [&] {
        received << QStringLiteral("%1 %2 ").arg(m_link->running()).arg(m_comm->PortOpen()) + m_comm->Input();
    });

    // The device keeps streaming a frame after it has read the stop command. Sent from stop's
    // first yield, it is there during the wait and is handled at a yield, with `running` still
    // true and the port open.
    QMetaObject::invokeMethod(&context, [&] {
        if (m_com1->readAvailable(0) == "**")
            m_com1->write(frame(1));
    }, Qt::QueuedConnection);
    m_link->stop();

    QCOMPARE(received, QStringList({ QStringLiteral("1 1 ") + QString::fromLatin1(frame(1)) }));
    QVERIFY(!m_link->running());
}

void TstLinkControl::waitOfStopAndRestartHoldsEveryEventTillALateAnswerIsIn_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("stop") << false;
    QTest::newRow("restart") << true;
}

void TstLinkControl::waitOfStopAndRestartHoldsEveryEventTillALateAnswerIsIn()
{
    QFETCH(bool, restart);
    m_link->start(true, true);
    QVERIFY(m_link->running());

    // The device acts on the command: 300 ms after it heard it, it answers with a frame. The
    // wait is long enough for that answer to be handled before the port closes, and while it
    // lasts no event runs at all: a timer due 100 ms into it runs only after it, once the answer
    // is in. Without the wait the port closes before the answer; a wait that lets events run
    // would run the timer before it.
    QObject context;
    LateDevice device(m_com1->masterFd(), frame(7), std::chrono::milliseconds(300));
    QStringList events;
    connect(m_comm.get(), &SerialComm::OnComm, &context, [&] {
        events << QStringLiteral("frame, running %1, open %2: ").arg(m_link->running()).arg(m_comm->PortOpen())
                + m_comm->Input();
    });
    connect(&m_comm->port(), &QIODevice::aboutToClose, &context, [&] { events << QStringLiteral("closed"); });
    QMetaObject::invokeMethod(&context, [&] {
        events << QStringLiteral("yield");
        QTimer::singleShot(100, &context, [&] {
            events << QStringLiteral("timer, answered %1").arg(device.answered());
        });
    }, Qt::QueuedConnection);

    if (restart)
        m_link->restart();
    else
        m_link->stop();
    device.join();

    const DeviceCommand command = restart ? DeviceCommand::Restart : DeviceCommand::Stop;
    QCOMPARE(device.heard(), twice(static_cast<unsigned char>(command)));
    QVERIFY(device.answered());
    // The command went out before the first yield; the timer and the answer both come at the
    // yield after the wait, in whichever order the event loop takes them; then the close.
    QCOMPARE(events.size(), 4);
    QCOMPARE(events.first(), QStringLiteral("yield"));
    QCOMPARE(QSet<QString>(events.begin() + 1, events.begin() + 3),
             QSet<QString>({QStringLiteral("timer, answered 1"),
                            QStringLiteral("frame, running 1, open 1: ") + QString::fromLatin1(frame(7))}));
    QCOMPARE(events.last(), QStringLiteral("closed"));
    QCOMPARE(m_link->running(), restart);
    QCOMPARE(m_comm->PortOpen(), restart);
}

void TstLinkControl::secondStopDoesNothing()
{
    m_link->start(true, true);
    QSignalSpy changed(m_link.get(), &LinkControl::runningChanged);
    m_link->stop();
    QCOMPARE(m_com1->readCount(2, 5000), QByteArray("**"));
    QCOMPARE(changed.count(), 1);

    m_link->stop();
    QVERIFY(m_com1->readAvailable(kQuietMs).isEmpty());
    QCOMPARE(changed.count(), 1);
    QVERIFY(!m_link->running());
    QVERIFY(!m_comm->PortOpen());
}

void TstLinkControl::restartAndSecondStartKeepTheStartsPortAndSettings_data()
{
    QTest::addColumn<bool>("baud28");
    QTest::addColumn<bool>("com1");
    QTest::addColumn<int>("port");
    QTest::addColumn<long>("speed");

    QTest::newRow("COM1 28800") << true << true << 1 << 28800L;
    QTest::newRow("COM2 9600") << false << false << 2 << 9600L;
}

void TstLinkControl::restartAndSecondStartKeepTheStartsPortAndSettings()
{
    QFETCH(bool, baud28);
    QFETCH(bool, com1);
    QFETCH(int, port);
    QFETCH(long, speed);
    Pty& chosen = device(port);
    Pty& other = device(3 - port);
    const long otherSpeed = other.slaveSpeed();
    const QString settings = QString::number(speed) + QStringLiteral(",e,8,1");

    QSignalSpy changed(m_link.get(), &LinkControl::runningChanged);
    m_link->start(baud28, com1);
    // The handlers below see this test's locals: they go with the context, before the port
    // closes at cleanup.
    QObject context;
    int closes = 0;
    connect(&m_comm->port(), &QIODevice::aboutToClose, &context, [&] { ++closes; });

    // The options the window passes have changed since; a start while running ignores them.
    m_link->start(!baud28, !com1);
    QCOMPARE(m_comm->CommPort(), port);
    QCOMPARE(m_comm->Settings(), settings);
    QCOMPARE(closes, 0);

    // The options the window passes change; restart takes none and keeps the start's.
    m_link->restart();
    QCOMPARE(chosen.readCount(2, 5000), QByteArray("\x1e\x1e"));
    QCOMPARE(closes, 1);
    QVERIFY(m_comm->PortOpen());
    QVERIFY(m_link->running());
    QCOMPARE(changed.count(), 1);
    QCOMPARE(m_comm->CommPort(), port);
    QCOMPARE(m_comm->Settings(), settings);
    QCOMPARE(chosen.slaveSpeed(), speed);
    QCOMPARE(m_comm->port().parity(), QSerialPort::EvenParity);
    QCOMPARE(other.slaveSpeed(), otherSpeed);
    QVERIFY(other.readAvailable(kQuietMs).isEmpty());

    // The reopened port receives.
    QStringList received;
    connect(m_comm.get(), &SerialComm::OnComm, &context, [&] { received << m_comm->Input(); });
    QVERIFY(chosen.write(frame(5)));
    QTRY_COMPARE(received, QStringList({ QString::fromLatin1(frame(5)) }));
}

void TstLinkControl::failedOpenClearsRunningAndStartWorksAgain_data()
{
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing device") << false << "设备不存在（kolmir --list-ports 列出本机的串口）";
    QTest::newRow("device in use") << true << "端口已被占用";
}

void TstLinkControl::failedOpenClearsRunningAndStartWorksAgain()
{
    QFETCH(bool, inUse);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QSerialPort holder;
    QString path = dir.filePath(QStringLiteral("ttyUSB0"));
    if (inUse) {
        path = m_com1->slavePath();
        holder.setPortName(path);
        QVERIFY(holder.open(QIODevice::ReadWrite));
    }
    m_comm->setDevicePath(1, path);
    QSignalSpy changed(m_link.get(), &LinkControl::runningChanged);
    QSignalSpy failed(m_link.get(), &LinkControl::linkFailed);

    const StartResult result = m_link->start(true, true);

    QVERIFY(!result.opened);
    QVERIFY(!m_link->running());
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("无法打开 COM1 (%1)：%2").arg(path, reason));
    QCOMPARE(result.message, failed.at(0).at(0).toString());

    holder.close();
    m_comm->setDevicePath(1, m_com1->slavePath());
    const StartResult again = m_link->start(true, true);
    QVERIFY(again.opened);
    QVERIFY(again.message.isEmpty());
    QVERIFY(m_link->running());
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);

    // A start while running opens nothing and has nothing to report.
    const StartResult second = m_link->start(true, true);
    QVERIFY(!second.opened);
    QVERIFY(second.message.isEmpty());
    QVERIFY(m_link->running());
}

void TstLinkControl::lostLinkClearsRunningWithoutSpinning()
{
    m_link->start(true, true);
    QVERIFY(m_link->running());
    const QString path = m_com1->slavePath();
    QSignalSpy failed(m_link.get(), &LinkControl::linkFailed);

    m_com1->closeMaster();
    QTRY_VERIFY(!m_link->running());
    runQueuedEvents();

    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(path));

    // A new device on the same port number: start works again.
    Pty replacement;
    QVERIFY(replacement.open());
    m_comm->setDevicePath(1, replacement.slavePath());
    m_link->start(true, true);
    QVERIFY(m_link->running());
    m_link->command(DeviceCommand::FindX);
    QCOMPARE(replacement.readCount(2, 5000), QByteArray("$$"));
    m_link->stop();
}

void TstLinkControl::linkLostBeforeStopLeavesItStopped()
{
    m_link->start(true, true);
    QSignalSpy failed(m_link.get(), &LinkControl::linkFailed);
    QSignalSpy changed(m_link.get(), &LinkControl::runningChanged);

    // Unplugged, and stop is clicked before any event reports it: the stop write finds out.
    m_com1->closeMaster();
    m_link->stop();

    QVERIFY(!m_link->running());
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(changed.count(), 1);
    runQueuedEvents();
    QCOMPARE(failed.count(), 1);
}

void TstLinkControl::deviceGoneDuringRestartLeavesItStopped()
{
    m_link->start(true, true);
    QVERIFY(m_link->running());
    const QString path = m_com1->slavePath();
    QSignalSpy failed(m_link.get(), &LinkControl::linkFailed);

    // The device goes once it has the restart command, at restart's first yield; the loss is
    // seen at a yield and the restart ends there, without reopening.
    QObject context;
    QByteArray got;
    QMetaObject::invokeMethod(&context, [&] {
        got = m_com1->readAvailable(0);
        m_com1->closeMaster();
    }, Qt::QueuedConnection);
    m_link->restart();

    QCOMPARE(got, QByteArray("\x1e\x1e"));
    QVERIFY(!m_link->running());
    QVERIFY(!m_comm->PortOpen());
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.at(0).at(0).toString(), QStringLiteral("与 COM1 (%1) 的连接已断开：设备已移除").arg(path));
}

void TstLinkControl::restartReopensTheDeviceAfterTheLinkToItWent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath(QStringLiteral("ttyLink"));
    QVERIFY(QFile::link(m_com1->slavePath(), link));
    m_comm->setDevicePath(1, link);
    m_link->start(true, true);
    QVERIFY(m_link->running());
    QSignalSpy failed(m_link.get(), &LinkControl::linkFailed);

    // The restart reopens the device the start opened, not whatever the name leads to now.
    QVERIFY(QFile::remove(link));
    m_link->restart();

    QCOMPARE(m_com1->readCount(2, 5000), QByteArray("\x1e\x1e"));
    QVERIFY(m_link->running());
    QVERIFY(m_comm->PortOpen());
    QCOMPARE(failed.count(), 0);
    m_comm->setOutput(QStringLiteral("**"));
    QCOMPARE(m_com1->readCount(2, 5000), QByteArray("**"));
}

QTEST_GUILESS_MAIN(TstLinkControl)
#include "tst_linkcontrol.moc"
