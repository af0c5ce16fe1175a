#include "link/devicelock.h"

#include <QFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace kolmir {

namespace {

#ifdef Q_OS_UNIX
// The process id at the start of a lock file: UUCP's ten-column text, or the first line of the
// one the serial port writes.
qint64 lockFilePid(const QByteArray& file)
{
    QFile lock(QFile::decodeName(file));
    if (!lock.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray first = lock.read(64).split('\n').value(0).trimmed();
    bool ok = false;
    const qint64 pid = first.toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

bool processAlive(qint64 pid)
{
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

DeviceHolder describe(qint64 pid)
{
    DeviceHolder holder;
    holder.pid = pid;
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (comm.open(QIODevice::ReadOnly))
        holder.program = QString::fromLocal8Bit(comm.readAll().trimmed());
    return holder;
}

// The process that holds an flock on the open file of `fd`, from the system's list of locks.
std::optional<DeviceHolder> flockHolder(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return std::nullopt;
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray file = QByteArray::number(major(info.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(minor(info.st_dev), 16).rightJustified(2, '0') + ':'
        + QByteArray::number(quint64(info.st_ino));
    // "1: FLOCK  ADVISORY  WRITE 4242 00:1a:12 0 EOF"; a waiting request has "->" after the number.
    for (const QByteArray& line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 6 || fields.value(1) != "FLOCK" || fields.value(5) != file)
            continue;
        bool ok = false;
        const qint64 pid = fields.value(4).toLongLong(&ok);
        if (ok && pid > 0 && pid != ::getpid())
            return describe(pid);
    }
    return std::nullopt;
}
#endif

} // namespace

QString heldReason(const std::optional<DeviceHolder>& holder)
{
    if (!holder)
        return QStringLiteral("端口已被占用");
    if (holder->program.isEmpty())
        return QStringLiteral("端口已被占用（正被进程 %1 使用）").arg(holder->pid);
    return QStringLiteral("端口已被占用（正被进程 %1 %2 使用）").arg(holder->pid).arg(holder->program);
}

QByteArray lockFileName(const QByteArray& location)
{
    QByteArray name = location;
    if (name.startsWith("/dev/"))
        name.remove(0, 5);
    name.replace('/', '_');
    return QByteArrayLiteral("LCK..") + name;
}

int maxFileNameBytes()
{
#ifdef NAME_MAX
    return NAME_MAX;
#else
    return 255;
#endif
}

DeviceLock::DeviceLock(QString folder)
    : m_folder(std::move(folder))
{
}

DeviceLock::~DeviceLock()
{
    release();
}

void DeviceLock::setFolder(const QString& folder)
{
    m_folder = folder;
}

QString DeviceLock::folder() const
{
    return m_folder;
}

std::optional<DeviceHolder> DeviceLock::holder(const DeviceNode& node)
{
#ifdef Q_OS_UNIX
    const QByteArray file = QFile::encodeName(m_folder) + '/' + lockFileName(node.systemLocation);
    struct stat info {};
    if (::lstat(file.constData(), &info) != 0)
        return std::nullopt;
    const qint64 pid = lockFilePid(file);
    if (pid > 0 && processAlive(pid))
        return describe(pid);
    // Left by a program that ended without removing it, or never finished: nobody holds it.
    ::unlink(file.constData());
#else
    Q_UNUSED(node);
#endif
    return std::nullopt;
}

bool DeviceLock::flockedElsewhere(const DeviceNode& node, std::optional<DeviceHolder>* holder)
{
    closeLook();
#ifdef Q_OS_UNIX
    const int fd = ::open(node.location.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        *holder = flockHolder(fd);
        ::close(fd);
        return true;
    }
    ::flock(fd, LOCK_UN);
    m_look = fd;
#else
    Q_UNUSED(node);
    Q_UNUSED(holder);
#endif
    return false;
}

void DeviceLock::closeLook()
{
#ifdef Q_OS_UNIX
    if (m_look >= 0)
        ::close(m_look);
#endif
    m_look = -1;
}

bool DeviceLock::take(const DeviceNode& node, PortHandle handle, std::optional<DeviceHolder>* holder)
{
    release();
#ifdef Q_OS_UNIX
    // Programs that keep no lock file take this one (and it covers every name of the same node).
    // A device that takes no flock at all is no reason to refuse it.
    if (::flock(int(handle), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        *holder = flockHolder(int(handle));
        return false;
    }
    const QByteArray name = lockFileName(node.systemLocation);
    if (name.size() > maxFileNameBytes())
        return true;
    const QByteArray file = QFile::encodeName(m_folder) + '/' + name;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const QByteArray text = QByteArray::number(qint64(::getpid())).rightJustified(10, ' ') + '\n';
            const bool written = ::write(fd, text.constData(), size_t(text.size())) == ssize_t(text.size());
            ::close(fd);
            if (written)
                m_ownFile = file;
            else
                ::unlink(file.constData());
            return true;
        }
        if (errno != EEXIST)
            return true;
        // The serial port's own lock, when it is this very file; or another's, taken meanwhile.
        const qint64 pid = lockFilePid(file);
        if (pid == qint64(::getpid()))
            return true;
        if (pid > 0 && processAlive(pid)) {
            *holder = describe(pid);
            return false;
        }
        ::unlink(file.constData());
    }
#else
    Q_UNUSED(node);
    Q_UNUSED(handle);
    Q_UNUSED(holder);
#endif
    return true;
}

void DeviceLock::release()
{
    closeLook();
#ifdef Q_OS_UNIX
    if (!m_ownFile.isEmpty())
        ::unlink(m_ownFile.constData());
#endif
    m_ownFile.clear();
}

} // namespace kolmir
