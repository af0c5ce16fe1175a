#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace kolmir {

// One serial port as the system lists it.
struct PortEntry {
    QString device;
    QString description;
    QString manufacturer;
    QString serialNumber;
    // A USB adapter or another port plugged in, as opposed to one the PC has built in.
    bool adapter = false;
    // What stands between this user and the device, for the port list; empty when nothing does.
    QString accessNote;
};

// How the system's ports are counted for COM1 and COM2 when no device is given for them, as
// COM1 is the first port of a PC. Names are compared with the numbers in them taken by their
// value (ttyS2 before ttyS10, COM9 before COM10).
enum class PortOrder {
    // Built-in ports first, then adapters, each in the order of their names (Unix, where a
    // name says the kind: ttyS, ttyUSB).
    BuiltInFirst,
    // In the order of their names alone: Windows' COM numbers, adapters among them.
    ByName,
};
#ifdef Q_OS_WIN
inline constexpr PortOrder kSystemPortOrder = PortOrder::ByName;
#else
inline constexpr PortOrder kSystemPortOrder = PortOrder::BuiltInFirst;
#endif

QList<PortEntry> orderedPorts(QList<PortEntry> ports, PortOrder order = kSystemPortOrder);

// The serial ports this system has now, in the system's order; each named as it is opened
// ("/dev/ttyUSB0", on Windows "COM4").
QList<PortEntry> systemPorts();
QStringList systemPortDevices();

// The device port n stands for: the one given for it, or else the n-th of the ports found.
QString portDevice(int port, const QString& given, const QStringList& found);

// The port button's tooltip: which device port n stands for now, or that there is none.
QString portToolTip(int port, const QString& given, const QStringList& found);
// The same before the system's ports have been looked at (which takes a while): the given
// device, or the place of the port found when 开始 is clicked.
QString portToolTip(int port, const QString& given);

// Why port n stands for no device, when none is given for it and the ports found are these.
QString noPortReason(int port, const QStringList& found);

// What stands between this user and a device node, from the node's owner, group and mode and
// the user's own groups.
struct NodeAccess {
    bool exists = true;
    // The user may read and write it.
    bool allowed = true;
    QString owner;
    QString group;
    // The permission bits, e.g. 0660.
    unsigned mode = 0;
    // The running program has the node's group.
    bool inGroup = false;
    // The system's list of groups names the user as one of the node's group, which a program
    // started before the user joined it does not have yet.
    bool listedInGroup = false;
};

enum class AccessProblem { None, Missing, JoinGroup, LogInAgain, OwnerOnly, Denied };

AccessProblem accessProblem(const NodeAccess& access);

// The node's access as this user has it now. Elsewhere than on Unix nothing is known beyond
// the open itself, and nothing stands in the way.
NodeAccess nodeAccess(const QByteArray& location);

// For the port list (English): empty when nothing stands in the way.
QString accessNote(const NodeAccess& access, const QString& device);
// For the window (Chinese): the reason an open was refused for want of the right.
QString accessReason(const NodeAccess& access, const QString& device);

} // namespace kolmir
