#pragma once

// A device that answers a command late, on the master side of a
// pseudo-terminal, in a thread of its own: the window thread may be blocked
// meanwhile. Once it has heard the command's two bytes it waits the given time
// and sends its answer, then notes that it has answered. Nothing else may read
// or write the master while it runs.

#include <QByteArray>
#include <QDeadlineTimer>

#include <atomic>
#include <chrono>
#include <thread>

#include <poll.h>
#include <unistd.h>

namespace kolmir::test {

class LateDevice
{
public:
    LateDevice(int masterFd, QByteArray answer, std::chrono::milliseconds delay)
        : m_fd(masterFd), m_answer(std::move(answer)), m_delay(delay)
    {
        m_thread = std::thread([this] { run(); });
    }
    ~LateDevice() { join(); }
    LateDevice(const LateDevice&) = delete;
    LateDevice& operator=(const LateDevice&) = delete;

    // Whether the answer has been written.
    bool answered() const { return m_answered.load(); }
    // Waits until the device is done; then what it heard is read.
    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    QByteArray heard() const { return m_heard; }

private:
    void run()
    {
        // Bounded: a command that never comes ends the device after a while.
        const QDeadlineTimer deadline(10000);
        while (m_heard.size() < 2 && !deadline.hasExpired()) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, int(qMin<qint64>(deadline.remainingTime(), 100))) <= 0)
                continue;
            char buffer[64];
            const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
            if (n > 0)
                m_heard.append(buffer, n);
        }
        if (m_heard.size() < 2)
            return;
        std::this_thread::sleep_for(m_delay);
        qsizetype done = 0;
        while (done < m_answer.size()) {
            const ssize_t n = ::write(m_fd, m_answer.constData() + done, size_t(m_answer.size() - done));
            if (n <= 0)
                return;
            done += n;
        }
        m_answered.store(true);
    }

    int m_fd;
    QByteArray m_answer;
    std::chrono::milliseconds m_delay;
    QByteArray m_heard;
    std::atomic<bool> m_answered{false};
    std::thread m_thread;
};

} // namespace kolmir::test
