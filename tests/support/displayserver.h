#pragma once

// A display server of a test's own, started and ended by the test: a virtual
// X server, or a headless Wayland compositor. A test that ends the server
// sees what a program on it does when its display goes away. A missing server
// program leaves the server not ok; `missing` then names it.

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>

namespace kolmir::test {

class DisplayServer
{
public:
    enum class Kind { X, Wayland };

    explicit DisplayServer(Kind kind) : m_kind(kind)
    {
        const QString program = QStandardPaths::findExecutable(kind == Kind::X ? QStringLiteral("Xvfb")
                                                                               : QStringLiteral("weston"));
        if (program.isEmpty()) {
            m_missing = kind == Kind::X ? QStringLiteral("Xvfb") : QStringLiteral("weston");
            return;
        }
        if (kind == Kind::X) {
            // The server writes its display number once it accepts clients.
            m_process.start(program, {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                                      QStringLiteral("tcp"), QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                      QStringLiteral("0"), QStringLiteral("1280x1024x24")});
            const QDeadlineTimer deadline(10000);
            while (!m_process.canReadLine() && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
                m_process.waitForReadyRead(100);
            const QByteArray number = m_process.readLine().trimmed();
            if (!number.isEmpty())
                m_variables = {QStringLiteral("DISPLAY=:") + QString::fromLatin1(number)};
            return;
        }
        // Qt's Wayland platform is a plugin of its own package.
        if (QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"))
                .entryList({QStringLiteral("*qwayland*")}, QDir::Files)
                .isEmpty()) {
            m_missing = QStringLiteral("Qt's Wayland platform plugin");
            return;
        }
        const QString socket = m_runtime.filePath(QStringLiteral("wayland-kolmir"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(program, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--socket=wayland-kolmir"),
                                  QStringLiteral("--idle-time=0"), QStringLiteral("--no-config")});
        // The socket listens from the moment it is there.
        const QDeadlineTimer deadline(10000);
        while (!QFileInfo::exists(socket) && !deadline.hasExpired() && m_process.state() != QProcess::NotRunning)
            m_process.waitForFinished(20);
        if (QFileInfo::exists(socket))
            m_variables = {QStringLiteral("WAYLAND_DISPLAY=") + socket};
    }

    ~DisplayServer() { end(); }
    DisplayServer(const DisplayServer&) = delete;
    DisplayServer& operator=(const DisplayServer&) = delete;

    bool ok() const { return !m_variables.isEmpty(); }
    QString missing() const { return m_missing; }
    // What a program on this server is given: DISPLAY=:N, or WAYLAND_DISPLAY=path.
    QStringList variables() const { return m_variables; }
    QString platform() const { return m_kind == Kind::X ? QStringLiteral("xcb") : QStringLiteral("wayland"); }
    QString output() { return QString::fromLocal8Bit(m_process.readAll()); }

    // The server goes away, as at a logout where it ends first, or a crash.
    void end()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

private:
    Kind m_kind;
    QTemporaryDir m_runtime;
    QProcess m_process;
    QStringList m_variables;
    QString m_missing;
};

} // namespace kolmir::test
