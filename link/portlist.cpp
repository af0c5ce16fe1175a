/*
 * Lists the machine's serial ports in a fixed order and words, for the user, which device a port
 * number means or why a device cannot be used. systemPorts fills one entry per port and sorts them
 * through orderedPorts; portDevice then indexes the resulting names, so the sort decides what port
 * 1 and port 2 are. For access, nodeAccess collects the facts about a node, accessProblem reduces
 * them to one case, and accessNote and accessReason put that case into words. Nothing is kept
 * between calls, so a message matches a lookup only when both get the same found list.
 */
#include "link/portlist.h"

#include <QFile>
#include <QSerialPortInfo>

#include <algorithm>
#include <cerrno>

#ifdef Q_OS_UNIX
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace kolmir {

namespace {

// Names compared run by run: digits by their value, everything else as it stands.
bool nameBefore(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ie = i, je = j;
            while (ie < a.size() && a[ie].isDigit())
                ++ie;
            while (je < b.size() && b[je].isDigit())
                ++je;
            // Leading zeros aside, a longer run is the larger number.
            QStringView da = QStringView(a).mid(i, ie - i), db = QStringView(b).mid(j, je - j);
            // One digit always stays, so "000" becomes "0" and equals "0" instead of turning into
            // an empty run.
            while (da.size() > 1 && da.front() == u'0')
                da = da.mid(1);
            while (db.size() > 1 && db.front() == u'0')
                db = db.mid(1);
            if (da.size() != db.size())
                return da.size() < db.size();
            // With equal lengths, comparing character by character gives numeric order, and no
            // conversion can overflow on a long serial number. For ttyS2 and ttyS10 the lengths 1
            // and 2 have already decided.
            if (const int c = da.compare(db); c != 0)
                return c < 0;
            // Equal values may have runs of different length, as in COM01 and COM1, so each index
            // moves to the end of its own run.
            i = ie;
            j = je;
            continue;
        }
        if (a[i] != b[j])
            return a[i] < b[j];
        ++i;
        ++j;
    }
    // At least one name is used up here; the one with less left goes first, so ttyS comes before
    // ttyS0.
    if ((a.size() - i) != (b.size() - j))
        return (a.size() - i) < (b.size() - j);
    // Names equal by value, such as COM01 and COM1, still need a definite order; identical names
    // give false, as the sort requires of its comparison.
    return a < b;
}

QString permissionText(unsigned mode)
{
    // Pads to three octal digits, the form chmod takes: 0660 gives "660" and 0006 gives "006".
    // Bits above 0777 are dropped.
    return QStringLiteral("%1").arg(mode & 0777, 3, 8, QLatin1Char('0'));
}

} // namespace

QList<PortEntry> orderedPorts(QList<PortEntry> ports, PortOrder order)
{
    std::stable_sort(ports.begin(), ports.end(), [order](const PortEntry& a, const PortEntry& b) {
        if (order == PortOrder::BuiltInFirst && a.adapter != b.adapter)
            return !a.adapter;
        return nameBefore(a.device, b.device);
    });
    return ports;
}

QList<PortEntry> systemPorts()
{
    QList<PortEntry> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        PortEntry port;
#ifdef Q_OS_WIN
        // "COM4", as people know it; the port opens by it too.
        port.device = info.portName();
#else
        port.device = info.systemLocation();
#endif
        port.description = info.description();
        port.manufacturer = info.manufacturer();
        port.serialNumber = info.serialNumber();
        // USB adapters carry their maker's number; the PC's own ports have none.
        port.adapter = info.hasVendorIdentifier();
        // Needs port.device to be set already, since both the lookup and the text use it.
        port.accessNote = accessNote(nodeAccess(QFile::encodeName(port.device)), port.device);
        ports << port;
    }
    return orderedPorts(ports);
}

QStringList systemPortDevices()
{
    QStringList devices;
    for (const PortEntry& port : systemPorts())
        devices << port.device;
    return devices;
}

QString portDevice(int port, const QString& given, const QStringList& found)
{
    if (!given.isEmpty())
        return given;
    // Port numbers count from 1 and list indexes from 0. Past the end value() returns an empty
    // string, so port 3 with two ports found means no device.
    return port >= 1 ? found.value(port - 1) : QString();
}

QString portToolTip(int port, const QString& given, const QStringList& found)
{
    if (!given.isEmpty())
        return given;
    const QString device = portDevice(port, given, found);
    if (!device.isEmpty())
        return QStringLiteral("%1（本机的第 %2 个串口）").arg(device).arg(port);
    if (found.isEmpty())
        return QStringLiteral("本机现在没有串口：请接上串口适配器");
    return QStringLiteral("本机现在只有 %1 个串口，没有第 %2 个").arg(found.size()).arg(port);
}

QString portToolTip(int port, const QString& given)
{
    if (!given.isEmpty())
        return given;
    return QStringLiteral("本机的第 %1 个串口").arg(port);
}

QString noPortReason(int port, const QStringList& found)
{
    if (found.isEmpty())
        return QStringLiteral("本机没有串口（请接上串口适配器；kolmir --list-ports 列出本机的串口）");
    return QStringLiteral("本机只有 %1 个串口，没有第 %2 个（kolmir --list-ports 列出本机的串口）")
        .arg(found.size())
        .arg(port);
}

AccessProblem accessProblem(const NodeAccess& access)
{
    // This comes before the test of allowed, because nodeAccess also clears allowed for a missing
    // node.
    if (!access.exists)
        return AccessProblem::Missing;
    if (access.allowed)
        return AccessProblem::None;
    // Nothing is known of a node that could not be looked at.
    if (access.owner.isEmpty())
        return AccessProblem::Denied;
    // Both read and write are needed: 0660 passes, while 0640 does not and ends as OwnerOnly,
    // since joining the group would not be enough.
    const bool groupMayUse = (access.mode & 060) == 060;
    if (groupMayUse && !access.inGroup)
        return access.listedInGroup ? AccessProblem::LogInAgain : AccessProblem::JoinGroup;
    if (!groupMayUse && (access.mode & 006) != 006)
        return AccessProblem::OwnerOnly;
    // The mode bits do not explain the refusal here, for example 0660 with the group already held,
    // so no remedy is named.
    return AccessProblem::Denied;
}

NodeAccess nodeAccess(const QByteArray& location)
{
    NodeAccess access;
#ifdef Q_OS_UNIX
    struct stat info {};
    // stat follows symbolic links, so an alias reports the owner and mode of the device it leads
    // to.
    if (::stat(location.constData(), &info) != 0) {
        // Other errors, such as a folder that may not be searched, do not prove the node absent.
        // The owner then stays empty, which accessProblem answers with Denied.
        access.exists = errno != ENOENT && errno != ENOTDIR;
        access.allowed = false;
        return access;
    }
    access.allowed = ::access(location.constData(), R_OK | W_OK) == 0;
    access.mode = unsigned(info.st_mode) & 07777;
    // An owner without an account entry is given by number, so that an empty owner keeps meaning
    // that the node could not be looked at.
    if (const passwd* owner = ::getpwuid(info.st_uid))
        access.owner = QString::fromLocal8Bit(owner->pw_name);
    else
        access.owner = QString::number(info.st_uid);
    const group* nodeGroup = ::getgrgid(info.st_gid);
    access.group = nodeGroup ? QString::fromLocal8Bit(nodeGroup->gr_name) : QString::number(info.st_gid);

    // The effective group is tested separately because getgroups need not include it.
    access.inGroup = ::getegid() == info.st_gid;
    const int count = ::getgroups(0, nullptr);
    if (count > 0) {
        QList<gid_t> groups(count);
        // A failure returns -1, which skips the loop and leaves the answer from the effective
        // group.
        const int got = ::getgroups(count, groups.data());
        for (int i = 0; i < got; ++i)
            access.inGroup = access.inGroup || groups[i] == info.st_gid;
    }
    if (nodeGroup) {
        // getpwuid may reuse its storage, so the owner's name had to be copied before this second
        // call.
        if (const passwd* user = ::getpwuid(::geteuid())) {
            // A user's primary group comes from the account entry and is often not repeated in the
            // group's member list.
            access.listedInGroup = user->pw_gid == info.st_gid;
            for (char** member = nodeGroup->gr_mem; member && *member; ++member)
                access.listedInGroup = access.listedInGroup || qstrcmp(*member, user->pw_name) == 0;
        }
    }
#else
    Q_UNUSED(location);
#endif
    return access;
}

QString accessNote(const NodeAccess& access, const QString& device)
{
    switch (accessProblem(access)) {
    case AccessProblem::None:
        return {};
    case AccessProblem::Missing:
        return QStringLiteral("no device node: the system lists the port, but %1 does not exist; "
                              "replug the adapter").arg(device);
    case AccessProblem::JoinGroup:
        return QStringLiteral("no access for this user: join the group %1, then log in again").arg(access.group);
    case AccessProblem::LogInAgain:
        return QStringLiteral("no access yet: this user joined the group %1 after logging in; "
                              "log out and in again").arg(access.group);
    case AccessProblem::OwnerOnly:
        // Passing all the values in one arg call fills both places of %3 and keeps a percent sign
        // inside a value from being taken for a place marker.
        return QStringLiteral("no access: only its owner %1 may use it (mode %2), no group helps; "
                              "an administrator can give it to the group dialout: "
                              "sudo chgrp dialout %3; sudo chmod 660 %3")
            .arg(access.owner, permissionText(access.mode), device);
    case AccessProblem::Denied:
        break;
    }
    return QStringLiteral("no access for this user");
}

QString accessReason(const NodeAccess& access, const QString& device)
{
    switch (accessProblem(access)) {
    case AccessProblem::JoinGroup:
        return QStringLiteral("没有权限（请把用户加入 %1 组，然后重新登录）").arg(access.group);
    case AccessProblem::LogInAgain:
        return QStringLiteral("没有权限（用户登录之后才加入了 %1 组，请注销后重新登录）").arg(access.group);
    case AccessProblem::OwnerOnly:
        return QStringLiteral("没有权限（只有设备的所有者 %1 能使用它，权限 %2，加入用户组也没有用；"
                              "管理员可以把它交给 dialout 组：sudo chgrp dialout %3; sudo chmod 660 %3）")
            .arg(access.owner, permissionText(access.mode), device);
    // None and Missing also end here with the bare refusal, unlike in accessNote, so callers
    // should ask only once access was refused.
    default:
        break;
    }
    return QStringLiteral("没有权限");
}

} // namespace kolmir
