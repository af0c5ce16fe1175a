#pragma once

#include "link/devicename.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace kolmir {

// The folder where serial programs on this system leave the lock files of the devices they
// hold ("LCK.." and the device's name under /dev, '/' made '_', holding the holder's process id).
inline constexpr char kSystemLockFolder[] = "/run/lock";

// Who holds a device, as far as anything says.
struct DeviceHolder {
    qint64 pid = 0;
    // The program's own name; empty when unknown.
    QString program;
};

// The reason an open gives for a device another program holds: by whom, when that is known.
QString heldReason(const std::optional<DeviceHolder>& holder);

// The lock file name the serial port keeps for a port opened by this name: "LCK.." and the
// name without its "/dev/", every '/' made '_'.
QByteArray lockFileName(const QByteArray& location);
// The longest file name the system allows, in bytes.
int maxFileNameBytes();

// One device held by this program, the way other serial programs on Linux hold one and look
// for others holding it: a lock file naming the holder's process, kept in the lock folder and
// named after the device (not after the name that reached it), and an exclusive flock on the
// open device. A lock file naming a process that has ended is stale and taken over. On
// Windows a port is opened by one program at a time anyway, and nothing is done here.
class DeviceLock {
public:
    explicit DeviceLock(QString folder = QString::fromLatin1(kSystemLockFolder));
    DeviceLock(const DeviceLock&) = delete;
    DeviceLock& operator=(const DeviceLock&) = delete;
    ~DeviceLock();

    void setFolder(const QString& folder);
    QString folder() const;

    // Before the open: the live process whose lock file the device has, if any. A stale lock
    // file is removed.
    std::optional<DeviceHolder> holder(const DeviceNode& node);
    // Before the open: whether another program holds an flock on the device, with *holder
    // (when known). The device is looked at through a descriptor of its own, kept open until
    // the port has taken the device, so that this look is never the device's last close (which
    // would hang the line up), and the port's own open, which discards waiting input, never
    // comes for a device another program holds.
    bool flockedElsewhere(const DeviceNode& node, std::optional<DeviceHolder>* holder);
    // Once the device is open on `handle`: takes the flock, and the lock file unless the port's
    // own lock is that file already. False with *holder (when known) if another holds either.
    bool take(const DeviceNode& node, PortHandle handle, std::optional<DeviceHolder>* holder);
    // Removes the lock file it made; the flock goes with the port's descriptor.
    void release();

private:
    void closeLook();

    QString m_folder;
    QByteArray m_ownFile;
    // The descriptor of flockedElsewhere's look at the device.
    int m_look = -1;
};

} // namespace kolmir
