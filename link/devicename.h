#pragma once

// How the link names a device: one word for each kind of name, used so throughout link/.
//
//   name      what a port was given (--com1) or found as, in the system's own bytes, which need
//             not be valid text: a path ("/dev/ttyUSB0"), a link to one
//             ("/dev/serial/by-id/..."), a bare name ("ttyUSB0"), or on Windows a port name
//             ("COM4").
//   path      a name as text, for messages and tooltips; bytes that are no text show as
//             replacement characters. Nothing is opened by it.
//   location  a name as the system opens it: a bare name stands for a node under /dev.
//   node      the device a name leads to (DeviceNode): its location with every link followed, and
//             its device number. The port is opened by it, a restart opens it again, and its
//             lock is keyed by the device number, so that whatever name reached a device, it is
//             the same device with the same lock.
//
// On Windows a port's name is its location and its node.

#include "system/systemerror.h"

#include <QByteArray>
#include <QHash>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <optional>
#include <utility>

namespace kolmir {

// The open port's own handle: a descriptor on Unix, a HANDLE on Windows.
using PortHandle = decltype(std::declval<const QSerialPort&>().handle());

struct DeviceNode {
    // Every link followed.
    QByteArray location;
    // The device number (Unix), to tell a node that now stands for another device.
    quint64 number = 0;
    // Where the system itself keeps a node of this device number: the node under /dev, or the
    // location when there is none. Lock files are named after it.
    QByteArray systemLocation;

    bool isNull() const { return location.isEmpty(); }
    friend bool operator==(const DeviceNode&, const DeviceNode&) = default;
};

QString pathOf(const QByteArray& name);
QByteArray locationOf(const QByteArray& name);

// The reason an open gives for a name that leads to nothing.
QString missingDeviceReason();

// The node a name leads to now; std::nullopt with *reason when it leads to none that can be a
// serial port (missing, a folder that may not be entered, no character device).
std::optional<DeviceNode> findNode(const QByteArray& name, QString* reason);

// Whether the port's open descriptor is the device of the node: a restart must not open
// whatever now sits at the node's location.
bool isDeviceOf(PortHandle handle, const DeviceNode& node);

// The name the serial port is opened by. It takes its name as text and makes bytes of it again,
// which a location that is no valid text does not survive: such a node is reached through a
// link of ours with a plain name, in `aliasFolder`, which must live until the port is open.
// std::nullopt with *reason when no such link can be made.
std::optional<QString> portOpenName(const DeviceNode& node, std::optional<QTemporaryDir>& aliasFolder, QString* reason);

// Which device each port number names: the one given for it, or else the n-th of the system's
// serial ports when the port opens, in the order of orderedPorts.
class PortNames {
public:
    // An empty name takes the given one back.
    void setGiven(int port, const QByteArray& name);
    QByteArray given(int port) const;
    // The given name, or the n-th of `found`; empty when there is none.
    QByteArray name(int port, const QStringList& found) const;
    // What lists the system's serial ports, in order; systemPortDevices() unless set.
    void setFinder(std::function<QStringList()> finder);
    QStringList found() const;

private:
    QHash<int, QByteArray> m_given;
    std::function<QStringList()> m_finder;
};

} // namespace kolmir
