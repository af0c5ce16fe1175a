#include "link/serialcomm.h"

#include "link/portlist.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QTemporaryDir>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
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

QString systemErrorReason(int code)
{
    struct Known {
        int code;
        const char* reason;
    };
    static const Known kKnown[] = {
        {ENXIO, "设备未接上，或这个设备号没有驱动"},
        {ENODEV, "没有这个设备"},
        {ENOENT, "设备不存在"},
        {EIO, "输入输出错误"},
        {EBUSY, "设备正忙"},
        {EAGAIN, "设备暂时不可用"},
        {EACCES, "没有权限"},
        {EPERM, "不允许的操作"},
        {EROFS, "只读文件系统"},
        {EINVAL, "参数无效"},
        {ENOTTY, "不是串口设备"},
        {ENOMEM, "内存不足"},
        {EMFILE, "打开的文件太多"},
        {ENFILE, "打开的文件太多"},
        {ELOOP, "符号链接层数太多"},
        {ENAMETOOLONG, "名称太长"},
        {EINTR, "操作被中断"},
        {ENOTDIR, "路径中有一项不是文件夹"},
        {EISDIR, "这是一个文件夹"},
        {EEXIST, "已经存在"},
        {ENOSPC, "磁盘已满"},
#ifdef EDQUOT
        {EDQUOT, "超出磁盘配额"},
#endif
        {EBADF, "无效的文件描述符"},
        {ETIMEDOUT, "超时"},
        {ENOSYS, "系统不支持这个操作"},
    };
    for (const Known& k : kKnown) {
        if (k.code == code)
            return QString::fromUtf8(k.reason);
    }
    return QStringLiteral("系统错误（错误号 %1）").arg(code);
}

namespace {

#ifdef Q_OS_UNIX
// A bare name such as "ttyUSB0" means a device under /dev, as the serial port itself reads it.
QByteArray systemLocation(const QByteArray& name)
{
    if (name.startsWith('/') || name.startsWith("./") || name.startsWith("../"))
        return name;
    return QByteArrayLiteral("/dev/") + name;
}

// Whether the node names a terminal; opened without waiting and without becoming the
// controlling terminal, as the port opens it.
bool isTerminal(const QByteArray& location)
{
    const int fd = ::open(location.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
}

// The driver's own parity check: a byte that arrives with a parity error is passed on as NUL
// (neither dropped nor marked), so that the frame it belongs to is seen to be damaged. The
// parity itself is asked for in the same request.
bool applyParity(int fd, QSerialPort::Parity parity)
{
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    tio.c_cflag &= ~tcflag_t(PARENB | PARODD);
#ifdef CMSPAR
    tio.c_cflag &= ~tcflag_t(CMSPAR);
#endif
    tio.c_iflag &= ~tcflag_t(INPCK | IGNPAR | PARMRK);
    switch (parity) {
    case QSerialPort::NoParity:
        break;
    case QSerialPort::OddParity:
        tio.c_cflag |= PARENB | PARODD;
        break;
    case QSerialPort::MarkParity:
#ifdef CMSPAR
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
#else
        return false;
#endif
    case QSerialPort::SpaceParity:
#ifdef CMSPAR
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#else
        return false;
#endif
    default:
        tio.c_cflag |= PARENB;
        break;
    }
    if (parity != QSerialPort::NoParity)
        tio.c_iflag |= INPCK;
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// The device's own name: the location with every link followed; empty when it cannot be found.
QByteArray ownLocation(const QByteArray& location)
{
    char* resolved = ::realpath(location.constData(), nullptr);
    if (resolved == nullptr)
        return {};
    const QByteArray own(resolved);
    ::free(resolved);
    return own;
}

// The longest name of a file the system allows, in bytes.
#ifdef NAME_MAX
constexpr int kMaxNameBytes = NAME_MAX;
#else
constexpr int kMaxNameBytes = 255;
#endif

// The length of the name of the lock file the port keeps for a device opened by this name: the
// name without its "/dev/", every '/' made '_', after "LCK..".
qsizetype lockNameBytes(const QString& portName)
{
    QString name = portName;
    const bool path = name.startsWith(u'/') || name.startsWith(u"./") || name.startsWith(u"../");
    if (!path)
        name.prepend(u"/dev/");
    if (name.startsWith(u"/dev/"))
        name.remove(0, 5);
    name.replace(u'/', u'_');
    return QFile::encodeName(QStringLiteral("LCK..") + name).size();
}

// The location as an absolute path, for a link that points to it from elsewhere.
QByteArray absoluteLocation(const QByteArray& location)
{
    if (location.startsWith('/'))
        return location;
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr)
        return location;
    return QByteArray(cwd) + '/' + location;
}
#endif

bool deviceExists(const QByteArray& name)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    return ::stat(systemLocation(name).constData(), &info) == 0 || (errno != ENOENT && errno != ENOTDIR);
#else
    Q_UNUSED(name);
    return true;
#endif
}

// The system's error texts, as the port passes them on, said in Chinese.
QString systemReason(const QString& text)
{
    // The error numbers the system has names for.
    for (int code = 1; code < 256; ++code) {
        if (text == qt_error_string(code))
            return systemErrorReason(code);
    }
    return QStringLiteral("未知错误");
}

// What would let this user open the device: a group, a new login, or its owner's consent.
QString permissionReason(const QByteArray& location, const QString& path)
{
    return accessReason(nodeAccess(location), path);
}

QString missingReason()
{
    return QStringLiteral("设备不存在（kolmir --list-ports 列出本机的串口）");
}

bool isWouldBlock(const QString& text)
{
    return text == qt_error_string(EAGAIN)
#if defined(EWOULDBLOCK) && EWOULDBLOCK != EAGAIN
        || text == qt_error_string(EWOULDBLOCK)
#endif
        ;
}

} // namespace

SerialComm::SerialComm(QObject* parent)
    : QObject(parent)
{
    m_port.setReadBufferSize(kReadBufferBytes);
    connect(&m_presenceTimer, &QTimer::timeout, this, &SerialComm::checkPresence);
    connect(&m_port, &QSerialPort::readyRead, this, &SerialComm::onReadyRead);
    connect(&m_port, &QSerialPort::errorOccurred, this, &SerialComm::onPortError);
}

SerialComm::~SerialComm()
{
    closePort();
}

void SerialComm::setDevicePath(int port, const QString& path)
{
    setDeviceName(port, QFile::encodeName(path));
}

void SerialComm::setDeviceName(int port, const QByteArray& systemName)
{
    if (systemName.isEmpty())
        m_names.remove(port);
    else
        m_names.insert(port, systemName);
}

QByteArray SerialComm::givenName(int port) const
{
#ifdef Q_OS_WIN
    // The system's own port numbers.
    if (port >= 1 && !m_names.contains(port))
        return QByteArrayLiteral("COM") + QByteArray::number(port);
#endif
    return m_names.value(port);
}

bool SerialComm::deviceGiven(int port) const
{
    return !givenName(port).isEmpty();
}

void SerialComm::setPortFinder(std::function<QStringList()> finder)
{
    m_portFinder = std::move(finder);
}

QStringList SerialComm::systemDevices() const
{
    return m_portFinder ? m_portFinder() : systemPortDevices();
}

QString SerialComm::devicePath(int port) const
{
    return QFile::decodeName(deviceName(port));
}

QByteArray SerialComm::deviceName(int port) const
{
    const QByteArray given = givenName(port);
    if (!given.isEmpty())
        return given;
    return QFile::encodeName(portDevice(port, QString(), systemDevices()));
}

QString SerialComm::openPath() const
{
    return m_openPath;
}

void SerialComm::setPresenceCheckMs(int ms) { m_presenceMs = qMax(0, ms); }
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

QString SerialComm::openFailureReason(const QByteArray& name) const
{
    switch (m_port.error()) {
    case QSerialPort::DeviceNotFoundError:
        return missingReason();
    case QSerialPort::PermissionError:
        // A device held by another program (its lock file, an exclusive open, or on Windows any
        // open) is reported as a permission error too; only a device this user may not use at
        // all lacks the permission.
#ifdef Q_OS_UNIX
        if (::access(systemLocation(name).constData(), R_OK | W_OK) != 0)
            return permissionReason(systemLocation(name), QFile::decodeName(name));
#else
        Q_UNUSED(name);
#endif
        return QStringLiteral("端口已被占用");
    case QSerialPort::OpenError:
        return QStringLiteral("端口已被占用");
    case QSerialPort::UnsupportedOperationError:
#ifdef Q_OS_UNIX
        // A device that is no terminal fails the first terminal request, with whatever error its
        // driver gives for requests it does not know.
        if (!isTerminal(systemLocation(name)))
            return QStringLiteral("不是串口设备");
#endif
        return QStringLiteral("设备不接受这些串口参数");
    case QSerialPort::ResourceError:
        return QStringLiteral("设备不可用");
    default:
        return systemReason(m_port.errorString());
    }
}

QString SerialComm::lossReason(QSerialPort::SerialPortError error) const
{
    if (!deviceExists(m_openName))
        return QStringLiteral("设备已移除");
    // Whichever error the port makes of the end of a terminal that hung up, it is the same loss.
    if (hungUp())
        return QStringLiteral("设备已断开");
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
        return systemReason(m_port.errorString());
    }
}

bool SerialComm::openConfigured(const QByteArray& name, const LineSettings& settings, QString* reason)
{
    QString portName = QFile::decodeName(name);
#ifdef Q_OS_UNIX
    const QByteArray location = systemLocation(name);
    // The port takes its name as text and makes bytes of it again; a name that is no valid text
    // does not survive that. Such a device is opened by its own name where that is valid text:
    // the port's lock is then the device's own, short, and taken by every other window that
    // opens the device so. Only a device whose own name is no text either is opened through a
    // link of ours with a plain name, in a private folder.
    std::optional<QTemporaryDir> aliasFolder;
    bool aliased = false;
    if (QFile::encodeName(portName) != name) {
        const QByteArray own = ownLocation(location);
        if (!own.isEmpty() && QFile::encodeName(QFile::decodeName(own)) == own) {
            portName = QFile::decodeName(own);
        } else {
            aliasFolder.emplace();
            const QString alias = aliasFolder->filePath(QStringLiteral("tty"));
            if (!aliasFolder->isValid()
                || ::symlink(absoluteLocation(location).constData(), QFile::encodeName(alias).constData()) != 0) {
                *reason = QStringLiteral("无法为这个设备名建立链接（%1）").arg(systemErrorReason(errno));
                return false;
            }
            portName = alias;
            aliased = true;
        }
    }
    // The port keeps a lock file named after the name it opens by. A lock name longer than the
    // system allows fails, and the port reports that as a device another program holds.
    if (lockNameBytes(portName) > kMaxNameBytes) {
        if (aliased) {
            *reason = QStringLiteral("临时文件夹的路径太长，串口的锁文件名会超过系统允许的 %1 个字节"
                                     "（请把 TMPDIR 设为短一些的路径）").arg(kMaxNameBytes);
        } else {
            const QByteArray own = ownLocation(location);
            const QString ownName = QFile::decodeName(own);
            const bool suggest = !own.isEmpty() && QFile::encodeName(ownName) == own
                && lockNameBytes(ownName) <= kMaxNameBytes;
            *reason = QStringLiteral("设备名太长，串口的锁文件名会超过系统允许的 %1 个字节（%2）")
                          .arg(kMaxNameBytes)
                          .arg(suggest ? QStringLiteral("请用设备本身的名称 %1").arg(ownName)
                                       : QStringLiteral("请用短一些的名称"));
        }
        return false;
    }
#endif

    // Line settings go in before the open: the port applies what it holds when it opens.
    m_port.setPortName(portName);
    m_port.setBaudRate(settings.baudRate);
    m_port.setParity(settings.parity);
    m_port.setDataBits(settings.dataBits);
    m_port.setStopBits(settings.stopBits);
    m_port.setFlowControl(QSerialPort::NoFlowControl);
    m_port.clearError();
    bool opened = m_port.open(QIODevice::ReadWrite);

#ifdef Q_OS_UNIX
    // A terminal that cannot keep the parity flag (a pseudo-terminal) refuses a request that
    // would change nothing else, as when a program that was killed left the same settings
    // behind. The parity then goes in below, together with the parity check, which that
    // request does change.
    if (!opened && m_port.error() == QSerialPort::UnsupportedOperationError
        && settings.parity != QSerialPort::NoParity && isTerminal(location)) {
        m_port.setParity(QSerialPort::NoParity);
        m_port.clearError();
        opened = m_port.open(QIODevice::ReadWrite);
    }
#endif
    if (!opened) {
        *reason = openFailureReason(name);
        return false;
    }

#ifdef Q_OS_UNIX
    // Opening the master side of a pseudo-terminal makes a new terminal pair nobody else holds.
    if (::ptsname(int(m_port.handle())) != nullptr) {
        closePort();
        *reason = QStringLiteral("这是伪终端的主设备端，不是串口");
        return false;
    }
    if (!applyParity(int(m_port.handle()), settings.parity)) {
        const QString system = systemErrorReason(errno);
        closePort();
        *reason = QStringLiteral("设备不接受所选的校验方式（%1）").arg(system);
        return false;
    }
#endif
    return true;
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
    QByteArray name = givenName(m_commPort);
    QStringList found;
    if (name.isEmpty() && m_commPort >= 1) {
        found = systemDevices();
        name = QFile::encodeName(portDevice(m_commPort, QString(), found));
    }
    if (name.isEmpty()) {
        const std::optional<LineSettings> settings = parseSettings(m_settings);
        if (!settings)
            emit failed(QStringLiteral("串口参数无效：“%1”，%2 未打开").arg(m_settings, portLabel(m_commPort, QString())));
        else
            failOpen(QString(), m_commPort >= 1 ? noPortReason(m_commPort, found) : QStringLiteral("没有这个端口"));
        return false;
    }
    return openDevice(name);
}

bool SerialComm::reopen()
{
    closePort();
    if (m_openName.isEmpty())
        return setPortOpen(true);
    return openDevice(m_openName);
}

bool SerialComm::openDevice(const QByteArray& name)
{
    const QString path = QFile::decodeName(name);
    const std::optional<LineSettings> settings = parseSettings(m_settings);
    if (!settings) {
        emit failed(QStringLiteral("串口参数无效：“%1”，%2 未打开").arg(m_settings, portLabel(m_commPort, path)));
        return false;
    }

#ifdef Q_OS_UNIX
    struct stat info {};
    if (::stat(systemLocation(name).constData(), &info) != 0) {
        const int error = errno;
        if (error == EACCES)
            failOpen(path, QStringLiteral("没有权限（无法进入设备所在的文件夹）"));
        else if (error == ENOENT || error == ENOTDIR)
            failOpen(path, missingReason());
        else
            failOpen(path, systemErrorReason(error));
        return false;
    }
    if (!S_ISCHR(info.st_mode)) {
        failOpen(path, QStringLiteral("不是串口设备"));
        return false;
    }
#endif

    QString reason;
    if (!openConfigured(name, *settings, &reason)) {
        failOpen(path, reason);
        return false;
    }

    // Bytes the device sent while nobody listened are stale; the port would otherwise
    // deliver them as if they had just arrived.
    m_port.clear(QSerialPort::Input);
    m_port.readAll();

    m_openPort = m_commPort;
    m_openPath = path;
    m_openName = name;
    m_lossPending = false;
    m_commEvent = 0;
    watchHangUp();
#ifdef Q_OS_UNIX
    if (m_presenceMs > 0) {
        m_presenceTimer.setInterval(m_presenceMs);
        m_presenceTimer.start();
    }
#endif
    return true;
}

void SerialComm::closePort()
{
    m_presenceTimer.stop();
    m_lossPending = false;
    stopWatchingHangUp();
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
    // A write the system could not take at once (the output queue is full); the port keeps
    // the bytes and writes them once there is room. Only a write can say so: a read that finds
    // the end of a terminal that hung up reports whatever error came before, often this one.
    case QSerialPort::ResourceError:
        if (m_writing && isWouldBlock(m_port.errorString()) && deviceExists(m_openName) && !hungUp())
            return;
        break;
    default:
        break;
    }
    if (!m_port.isOpen() || m_closing || m_lossPending)
        return;
    scheduleLoss(lossReason(error));
}

void SerialComm::scheduleLoss(const QString& reason)
{
    // This runs inside a notifier (the port's own, which the port deletes when it closes, or the
    // hang-up watch); the close waits until that code has returned. Until then further errors
    // (the port repeats a read error for as long as the descriptor stays readable) are ignored.
    m_lossPending = true;
    m_lossReason = reason;
    if (m_hangUpWatch)
        m_hangUpWatch->setEnabled(false);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_lossPending)
                loseLink(m_lossReason);
        },
        Qt::QueuedConnection);
}

bool SerialComm::hungUp() const
{
#ifdef Q_OS_UNIX
    if (!m_port.isOpen())
        return false;
    pollfd p {};
    p.fd = int(m_port.handle());
    p.events = POLLIN;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    return false;
#endif
}

void SerialComm::watchHangUp()
{
#ifdef Q_OS_UNIX
    // A descriptor of our own: a notifier on the port's would stand in for the port's own.
    m_hangUpFd = ::fcntl(int(m_port.handle()), F_DUPFD_CLOEXEC, 0);
    if (m_hangUpFd < 0)
        return;
    m_hangUpWatch = std::make_unique<QSocketNotifier>(qintptr(m_hangUpFd), QSocketNotifier::Read);
    connect(m_hangUpWatch.get(), &QSocketNotifier::activated, this, &SerialComm::onHangUpWatch);
#endif
}

void SerialComm::stopWatchingHangUp()
{
    m_hangUpWatch.reset();
#ifdef Q_OS_UNIX
    if (m_hangUpFd >= 0)
        ::close(m_hangUpFd);
#endif
    m_hangUpFd = -1;
}

void SerialComm::rearmHangUpWatch()
{
    if (m_hangUpWatch && !m_lossPending)
        m_hangUpWatch->setEnabled(true);
}

void SerialComm::onHangUpWatch()
{
    if (!m_port.isOpen() || m_lossPending || m_closing) {
        m_hangUpWatch->setEnabled(false);
        return;
    }
    if (hungUp()) {
        scheduleLoss(lossReason(QSerialPort::ResourceError));
        return;
    }
#ifdef Q_OS_UNIX
    // Only data waits, and the port reads it. The watch looks again once the port has read or
    // the program has taken bytes: data left waiting (a full buffer) would wake it on every turn.
    pollfd p {};
    p.fd = m_hangUpFd;
    p.events = POLLIN;
    if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0)
        m_hangUpWatch->setEnabled(false);
#endif
}

void SerialComm::checkPresence()
{
    if (!m_port.isOpen() || m_lossPending)
        return;
    // A device that was unplugged may read as silence rather than as an error.
    if (!deviceExists(m_openName))
        loseLink(QStringLiteral("设备已移除"));
    else if (hungUp())
        loseLink(QStringLiteral("设备已断开"));
    else
        rearmHangUpWatch();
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
        // so that they leave before a blocking wait and are not dropped by a close. What the
        // system cannot take at once waits for room in the output queue, for a bounded time.
        m_writing = true;
        m_port.flush();
        const QDeadlineTimer deadline(m_writeDrainMs);
        while (!m_lossPending && m_port.isOpen() && m_port.bytesToWrite() > 0 && !deadline.hasExpired())
            m_port.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
        m_writing = false;
        if (!m_lossPending && m_port.isOpen() && m_port.bytesToWrite() > 0) {
            m_lossReason = QStringLiteral("发送超时，设备 %1 秒内没有接收数据").arg(m_writeDrainMs / 1000.0);
            m_lossPending = true;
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
    if (!bytes.isEmpty())
        markRead();
    return QString::fromLatin1(bytes);
}

void SerialComm::markRead()
{
    rearmHangUpWatch();
    if (m_inHandler)
        m_readInHandler = true;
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
    rearmHangUpWatch();
    if (m_inHandler) {
        m_arrivedInHandler = true;
        return;
    }
    // The port has read the line from the event loop: the notification is raised right
    // after that read, in the same turn, so a read costs no second turn of the loop. Inside a
    // write the port reads the line while it waits for room; from there the notification
    // waits for the loop, or it would interrupt the handler that writes.
    if (m_writing || m_notifyQueued) {
        scheduleNotify();
        return;
    }
    deliverNotify();
}

void SerialComm::scheduleNotify()
{
    if (m_notifyQueued || !notifyDue())
        return;
    m_notifyQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_notifyQueued = false;
            deliverNotify();
        },
        Qt::QueuedConnection);
}

bool SerialComm::notifyDue() const
{
    return !m_inHandler && !m_lossPending && m_rThreshold > 0 && m_port.isOpen()
        && m_port.bytesAvailable() >= m_rThreshold;
}

void SerialComm::deliverNotify()
{
    if (!notifyDue())
        return;

    m_inHandler = true;
    m_readInHandler = false;
    m_arrivedInHandler = false;
    const qint64 waiting = m_port.bytesAvailable();
    m_commEvent = kEvReceive;
    const QPointer<SerialComm> alive(this);
    emit OnComm();
    if (!alive)
        return;
    m_inHandler = false;

    // A backlog drains one notification after another, each from the event loop. A handler
    // that took nothing and got nothing new is not called again until more bytes come, or it
    // would be called forever. While a handler raised from the port's own read yields, the port
    // reads on without reporting it (it reports no read inside its own report): waiting bytes
    // that grew came that way.
    if (m_readInHandler || m_arrivedInHandler || (m_port.isOpen() && m_port.bytesAvailable() > waiting))
        scheduleNotify();
}

} // namespace kolmir
