#include "link/terminal.h"

#include <cerrno>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>
#endif

namespace kolmir {

bool isTerminal(const QByteArray& location)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(location.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool terminal = ::isatty(fd) == 1;
    ::close(fd);
    return terminal;
#else
    Q_UNUSED(location);
    return true;
#endif
}

bool isPseudoTerminalMaster(PortHandle handle)
{
#ifdef Q_OS_UNIX
    return ::ptsname(int(handle)) != nullptr;
#else
    Q_UNUSED(handle);
    return false;
#endif
}

void discardWaitingInput(QSerialPort& port)
{
#ifndef Q_OS_WIN
    port.clear(QSerialPort::Input);
#endif
    // Windows' serial drivers start an open with an empty input buffer; a purge there would also
    // end the port's pending wait for input (Wine ends it even for a purge without abort), which
    // the port reports as an error. What the port has read itself meanwhile goes either way.
    port.readAll();
}

bool applyParity(PortHandle handle, QSerialPort::Parity parity, SystemError* error)
{
#ifdef Q_OS_UNIX
    const int fd = handle;
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0) {
        *error = lastSystemError();
        return false;
    }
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
#ifdef CMSPAR
    case QSerialPort::MarkParity:
        tio.c_cflag |= PARENB | PARODD | CMSPAR;
        break;
    case QSerialPort::SpaceParity:
        tio.c_cflag |= PARENB | CMSPAR;
        break;
#else
    case QSerialPort::MarkParity:
    case QSerialPort::SpaceParity:
        *error = SystemError::posix(EINVAL);
        return false;
#endif
    default:
        tio.c_cflag |= PARENB;
        break;
    }
    if (parity != QSerialPort::NoParity)
        tio.c_iflag |= INPCK;
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        *error = lastSystemError();
        return false;
    }
    return true;
#else
    Q_UNUSED(handle);
    Q_UNUSED(parity);
    Q_UNUSED(error);
    return true;
#endif
}

} // namespace kolmir
