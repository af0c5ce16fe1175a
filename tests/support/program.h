#pragma once

// The program as a person starts it, in a home of its own that starts empty,
// with a temporary folder of its own (or one that cannot be used) and the
// toolkit's runtime folder kept apart; a paint log tells when the window is up.
// What the run left in the home and the temporary folder is listed afterwards.

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>

namespace kolmir::test {

class Program
{
public:
    enum class Temp { Own, Unusable };

    // The program (KOLMIR_APP) with these arguments on this platform; more
    // variables (DISPLAY=:5) as "NAME=value"; `inChild` runs in the program's
    // process before the program does.
    Program(const QStringList& arguments, const QString& platform, Temp temp = Temp::Own,
            const QStringList& variables = {}, const std::function<void()>& inChild = {})
    {
        m_home = m_dir.filePath(QStringLiteral("home"));
        m_temp = m_dir.filePath(QStringLiteral("tmp"));
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        m_paintLog = m_dir.filePath(QStringLiteral("paint.log"));
        m_ok = m_dir.isValid() && QDir().mkpath(m_home) && QDir().mkpath(m_temp) && QDir().mkpath(runtime)
            && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("TMPDIR"), temp == Temp::Own ? m_temp : QStringLiteral("/nonexistent"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("KOLMIR_PAINT_LOG"), m_paintLog);
        for (const QString& v : variables) {
            const qsizetype eq = v.indexOf(u'=');
            env.insert(v.left(eq), v.mid(eq + 1));
        }
        m_process.setProcessEnvironment(env);
        if (inChild)
            m_process.setChildProcessModifier(inChild);
        m_process.start(qEnvironmentVariable("KOLMIR_APP"), arguments);
        m_ok = m_ok && m_process.waitForStarted(10000);
        m_pid = m_process.processId();
    }

    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    bool ok() const { return m_ok; }
    QProcess& process() { return m_process; }
    // The program's process number, kept once it has ended too (a lock may still carry it).
    qint64 pid() const { return m_pid; }
    // Painted: the window is up and the event loop runs.
    bool painted() const
    {
        QFile file(m_paintLog);
        return file.open(QIODevice::ReadOnly) && file.readAll().startsWith("window ");
    }
    // The paint log so far: "window ..." once the window is up, then a
    // "paint ..." line for each paint of new readings.
    QByteArray paintLog() const
    {
        QFile file(m_paintLog);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // A folder of the test's own, beside the program's home.
    QString folder() const { return m_dir.path(); }

    // Every file and folder the run left in its home and its temporary folder.
    QStringList leftovers() const
    {
        QStringList found;
        for (const QString& root : {m_home, m_temp}) {
            QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                found << it.next();
        }
        return found;
    }

private:
    QTemporaryDir m_dir;
    QString m_home, m_temp, m_paintLog;
    QProcess m_process;
    qint64 m_pid = 0;
    bool m_ok = false;
};

} // namespace kolmir::test
