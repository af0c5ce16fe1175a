#pragma once

// A pseudo-terminal standing in for the device: the test holds the master side, the code under
// test opens the slave path. The fixture keeps a slave descriptor of its own, so the master
// does not see a hang-up while the code under test closes and reopens the port.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace kolmir {

class Pty {
public:
    Pty() = default;
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty()
    {
        closeMaster();
    }

    bool open()
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return false;
        const char* name = ::ptsname(m_master);
        if (name == nullptr)
            return false;
        m_slavePath = QString::fromLocal8Bit(name);
        m_slave = ::open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (m_slave < 0)
            return false;
        termios raw {};
        if (::tcgetattr(m_slave, &raw) != 0)
            return false;
        ::cfmakeraw(&raw);
        if (::tcsetattr(m_slave, TCSANOW, &raw) != 0)
            return false;
        return ::fcntl(m_master, F_SETFL, O_NONBLOCK) == 0;
    }

    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_master; }
    int slaveFd() const { return m_slave; }

    // Waits up to timeoutMs for the first byte, then returns everything that has arrived.
    QByteArray readAvailable(int timeoutMs)
    {
        QByteArray bytes;
        if (!waitReadable(timeoutMs))
            return bytes;
        drainInto(bytes);
        return bytes;
    }

    // Reads until `count` bytes have arrived or timeoutMs has passed.
    QByteArray readCount(qsizetype count, int timeoutMs)
    {
        QByteArray bytes;
        const QDeadlineTimer deadline(timeoutMs);
        while (bytes.size() < count && waitReadable(int(deadline.remainingTime())))
            drainInto(bytes);
        return bytes;
    }

    bool write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.constData() + done, size_t(bytes.size() - done));
            if (n < 0 && errno == EAGAIN) {
                pollfd p { m_master, POLLOUT, 0 };
                ::poll(&p, 1, 1000);
                continue;
            }
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }

    // Writes what the system takes at once, without waiting; returns how many bytes.
    qsizetype offer(const QByteArray& bytes)
    {
        const ssize_t n = ::write(m_master, bytes.constData(), size_t(bytes.size()));
        return n > 0 ? qsizetype(n) : 0;
    }

    // The device goes away, as an unplugged adapter does: its node disappears and the port
    // reads and writes fail.
    void closeMaster()
    {
        if (m_slave >= 0)
            ::close(m_slave);
        if (m_master >= 0)
            ::close(m_master);
        m_slave = -1;
        m_master = -1;
    }

    // Bytes the master side has written that wait at the slave, not yet read by anyone.
    int slaveInputCount() const
    {
        int count = 0;
        return ::ioctl(m_slave, FIONREAD, &count) == 0 ? count : -1;
    }

    // Fills the queue from the slave to the master, through the fixture's own slave descriptor,
    // until the system takes no more: a device that does not read. Returns how many bytes.
    qsizetype fillOutputQueue()
    {
        const QByteArray chunk(1024, '.');
        qsizetype total = 0;
        for (;;) {
            const ssize_t n = ::write(m_slave, chunk.constData(), size_t(chunk.size()));
            if (n <= 0)
                return total;
            total += n;
        }
    }

    // The slave's terminal settings as the code under test left them.
    termios slaveTermios() const
    {
        termios t {};
        ::tcgetattr(m_slave, &t);
        return t;
    }

    // The slave's input speed in bits per second. Speeds without a classic constant (28800) are
    // only visible through the kernel's extended terminal settings.
    long slaveSpeed() const
    {
#ifdef __linux__
        struct KernelTermios2 {
            tcflag_t c_iflag, c_oflag, c_cflag, c_lflag;
            cc_t c_line;
            cc_t c_cc[19];
            speed_t c_ispeed, c_ospeed;
        } t {};
        if (::ioctl(m_slave, _IOR('T', 0x2A, KernelTermios2), &t) == 0)
            return long(t.c_ispeed);
        return -1;
#else
        return -1;
#endif
    }

private:
    bool waitReadable(int timeoutMs)
    {
        if (m_master < 0)
            return false;
        pollfd p { m_master, POLLIN, 0 };
        return ::poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs) > 0 && (p.revents & POLLIN);
    }

    void drainInto(QByteArray& bytes)
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return;
            bytes.append(buffer, n);
        }
    }

    int m_master = -1;
    int m_slave = -1;
    QString m_slavePath;
};

// CPU time this process has used so far, in seconds: a busy loop shows here, whatever the clock
// on the wall did.
inline double processCpuSeconds()
{
    timespec t {};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

} // namespace kolmir
