#pragma once

#include "link/devicename.h"
#include "system/systemerror.h"

#include <QByteArray>
#include <QSerialPort>

namespace kolmir {

// What the serial port leaves to the system's terminal layer. Elsewhere than on Unix the port
// does all of it and these answer accordingly.

// Whether the node is a terminal; opened without waiting and without becoming the controlling
// terminal, as the port opens it.
bool isTerminal(const QByteArray& location);

// Whether the open port is the master side of a pseudo-terminal, which makes a new terminal pair
// nobody else holds rather than reaching a device.
bool isPseudoTerminalMaster(PortHandle handle);

// Discards what the device sent before the port was opened, without ending the port's own wait
// for input.
void discardWaitingInput(QSerialPort& port);

// The driver's own parity check: a byte that arrives with a parity error is passed on as NUL
// (neither dropped nor marked), so that the frame it belongs to is seen to be damaged. The
// parity itself is asked for in the same request. False with *error when the driver refuses.
bool applyParity(PortHandle handle, QSerialPort::Parity parity, SystemError* error);

} // namespace kolmir
