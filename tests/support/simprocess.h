#pragma once

// kolmir-sim as a child process for tests that drive the real window with it.

#include <QDeadlineTimer>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kolmir {

// The simulator as a child process; its first line names its device.
class Simulator
{
public:
    ~Simulator() { stop(); }

    bool start(const QStringList& args)
    {
        const QString program = qEnvironmentVariable("KOLMIR_SIM");
        if (program.isEmpty())
            return false;
        m_process.start(program, args);
        if (!m_process.waitForStarted(5000))
            return false;
        QDeadlineTimer deadline(5000);
        while (!m_process.canReadLine() && !deadline.hasExpired())
            m_process.waitForReadyRead(100);
        m_device = QString::fromLocal8Bit(m_process.readLine()).trimmed();
        return !m_device.isEmpty();
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000))
                m_process.kill();
            m_process.waitForFinished(1000);
        }
    }

    QString device() const { return m_device; }
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    bool waitForFinished(int ms) { return m_process.waitForFinished(ms); }

private:
    QProcess m_process;
    QString m_device;
};

} // namespace kolmir
