#include "capture/exportwriter.h"

#include "system/systemerror.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <csignal>
#endif
#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace kolmir {

namespace {

ExportResult failure(const QString& path, const QString& what)
{
    return {false, QStringLiteral("保存失败：%1：%2").arg(path, what)};
}

// Qt passes the system's error on only as its own text; the number is taken right after the
// call that failed, before anything else can change it.
QString reason(const QFileDevice& file, SystemError error)
{
    if (error.code != 0)
        return systemErrorReason(error);
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("磁盘已满");
    return QStringLiteral("原因不明");
}

// What the system answers a write to a file this user may not write.
SystemError writeDenied()
{
#ifdef Q_OS_WIN
    return SystemError::windows(ERROR_ACCESS_DENIED);
#else
    return SystemError::posix(EACCES);
#endif
}

QString stage(const QFileDevice& file, const char* what)
{
    const SystemError error = lastSystemError();
    return QString::fromUtf8(what) + QStringLiteral("（") + reason(file, error) + QStringLiteral("）");
}

} // namespace

ExportResult writeExport(const QString& path, const QStringList& lines)
{
    if (path.isEmpty())
        return {false, QStringLiteral("保存失败：没有文件名")};

    // The temporary-file rename would replace a device node or pipe with a
    // plain file, so only a regular file (or a link to one) may be replaced.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) {
        return failure(path, target.isDir() ? QStringLiteral("不是普通文件（是文件夹）")
                                            : QStringLiteral("不是普通文件"));
    }

    // QSaveFile refuses a file it may not write (read-only on Windows, its mode
    // on Unix) with no error number of the system's: the number left by some
    // earlier call would be given as the reason.
    if (target.exists() && !target.isWritable())
        return failure(path, QStringLiteral("无法创建文件（%1）").arg(systemErrorReason(writeDenied())));

    QByteArray bytes;
    for (const QString& line : lines) {
        bytes += line.toLatin1();
        bytes += "\r\n";
    }

    QSaveFile file(path);
    // Writing into the old file in place when no temporary file can be made
    // would lose it on a failure half way.
    file.setDirectWriteFallback(false);
    // Unbuffered, so that every write reaches the file here and a failing one is
    // seen: a buffered QSaveFile flushes its buffer while committing without
    // checking the result, and then renames a cut-off file over the old one
    // and reports success.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return failure(path, stage(file, "无法创建文件"));
    // A write can be short (the file size limit reached part way); the next one
    // then fails with the reason. The reason is taken before the file is
    // discarded, since closing clears it.
    for (qsizetype done = 0; done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return failure(path, stage(file, "写入失败"));
        done += n;
    }
    if (!file.commit()) {
        const char* what = file.error() == QFileDevice::RenameError ? "无法替换原文件" : "写入失败";
        return failure(path, stage(file, what));
    }
    return {true, QString()};
}

void ignoreFileSizeSignal()
{
#ifdef Q_OS_UNIX
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);
#endif
}

} // namespace kolmir
