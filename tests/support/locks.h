#pragma once

// The serial port's lock files a process holds, found by the process number
// written in them, whatever name they carry and whichever folder the system
// keeps them in. A lock whose process has ended is still found: it is left over.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

namespace kolmir::test {

inline QStringList locksOf(qint64 pid)
{
    QStringList found;
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp", "/var/tmp"}) {
        const QString dir = QDir(QString::fromLatin1(folder)).canonicalPath();
        if (dir.isEmpty())
            continue;
        for (const QString& name : QDir(dir).entryList({QStringLiteral("LCK*")}, QDir::Files | QDir::System)) {
            const QString path = dir + u'/' + name;
            QFile file(path);
            if (found.contains(path) || !file.open(QIODevice::ReadOnly))
                continue;
            // The number is the first thing in the file: as text (UUCP, Qt's
            // lock file) or, in the oldest form, as a binary int.
            const QByteArray head = file.read(64);
            const QByteArray text = head.simplified().split(' ').value(0);
            bool ok = false;
            const qint64 written = text.toLongLong(&ok);
            if ((ok && written == pid)
                || (head.size() == 4 && *reinterpret_cast<const qint32*>(head.constData()) == qint32(pid)))
                found << path;
        }
    }
    return found;
}

} // namespace kolmir::test
