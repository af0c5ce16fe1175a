/*
 * Resolves the name of a serial device into the node it stands for, and keeps the names given to
 * port numbers. On Unix a name is first made a location, then checked with stat and followed
 * through its links; the device number read there ties the result to the device rather than to its
 * path. That number later finds the system's own node under /dev and tells whether an open
 * descriptor still belongs to the same device. Elsewhere names pass through unchanged and the
 * device check always succeeds.
 */
#include "link/devicename.h"

#include "link/portlist.h"

#include <QFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <dirent.h>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kolmir {

namespace {

#ifdef Q_OS_UNIX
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

// A node under /dev, or one folder down (/dev/pts), with this device number. Links (such as
// those of /dev/serial) are not followed: they are no node of their own.
QByteArray systemNodeOf(quint64 number)
{
    // The lambda takes itself as `self` because it cannot name itself while its type is still
    // being deduced. /dev is searched with `descend` true and its subfolders with false, which
    // limits the depth to one folder down.
    const auto search = [number](const QByteArray& folder, bool descend, const auto& self) -> QByteArray {
        DIR* dir = ::opendir(folder.constData());
        if (dir == nullptr)
            return {};
        QByteArray found;
        QList<QByteArray> subfolders;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray location = folder + '/' + name;
            struct stat info {};
            if (::lstat(location.constData(), &info) != 0)
                continue;
            if (S_ISCHR(info.st_mode) && quint64(info.st_rdev) == number) {
                found = location;
                break;
            }
            if (descend && S_ISDIR(info.st_mode))
                subfolders << location;
        }
        ::closedir(dir);
        // Subfolders wait until this folder is read and closed, so a node directly in /dev wins
        // over one with the same number in /dev/pts.
        for (const QByteArray& subfolder : subfolders) {
            if (!found.isEmpty())
                break;
            found = self(subfolder, false, self);
        }
        return found;
    };
    return search(QByteArrayLiteral("/dev"), true, search);
}
#endif

} // namespace

QString pathOf(const QByteArray& name)
{
    return QFile::decodeName(name);
}

QByteArray locationOf(const QByteArray& name)
{
#ifdef Q_OS_UNIX
    // As the serial port itself reads a bare name.
    if (name.startsWith('/') || name.startsWith("./") || name.startsWith("../"))
        return name;
    // Other relative names also land here: "serial/by-id/a" becomes "/dev/serial/by-id/a", not a
    // path in the working folder.
    return QByteArrayLiteral("/dev/") + name;
#else
    return name;
#endif
}

QString missingDeviceReason()
{
    return QStringLiteral("设备不存在（kolmir --list-ports 列出本机的串口）");
}

std::optional<DeviceNode> findNode(const QByteArray& name, QString* reason)
{
    DeviceNode node;
#ifdef Q_OS_UNIX
    const QByteArray location = locationOf(name);
    struct stat info {};
    if (::stat(location.constData(), &info) != 0) {
        // Saved at once, since later calls may overwrite errno.
        const int error = errno;
        if (error == EACCES)
            *reason = QStringLiteral("没有权限（无法进入设备所在的文件夹）");
        else if (error == ENOENT || error == ENOTDIR)
            *reason = missingDeviceReason();
        else
            *reason = systemErrorReason(SystemError::posix(error), ErrorSubject::Port);
        return std::nullopt;
    }
    if (!S_ISCHR(info.st_mode)) {
        *reason = QStringLiteral("不是串口设备");
        return std::nullopt;
    }
    // realpath allocates the result, hence the free below, which accepts null. If it fails, the
    // unresolved location is used in absolute form.
    char* resolved = ::realpath(location.constData(), nullptr);
    node.location = resolved != nullptr ? QByteArray(resolved) : absoluteLocation(location);
    ::free(resolved);
    node.number = quint64(info.st_rdev);
    // A node at /tmp/port with the device number of /dev/ttyUSB0 gets /dev/ttyUSB0 here, so both
    // lead to one lock file name.
    node.systemLocation = node.location.startsWith("/dev/") ? node.location : systemNodeOf(node.number);
    if (node.systemLocation.isEmpty())
        node.systemLocation = node.location;
#else
    Q_UNUSED(reason);
    node.location = name;
    node.systemLocation = name;
#endif
    return node;
}

bool isDeviceOf(PortHandle handle, const DeviceNode& node)
{
#ifdef Q_OS_UNIX
    struct stat info {};
    return ::fstat(int(handle), &info) == 0 && S_ISCHR(info.st_mode) && quint64(info.st_rdev) == node.number;
#else
    Q_UNUSED(handle);
    Q_UNUSED(node);
    return true;
#endif
}

std::optional<QString> portOpenName(const DeviceNode& node, std::optional<QTemporaryDir>& aliasFolder, QString* reason)
{
    const QString text = pathOf(node.location);
    // Bytes that are not valid text decode to replacement characters and encode back differently,
    // so only names that survive the round trip are returned directly.
    if (QFile::encodeName(text) == node.location)
        return text;
#ifdef Q_OS_UNIX
    // Replaces any folder the caller still held, which removes the link inside it.
    aliasFolder.emplace();
    const QString alias = aliasFolder->filePath(QStringLiteral("tty"));
    if (!aliasFolder->isValid() || ::symlink(node.location.constData(), QFile::encodeName(alias).constData()) != 0) {
        *reason = QStringLiteral("无法为这个设备名建立链接（%1）").arg(systemErrorReason(lastSystemError()));
        return std::nullopt;
    }
    return alias;
#else
    Q_UNUSED(aliasFolder);
    Q_UNUSED(reason);
    return text;
#endif
}

void PortNames::setGiven(int port, const QByteArray& name)
{
    if (name.isEmpty())
        m_given.remove(port);
    else
        m_given.insert(port, name);
}

QByteArray PortNames::given(int port) const
{
    return m_given.value(port);
}

// A given name wins without a look at `found`.
QByteArray PortNames::name(int port, const QStringList& found) const
{
    if (m_given.contains(port))
        return m_given.value(port);
    return QFile::encodeName(portDevice(port, QString(), found));
}

void PortNames::setFinder(std::function<QStringList()> finder)
{
    m_finder = std::move(finder);
}

// Nothing is cached: each call lists the ports anew, so names that must agree with each other need
// one shared result.
QStringList PortNames::found() const
{
    return m_finder ? m_finder() : systemPortDevices();
}

} // namespace kolmir
