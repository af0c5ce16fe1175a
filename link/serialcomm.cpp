#include "serialcomm.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kolmir {

std::optional<LineSettings> parseSettings(const QString& text)
{
    const QStringList fields = text.split(u',');
    if (fields.size() != 4)
        return std::nullopt;

    LineSettings settings;

    const QString speed = fields[0].trimmed();
    bool speedOk = !speed.isEmpty();
    for (const QChar c : speed)
        speedOk = speedOk && c >= u'0' && c <= u'9';
    const int baudRate = speedOk ? speed.toInt(&speedOk) : 0;
    if (!speedOk || baudRate <= 0)
        return std::nullopt;
    settings.baudRate = baudRate;

    const QString parity = fields[1].trimmed().toLower();
    if (parity == u"n")
        settings.parity = QSerialPort::NoParity;
    else if (parity == u"e")
        settings.parity = QSerialPort::EvenParity;
    else if (parity == u"o")
        settings.parity = QSerialPort::OddParity;
    else if (parity == u"m")
        settings.parity = QSerialPort::MarkParity;
    else if (parity == u"s")
        settings.parity = QSerialPort::SpaceParity;
    else
        return std::nullopt;

    const QString dataBits = fields[2].trimmed();
    if (dataBits == u"5")
        settings.dataBits = QSerialPort::Data5;
    else if (dataBits == u"6")
        settings.dataBits = QSerialPort::Data6;
    else if (dataBits == u"7")
        settings.dataBits = QSerialPort::Data7;
    else if (dataBits == u"8")
        settings.dataBits = QSerialPort::Data8;
    else
        return std::nullopt;

    const QString stopBits = fields[3].trimmed();
    if (stopBits == u"1")
        settings.stopBits = QSerialPort::OneStop;
    else if (stopBits == u"1.5")
        settings.stopBits = QSerialPort::OneAndHalfStop;
    else if (stopBits == u"2")
        settings.stopBits = QSerialPort::TwoStop;
    else
        return std::nullopt;

    return settings;
}

namespace {

#ifdef Q_OS_UNIX
// A bare name such as "ttyUSB0" means a device under /dev, as the serial port itself reads it.
QString systemLocation(const QString& path)
{
    if (path.startsWith(u'/') || path.startsWith(u"./") || path.startsWith(u"../"))
        return path;
    return QStringLiteral("/dev/") + path;
}
#endif

bool deviceExists(const QString& path)
{
#ifdef Q_OS_UNIX
    return QFileInfo::exists(systemLocation(path));
#else
    Q_UNUSED(path);
    return true;
#endif
}

} // namespace

SerialComm::SerialComm(QObject* parent)
    : QObject(parent)
{
    m_presenceTimer.setInterval(kPresenceCheckMs);
    connect(&m_presenceTimer, &QTimer::timeout, this, &SerialComm::checkPresence);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialComm::scheduleNotify);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialComm::onPortError);
}

SerialComm::~SerialComm()
{
    closePort();
}

void SerialComm::setDevicePath(int port, const QString& path)
{
    m_paths.insert(port, path);
}

QString SerialComm::devicePath(int port) const
{
    return m_paths.value(port, defaultDevicePath(port));
}

QString SerialComm::defaultDevicePath(int port)
{
    if (port < 1)
        return {};
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(port);
#else
    return QStringLiteral("/dev/ttyS%1").arg(port - 1);
#endif
}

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

bool SerialComm::PortOpen() const
{
    return m_port.isOpen();
}

int SerialComm::InBufferCount() const
{
    return m_port.isOpen() ? int(m_port.bytesAvailable()) : 0;
}

QString SerialComm::portLabel(int port, const QString& path) const
{
    const QString name = QStringLiteral("COM%1").arg(port);
    if (path.isEmpty() || path == name)
        return name;
    return QStringLiteral("%1 (%2)").arg(name, path);
}

void SerialComm::failOpen(const QString& path, const QString& reason)
{
    emit failed(QStringLiteral("无法打开 %1：%2").arg(portLabel(m_commPort, path), reason));
}

QString SerialComm::openFailureReason(const QString& path) const
{
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return QStringLiteral("设备不存在");
    case QSerialPort::PermissionError:
        // A device held by another program (its lock file, an exclusive open, or on Windows any
        // open) is reported as a permission error too; only a device this user may not use at
        // all lacks the permission.
#ifdef Q_OS_UNIX
        if (::access(QFile::encodeName(systemLocation(path)).constData(), R_OK | W_OK) != 0)
            return QStringLiteral("没有权限");
#else
        Q_UNUSED(path);
#endif
        return QStringLiteral("端口已被占用");
    case QSerialPort::OpenError:
        return QStringLiteral("端口已被占用");
    case QSerialPort::UnsupportedOperationError:
#ifdef Q_OS_UNIX
        // A device that is no terminal fails the first terminal request.
        if (m_port.errorString() == QString::fromLocal8Bit(std::strerror(ENOTTY)))
            return QStringLiteral("不是串口设备");
#endif
        return QStringLiteral("参数无效");
    case QSerialPort::ResourceError:
        return QStringLiteral("设备不可用");
    default:
        return QStringLiteral("未知错误（%1）").arg(m_port.errorString());
    }
}

QString SerialComm::lossReason(QSerialPort::SerialPortError error) const
{
    if (!deviceExists(m_openPath))
        return QStringLiteral("设备已移除");
    switch (error) {
    case QSerialPort::ResourceError:
        return QStringLiteral("设备已断开");
    case QSerialPort::ReadError:
        return QStringLiteral("读取失败");
    case QSerialPort::WriteError:
        return QStringLiteral("写入失败");
    case QSerialPort::PermissionError:
        return QStringLiteral("没有权限");
    default:
        return QStringLiteral("未知错误（%1）").arg(m_port.errorString());
    }
}

bool SerialComm::setPortOpen(bool open)
{
    if (!open) {
        closePort();
        return true;
    }
    if (m_port.isOpen())
        return true;

    const QString path = devicePath(m_commPort);
    const std::optional<LineSettings> settings = parseSettings(m_settings);
    if (!settings) {
        emit failed(QStringLiteral("串口参数无效：“%1”，%2 未打开").arg(m_settings, portLabel(m_commPort, path)));
        return false;
    }
    if (path.isEmpty()) {
        failOpen(path, QStringLiteral("没有这个端口"));
        return false;
    }

#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(QFile::encodeName(systemLocation(path)).constData(), &info) != 0) {
        failOpen(path, errno == EACCES ? QStringLiteral("没有权限") : QStringLiteral("设备不存在"));
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        failOpen(path, QStringLiteral("不是串口设备"));
        return false;
    }
#endif

    // Line settings go in before the open: a pseudo-terminal refuses a parity change on an
    // open port, and the port applies what it holds when it opens.
    m_port.setPortName(path);
    m_port.setBaudRate(settings->baudRate);
    m_port.setParity(settings->parity);
    m_port.setDataBits(settings->dataBits);
    m_port.setStopBits(settings->stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.clearError();
    if (!m_port.open(QIODevice::ReadWrite)) {
        failOpen(path, openFailureReason(path));
        return false;
    }

    // Bytes the device sent while nobody listened are stale; the port would otherwise
    // deliver them as if they had just arrived.
    m_port.clear(QSerialPort::Input);
    m_port.readAll();

    m_openPort = m_commPort;
    m_openPath = path;
    m_lossPending = false;
    m_commEvent = 0;
#ifdef Q_OS_UNIX
    m_presenceTimer.start();
#endif
    return true;
}

void SerialComm::closePort()
{
    m_presenceTimer.stop();
    m_lossPending = false;
    if (!m_port.isOpen())
        return;
    m_closing = true;
    m_port.close();
    m_closing = false;
}

void SerialComm::loseLink(const QString& reason)
{
    m_lossPending = false;
    if (!m_port.isOpen())
        return;
    const QString label = portLabel(m_openPort, m_openPath);
    closePort();
    emit failed(QStringLiteral("与 %1 的连接已断开：%2").arg(label, reason));
}

void SerialComm::onPortError(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError:
    // Modem-line requests on a device without modem lines, such as a pseudo-terminal.
    case QSerialPort::UnsupportedOperationError:
    // A bounded wait for a write that ran out; the bytes stay queued.
    case QSerialPort::TimeoutError:
    case QSerialPort::NotOpenError:
        return;
    default:
        break;
    }
    if (!m_port.isOpen() || m_closing || m_lossPending)
        return;

    // This runs inside the port's own notifier, which the port deletes when it closes; the close
    // waits until that code has returned. Until then further errors (the port repeats a read
    // error for as long as the descriptor stays readable) are ignored.
    m_lossPending = true;
    m_lossReason = lossReason(error);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_lossPending)
                loseLink(m_lossReason);
        },
        Qt::QueuedConnection);
}

void SerialComm::checkPresence()
{
    // A device that was unplugged may read as silence rather than as an error.
    if (m_port.isOpen() && !m_lossPending && !deviceExists(m_openPath))
        loseLink(QStringLiteral("设备已移除"));
}

void SerialComm::setOutput(const QString& text)
{
    if (!m_port.isOpen() || m_lossPending || text.isEmpty())
        return;

    const QByteArray bytes = text.toLatin1();
    if (m_port.write(bytes) != bytes.size()) {
        if (!m_lossPending)
            m_lossReason = QStringLiteral("写入失败");
        m_lossPending = true;
    } else {
        // The port itself writes only from the event loop; hand the bytes to the system now,
        // so that they leave before a blocking wait and are not dropped by a close.
        m_port.flush();
        const QDeadlineTimer deadline(kWriteDrainMs);
        while (!m_lossPending && m_port.isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired()) {
            if (!m_port.waitForBytesWritten(int(deadline.remainingTime())))
                break;
        }
    }
    if (m_lossPending)
        loseLink(m_lossReason);
}

QString SerialComm::Input()
{
    if (!m_port.isOpen())
        return {};
    const qint64 waiting = m_port.bytesAvailable();
    const qint64 count = m_inputLen > 0 ? qMin<qint64>(m_inputLen, waiting) : waiting;
    const QByteArray bytes = m_port.read(count);
    if (m_inHandler && !bytes.isEmpty())
        m_readInHandler = true;
    return QString::fromLatin1(bytes);
}

bool SerialComm::skipPast(char byte)
{
    if (!m_port.isOpen())
        return false;
    const QByteArray waiting = m_port.peek(m_port.bytesAvailable());
    const qsizetype at = waiting.indexOf(byte);
    const qint64 drop = at < 0 ? waiting.size() : at + 1;
    if (drop > 0) {
        m_port.skip(drop);
        if (m_inHandler)
            m_readInHandler = true;
    }
    return at >= 0;
}

qint64 SerialComm::peekBytes(char* data, qint64 maxSize)
{
    if (!m_port.isOpen() || maxSize <= 0)
        return 0;
    return m_port.peek(data, maxSize);
}

qint64 SerialComm::skipBytes(qint64 n)
{
    if (!m_port.isOpen() || n <= 0)
        return 0;
    const qint64 skipped = m_port.skip(n);
    if (m_inHandler && skipped > 0)
        m_readInHandler = true;
    return skipped;
}

void SerialComm::scheduleNotify()
{
    if (m_inHandler) {
        m_arrivedInHandler = true;
        return;
    }
    if (m_notifyQueued || m_lossPending || m_rThreshold <= 0 || !m_port.isOpen()
        || m_port.bytesAvailable() < m_rThreshold)
        return;
    // Queued, so that the notification always starts from the event loop and never from
    // inside the port's own read code.
    m_notifyQueued = true;
    QMetaObject::invokeMethod(this, &SerialComm::deliverNotify, Qt::QueuedConnection);
}

void SerialComm::deliverNotify()
{
    m_notifyQueued = false;
    if (m_inHandler || m_lossPending || m_rThreshold <= 0 || !m_port.isOpen()
        || m_port.bytesAvailable() < m_rThreshold)
        return;

    m_inHandler = true;
    m_readInHandler = false;
    m_arrivedInHandler = false;
    m_commEvent = kEvReceive;
    const QPointer<SerialComm> alive(this);
    emit OnComm();
    if (!alive)
        return;
    m_inHandler = false;

    // A backlog drains one notification after another. A handler that took nothing and got
    // nothing new is not called again until more bytes come, or it would be called forever.
    if (m_readInHandler || m_arrivedInHandler)
        scheduleNotify();
}

} // namespace kolmir
