#include "link/serialcomm.h"

#include "link/portlist.h"
#include "link/terminal.h"

#include <QDeadlineTimer>
#include <QPointer>
#include <QTemporaryDir>

#include <cerrno>

namespace kolmir {

namespace {

// A write the system could not take at once: the output queue is full.
bool wouldBlock(SystemError error)
{
    return error.kind == SystemError::Kind::Posix && (error.code == EAGAIN || error.code == EWOULDBLOCK);
}

} // namespace

SerialComm::SerialComm(QObject* parent)
    : QObject(parent)
{
    m_port.setReadBufferSize(kReadBufferBytes);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialComm::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialComm::onPortError);
    connect(&m_watch, &LossWatch::lossSeen, this, [this](const QString& reason) {
        if (m_state == State::Open)
            scheduleLoss(reason);
    });
    m_noticeTimer.setInterval(kLeftNoticeCheckMs);
    connect(&m_noticeTimer, &QTimer::timeout, this, &SerialComm::takeLeftNotices);
}

SerialComm::~SerialComm()
{
    closePort();
}

void SerialComm::setDevicePath(int port, const QString& path) { m_names.setGiven(port, QFile::encodeName(path)); }
void SerialComm::setDeviceName(int port, const QByteArray& name) { m_names.setGiven(port, name); }
bool SerialComm::deviceGiven(int port) const { return !m_names.given(port).isEmpty(); }
void SerialComm::setPortFinder(std::function<QStringList()> finder) { m_names.setFinder(std::move(finder)); }
QStringList SerialComm::systemDevices() const { return m_names.found(); }
QString SerialComm::devicePath(int port) const { return pathOf(deviceName(port)); }
QString SerialComm::openPath() const { return pathOf(m_openName); }

QByteArray SerialComm::deviceName(int port) const
{
    if (deviceGiven(port))
        return m_names.given(port);
    return m_names.name(port, systemDevices());
}

void SerialComm::setLockFolder(const QString& folder) { m_lock.setFolder(folder); }
QString SerialComm::lockFolder() const { return m_lock.folder(); }
void SerialComm::setPresenceCheckMs(int ms) { m_watch.setPresenceCheckMs(ms); }
void SerialComm::setWriteDrainMs(int ms) { m_writeDrainMs = qMax(0, ms); }

void SerialComm::setCommPort(int port) { m_commPort = port; }
int SerialComm::CommPort() const { return m_commPort; }
void SerialComm::setSettings(const QString& settings) { m_settings = settings; }
QString SerialComm::Settings() const { return m_settings; }
void SerialComm::setRThreshold(int n) { m_rThreshold = n; }
int SerialComm::RThreshold() const { return m_rThreshold; }
void SerialComm::setInputLen(int n) { m_inputLen = n; }
int SerialComm::InputLen() const { return m_inputLen; }
int SerialComm::CommEvent() const { return m_commEvent; }
const QSerialPort& SerialComm::port() const { return m_port; }
SerialComm::State SerialComm::state() const { return m_state; }

bool SerialComm::PortOpen() const
{
    return m_port.isOpen();
}

int SerialComm::InBufferCount() const
{
    return m_port.isOpen() ? int(m_port.bytesAvailable()) : 0;
}

QString SerialComm::portLabel(int port, const QByteArray& name) const
{
    QString label = QStringLiteral("COM%1").arg(port);
    const QString path = pathOf(name);
    if (path.isEmpty() || path == label)
        return label;
    return QStringLiteral("%1 (%2)").arg(label, path);
}

void SerialComm::failOpen(const QByteArray& name, const QString& reason)
{
    emit failed(QStringLiteral("无法打开 %1：%2").arg(portLabel(m_commPort, name), reason));
}

std::optional<LineSettings> SerialComm::openSettings(const QByteArray& name)
{
    const std::optional<LineSettings> settings = parseSettings(m_settings);
    if (!settings)
        emit failed(QStringLiteral("串口参数无效：“%1”，%2 未打开").arg(m_settings, portLabel(m_commPort, name)));
    return settings;
}

bool SerialComm::setPortOpen(bool open)
{
    if (!open) {
        closePort();
        return true;
    }
    if (m_port.isOpen())
        return true;

    // A port without a device of its own stands for the system's port of that place now.
    QStringList found;
    QByteArray name = m_names.given(m_commPort);
    if (name.isEmpty() && m_commPort >= 1) {
        found = systemDevices();
        name = m_names.name(m_commPort, found);
    }
    const std::optional<LineSettings> settings = openSettings(name);
    if (!settings)
        return false;
    if (name.isEmpty()) {
        failOpen(name, m_commPort >= 1 ? noPortReason(m_commPort, found) : QStringLiteral("没有这个端口"));
        return false;
    }
    return openDevice(name, *settings, nullptr);
}

bool SerialComm::reopen()
{
    closePort();
    if (m_openNode.isNull())
        return setPortOpen(true);
    const std::optional<LineSettings> settings = openSettings(m_openName);
    if (!settings)
        return false;
    const DeviceNode node = m_openNode;
    return openDevice(m_openName, *settings, &node);
}

bool SerialComm::openDevice(const QByteArray& name, const LineSettings& settings, const DeviceNode* known)
{
    QString reason;
    std::optional<DeviceNode> node;
    if (known)
        node = *known;
    else
        node = findNode(name, &reason);
    if (!node) {
        failOpen(name, reason);
        return false;
    }

    m_state = State::Opening;
    if (!openNode(*node, settings, known != nullptr, &reason)) {
        closePort();
        failOpen(name, reason);
        return false;
    }

    // Bytes the device sent while nobody listened are stale; the port would otherwise
    // deliver them as if they had just arrived.
    discardWaitingInput(m_port);

    m_openPort = m_commPort;
    m_openName = name;
    m_openNode = *node;
    m_commEvent = 0;
    m_state = State::Open;
    m_watch.start(m_port, *node);
#ifdef Q_OS_WIN
    m_noticeTimer.start();
#endif
    return true;
}

bool SerialComm::openNode(const DeviceNode& node, const LineSettings& settings, bool known, QString* reason)
{
    std::optional<QTemporaryDir> aliasFolder;
    const std::optional<QString> portName = portOpenName(node, aliasFolder, reason);
    if (!portName)
        return false;
    // The port keeps a lock file of its own, named after the name it opens by; a lock name longer
    // than the system allows fails, and the port reports that as a device another program holds.
    if (lockFileName(QFile::encodeName(*portName)).size() > maxFileNameBytes()) {
        *reason = aliasFolder
            ? QStringLiteral("临时文件夹的路径太长，串口的锁文件名会超过系统允许的 %1 个字节"
                             "（请把 TMPDIR 设为短一些的路径）").arg(maxFileNameBytes())
            : QStringLiteral("设备名太长，串口的锁文件名会超过系统允许的 %1 个字节（请用短一些的名称）")
                  .arg(maxFileNameBytes());
        return false;
    }
    // The port itself takes over any lock file whose holder it does not recognise as its own
    // kind, so the lock files of other programs are looked at first.
    if (const std::optional<DeviceHolder> holder = m_lock.holder(node)) {
        *reason = heldReason(holder);
        return false;
    }
    if (std::optional<DeviceHolder> holder; m_lock.flockedElsewhere(node, &holder)) {
        *reason = heldReason(holder);
        return false;
    }

    // Line settings go in before the open: the port applies what it holds when it opens.
    m_port.setPortName(*portName);
    m_port.setBaudRate(settings.baudRate);
    m_port.setParity(settings.parity);
    m_port.setDataBits(settings.dataBits);
    m_port.setStopBits(settings.stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.clearError();
    bool opened = m_port.open(QIODevice::ReadWrite);
    // A terminal that cannot keep the parity flag (a pseudo-terminal) refuses a request that
    // would change nothing else, as when a program that was killed left the same settings
    // behind. The parity then goes in with the parity check below, which that request does change.
    if (!opened && m_port.error() == QSerialPort::UnsupportedOperationError
        && settings.parity != QSerialPort::NoParity && isTerminal(node.location)) {
        m_port.setParity(QSerialPort::NoParity);
        m_port.clearError();
        opened = m_port.open(QIODevice::ReadWrite);
    }
    if (!opened) {
        *reason = openFailureReason(node.location);
        return false;
    }

    if (isPseudoTerminalMaster(m_port.handle())) {
        *reason = QStringLiteral("这是伪终端的主设备端，不是串口");
        return false;
    }
    if (known && !isDeviceOf(m_port.handle(), node)) {
        *reason = QStringLiteral("设备已移除");
        return false;
    }
    std::optional<DeviceHolder> holder;
    if (!m_lock.take(node, m_port.handle(), &holder)) {
        *reason = heldReason(holder);
        return false;
    }
    SystemError error;
    if (!applyParity(m_port.handle(), settings.parity, &error)) {
        *reason = QStringLiteral("设备不接受所选的校验方式（%1）").arg(systemErrorReason(error, ErrorSubject::Port));
        return false;
    }
    return true;
}

QString SerialComm::openFailureReason(const QByteArray& location) const
{
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return missingDeviceReason();
    case QSerialPort::PermissionError: {
        // A device held by another program (its lock file, an exclusive open, or on Windows any
        // open) is reported as a permission error too; only a device this user may not use at
        // all lacks the permission.
        const NodeAccess access = nodeAccess(location);
        if (!access.allowed)
            return accessReason(access, pathOf(location));
        return heldReason(std::nullopt);
    }
    case QSerialPort::OpenError:
        return heldReason(std::nullopt);
    case QSerialPort::UnsupportedOperationError:
        // A device that is no terminal fails the first terminal request, with whatever error its
        // driver gives for requests it does not know.
        if (!isTerminal(location))
            return QStringLiteral("不是串口设备");
        return QStringLiteral("设备不接受这些串口参数");
    case QSerialPort::ResourceError:
        return QStringLiteral("设备不可用");
    default:
        return systemErrorReason(m_portError, ErrorSubject::Port);
    }
}

void SerialComm::closePort()
{
    m_noticeTimer.stop();
    m_watch.stop();
    if (m_port.isOpen()) {
        m_state = State::Closing;
        m_port.close();
    }
    m_lock.release();
    m_state = State::Closed;
}

void SerialComm::loseLink(const QString& reason)
{
    if (!m_port.isOpen()) {
        m_state = State::Closed;
        return;
    }
    const QString label = portLabel(m_openPort, m_openName);
    closePort();
    emit failed(QStringLiteral("与 %1 的连接已断开：%2").arg(label, reason));
}

void SerialComm::onPortError(QSerialPort::SerialPortError error)
{
    // The port has just read the number from the system; nothing has run since.
    m_portError = lastSystemError();
    switch (error) {
    case QSerialPort::NoError:
    // Modem-line requests on a device without modem lines, such as a pseudo-terminal.
    case QSerialPort::UnsupportedOperationError:
    // A bounded wait for a write that ran out; the bytes stay queued.
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        return;
    // A write the system could not take at once (the output queue is full); the port keeps
    // the bytes and writes them once there is room. Only a write can say so: a read that finds
    // the end of a terminal that hung up reports whatever number came before, often this one.
    case QSerialPort::ResourceError:
        if (m_inWrite && wouldBlock(m_portError) && m_watch.devicePresent() && !m_watch.hungUp())
            return;
        break;
    default:
        break;
    }
    // Errors of an open under way are that open's to report.
    if (m_state != State::Open)
        return;
    scheduleLoss(m_watch.lossReason(error, m_portError));
}

void SerialComm::scheduleLoss(const QString& reason)
{
    // This runs inside a notifier (the port's own, which the port deletes when it closes, or the
    // loss watch's); the close waits until that code has returned. Until then further errors
    // (the port repeats a read error for as long as the descriptor stays readable) are ignored.
    m_state = State::Lost;
    m_lossReason = reason;
    m_watch.pause();
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_state == State::Lost)
                loseLink(m_lossReason);
        },
        Qt::QueuedConnection);
}

void SerialComm::setOutput(const QString& text)
{
    if (m_state != State::Open || text.isEmpty())
        return;

    const QByteArray bytes = text.toLatin1();
    if (m_port.write(bytes) != bytes.size()) {
        if (m_state == State::Open)
            m_lossReason = QStringLiteral("写入失败");
        m_state = State::Lost;
    } else {
        // The port itself writes only from the event loop; hand the bytes to the system now,
        // so that they leave before a blocking wait and are not dropped by a close. What the
        // system cannot take at once waits for room in the output queue, for a bounded time.
        m_inWrite = true;
        m_port.flush();
        const QDeadlineTimer deadline(m_writeDrainMs);
        while (m_state == State::Open && m_port.bytesToWrite() > 0 && !deadline.hasExpired())
            m_port.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        takeLeftNotices();
        m_inWrite = false;
        if (m_state == State::Open && m_port.bytesToWrite() > 0) {
            m_lossReason = QStringLiteral("发送超时，设备 %1 秒内没有接收数据").arg(m_writeDrainMs / 1000.0);
            m_state = State::Lost;
        }
    }
    if (m_state == State::Lost)
        loseLink(m_lossReason);
}

QString SerialComm::Input()
{
    if (!m_port.isOpen())
        return {};
    const qint64 waiting = m_port.bytesAvailable();
    const qint64 count = m_inputLen > 0 ? qMin<qint64>(m_inputLen, waiting) : waiting;
    const QByteArray bytes = m_port.read(count);
    if (!bytes.isEmpty())
        markRead();
    return QString::fromLatin1(bytes);
}

void SerialComm::markRead()
{
    m_watch.rearm();
    if (m_delivery == Delivery::Running)
        m_delivery = Delivery::RunningWithNews;
}

qint64 SerialComm::peekBytes(char* data, qint64 maxSize)
{
    if (!m_port.isOpen() || maxSize <= 0)
        return 0;
    return qMax<qint64>(0, m_port.peek(data, maxSize));
}

qint64 SerialComm::skipBytes(qint64 n)
{
    if (!m_port.isOpen() || n <= 0)
        return 0;
    const qint64 skipped = qMax<qint64>(0, m_port.skip(qMin(n, m_port.bytesAvailable())));
    if (skipped > 0)
        markRead();
    return skipped;
}

void SerialComm::onReadyRead()
{
    m_watch.rearm();
    if (m_delivery == Delivery::Running || m_delivery == Delivery::RunningWithNews) {
        m_delivery = Delivery::RunningWithNews;
        return;
    }
    // The port has read the line from the event loop: the notification is raised right
    // after that read, in the same turn, so a read costs no second turn of the loop. Inside a
    // write the port reads the line while it waits for room; from there the notification
    // waits for the loop, or it would interrupt the handler that writes.
    if (m_inWrite || m_takingNotices || m_delivery == Delivery::Queued) {
        scheduleNotify();
        return;
    }
    deliverNotify();
}

void SerialComm::takeLeftNotices()
{
#ifdef Q_OS_WIN
    // On Windows the port hears of each finished read, wait for input or write from a notice of
    // the system's, handed on from the event loop or inside the port's own blocking waits. A
    // notice that comes while such a wait ends is handed on only with the next one, and none
    // comes while the port's reading waits for it: the input would stand still until the next
    // write. A wait that takes no time hands on one notice; one that finds none reports a
    // timeout. What comes in while these run is taken at the next check.
    if (m_takingNotices || m_state != State::Open)
        return;
    m_takingNotices = true;
    for (int i = 0; i < kMaxLeftNotices && m_state == State::Open; ++i) {
        m_port.clearError();
        m_port.waitForReadyRead(0);
        if (m_port.error() != QSerialPort::NoError)
            break;
    }
    if (m_port.error() == QSerialPort::TimeoutError)
        m_port.clearError();
    m_takingNotices = false;
#endif
}

void SerialComm::scheduleNotify()
{
    if (m_delivery == Delivery::Queued || !notifyDue())
        return;
    m_delivery = Delivery::Queued;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_delivery == Delivery::Queued)
                m_delivery = Delivery::Idle;
            deliverNotify();
        },
        Qt::QueuedConnection);
}

bool SerialComm::notifyDue() const
{
    return m_delivery != Delivery::Running && m_delivery != Delivery::RunningWithNews && m_state == State::Open
        && m_rThreshold > 0 && m_port.isOpen() && m_port.bytesAvailable() >= m_rThreshold;
}

void SerialComm::deliverNotify()
{
    if (!notifyDue())
        return;

    m_delivery = Delivery::Running;
    const qint64 waiting = m_port.bytesAvailable();
    m_commEvent = kEvReceive;
    const QPointer<SerialComm> alive(this);
    emit OnComm();
    if (!alive)
        return;
    const bool news = m_delivery == Delivery::RunningWithNews;
    m_delivery = Delivery::Idle;

    // A backlog drains one notification after another, each from the event loop. A handler
    // that took nothing and got nothing new is not called again until more bytes come, or it
    // would be called forever. While a handler raised from the port's own read yields, the port
    // reads on without reporting it (it reports no read inside its own report): waiting bytes
    // that grew came that way.
    if (news || (m_port.isOpen() && m_port.bytesAvailable() > waiting))
        scheduleNotify();
}

} // namespace kolmir
