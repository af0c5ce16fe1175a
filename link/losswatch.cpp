#include "link/losswatch.h"

#include <QSocketNotifier>

#include <cerrno>
#include <iterator>
#include <optional>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace kolmir {

namespace {

#ifdef Q_OS_WIN
// Whether the system's list of serial ports (the one every port enumeration starts from) names
// this port; nothing when the list says nothing (not every system keeps it, and one without a
// single port tells nothing either). Reading it costs far less than a full enumeration of the
// devices.
std::optional<bool> portListed(const QByteArray& name)
{
    QString wanted = QString::fromLocal8Bit(name);
    if (wanted.startsWith(QLatin1String("\\\\.\\")))
        wanted.remove(0, 4);
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return std::nullopt;
    bool listed = false;
    bool any = false;
    for (DWORD i = 0; !listed; ++i) {
        wchar_t valueName[256];
        DWORD nameLength = DWORD(std::size(valueName));
        wchar_t data[256];
        DWORD dataBytes = DWORD(sizeof data);
        DWORD type = 0;
        const LONG result = ::RegEnumValueW(key, i, valueName, &nameLength, nullptr, &type,
                                            reinterpret_cast<BYTE*>(data), &dataBytes);
        if (result == ERROR_NO_MORE_ITEMS)
            break;
        if (result != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString port = QString::fromWCharArray(data, int(dataBytes / sizeof(wchar_t))).section(QChar(0), 0, 0);
        any = true;
        listed = port.compare(wanted, Qt::CaseInsensitive) == 0;
    }
    ::RegCloseKey(key);
    if (!any)
        return std::nullopt;
    return listed;
}
#endif

} // namespace

LossWatch::LossWatch(QObject* parent)
    : QObject(parent)
{
    connect(&m_presenceTimer, &QTimer::timeout, this, &LossWatch::checkPresence);
}

LossWatch::~LossWatch()
{
    stop();
}

void LossWatch::setPresenceCheckMs(int ms)
{
    m_presenceMs = qMax(0, ms);
}

int LossWatch::presenceCheckMs() const
{
    return m_presenceMs;
}

void LossWatch::start(const QSerialPort& port, const DeviceNode& node)
{
    stop();
    m_port = &port;
    m_node = node;
    m_paused = false;
#ifdef Q_OS_WIN
    // A port opened by a name the list does not give (one that some other software makes, or a
    // list not yet up to date) is not looked for there: its absence says nothing.
    m_listed = portListed(node.location).value_or(false);
#endif
#ifdef Q_OS_UNIX
    m_hangUpFd = ::fcntl(int(port.handle()), F_DUPFD_CLOEXEC, 0);
    if (m_hangUpFd >= 0) {
        m_hangUpWatch = std::make_unique<QSocketNotifier>(qintptr(m_hangUpFd), QSocketNotifier::Read);
        connect(m_hangUpWatch.get(), &QSocketNotifier::activated, this, &LossWatch::onHangUpWatch);
    }
#endif
    if (m_presenceMs > 0) {
        m_presenceTimer.setInterval(m_presenceMs);
        m_presenceTimer.start();
    }
}

void LossWatch::stop()
{
    m_presenceTimer.stop();
    m_hangUpWatch.reset();
#ifdef Q_OS_UNIX
    if (m_hangUpFd >= 0)
        ::close(m_hangUpFd);
#endif
    m_hangUpFd = -1;
    m_port = nullptr;
}

void LossWatch::pause()
{
    m_paused = true;
    m_presenceTimer.stop();
    if (m_hangUpWatch)
        m_hangUpWatch->setEnabled(false);
}

void LossWatch::rearm()
{
    if (m_hangUpWatch && !m_paused)
        m_hangUpWatch->setEnabled(true);
}

bool LossWatch::devicePresent() const
{
#ifdef Q_OS_UNIX
    // The node itself, not the name that led to it: that is what the system removes with the device.
    struct stat info {};
    if (::stat(m_node.location.constData(), &info) != 0)
        return errno != ENOENT && errno != ENOTDIR;
    return S_ISCHR(info.st_mode) && quint64(info.st_rdev) == m_node.number;
#elif defined(Q_OS_WIN)
    return !m_listed || portListed(m_node.location).value_or(true);
#else
    return true;
#endif
}

bool LossWatch::hungUp() const
{
#ifdef Q_OS_UNIX
    if (m_port == nullptr || !m_port->isOpen())
        return false;
    pollfd p {};
    p.fd = int(m_port->handle());
    p.events = POLLIN;
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
#else
    // Windows has no hang-up of its own: a device that went reports a resource error.
    return false;
#endif
}

QString LossWatch::lossReason(QSerialPort::SerialPortError error, SystemError system) const
{
    if (!devicePresent())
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
        return systemErrorReason(system, ErrorSubject::Port);
    }
}

void LossWatch::onHangUpWatch()
{
    if (m_port == nullptr || !m_port->isOpen() || m_paused) {
        m_hangUpWatch->setEnabled(false);
        return;
    }
    if (hungUp()) {
        const QString reason = lossReason(QSerialPort::ResourceError, SystemError());
        pause();
        emit lossSeen(reason);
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

void LossWatch::checkPresence()
{
    if (m_port == nullptr || !m_port->isOpen() || m_paused)
        return;
    QString reason;
    if (!devicePresent())
        reason = QStringLiteral("设备已移除");
    else if (hungUp())
        reason = QStringLiteral("设备已断开");
    if (reason.isEmpty()) {
        rearm();
        return;
    }
    pause();
    emit lossSeen(reason);
}

} // namespace kolmir
