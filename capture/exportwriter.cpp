#include "capture/exportwriter.h"

#include <QByteArray>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

namespace kolmir {

namespace {

ExportResult failure(const QString& path, const QString& what)
{
    return {false, QStringLiteral("保存失败：%1：%2").arg(path, what)};
}

// Qt reports file errors as the system's English text; the common ones are
// recognised by comparing with that same text and said in Chinese. Anything
// else is shown as Qt gives it.
QString reason(const QFileDevice& file)
{
    struct Known {
        int code;
        const char* text;
    };
    static const Known kKnown[] = {
        {ENOSPC, "磁盘已满"},
#ifdef EDQUOT
        {EDQUOT, "超出磁盘配额"},
#endif
        {EFBIG, "文件超出允许的大小"},
        {EACCES, "没有权限"},
        {EPERM, "不允许的操作"},
        {EROFS, "只读文件系统"},
        {ENOENT, "文件夹不存在"},
        {ENOTDIR, "路径中有一段不是文件夹"},
        {EISDIR, "是文件夹"},
        {ENAMETOOLONG, "文件名太长"},
        {EIO, "输入输出错误"},
    };
    const QString system = file.errorString();
    for (const Known& k : kKnown) {
        if (system == qt_error_string(k.code))
            return QString::fromUtf8(k.text);
    }
    if (file.error() == QFileDevice::ResourceError)
        return QStringLiteral("磁盘已满");
    return system.isEmpty() ? QStringLiteral("原因不明") : system;
}

QString stage(const QFileDevice& file, const char* what)
{
    return QString::fromUtf8(what) + QStringLiteral("（") + reason(file) + QStringLiteral("）");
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
