/*
 * Checks the Chinese text that systemErrorReason gives for an operating system error, and that
 * lastSystemError picks up the error the system holds at that moment. The first check runs once
 * for each row of its table: an error built from an errno value or a Windows code, the kind of
 * thing it happened to, and the exact text expected. Rows that share an error but differ in
 * subject show where the subject changes the wording. The second check sets an error itself and
 * reads it back, with one branch for Windows and one for errno systems.
 */
#include "system/systemerror.h"

#include <QTest>

#include <cerrno>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

using namespace kolmir;

class TstSystemError : public QObject {
    Q_OBJECT
private slots:
    void reasonComesFromTheNumber_data();
    void reasonComesFromTheNumber();
    void lastErrorIsTheSystemsOwn();
};

void TstSystemError::reasonComesFromTheNumber_data()
{
    QTest::addColumn<SystemError>("error");
    QTest::addColumn<ErrorSubject>("subject");
    QTest::addColumn<QString>("reason");
    const auto file = ErrorSubject::File;
    const auto port = ErrorSubject::Port;

    QTest::newRow("errno: no such file, a file") << SystemError::posix(ENOENT) << file << "文件夹不存在";
    QTest::newRow("errno: no such file, a port") << SystemError::posix(ENOENT) << port << "设备不存在";
    QTest::newRow("errno: not a folder") << SystemError::posix(ENOTDIR) << file << "路径中有一段不是文件夹";
    QTest::newRow("errno: the same for a port") << SystemError::posix(ENOTDIR) << port << "路径中有一段不是文件夹";
    QTest::newRow("errno: permission") << SystemError::posix(EACCES) << file << "没有权限";
    QTest::newRow("errno: file size limit") << SystemError::posix(EFBIG) << file << "文件超出允许的大小";
    QTest::newRow("errno: no driver") << SystemError::posix(ENXIO) << port << "设备未接上，或这个设备号没有驱动";
    // EXDEV stands for the errno values with no wording of their own. The expected number comes
    // from the macro, because errno values can differ between systems.
    QTest::newRow("errno without a text of ours") << SystemError::posix(EXDEV) << file
                                                  << QStringLiteral("系统错误（错误号 %1）").arg(EXDEV);

    // Windows' numbers, whatever system this is: each its own meaning, not that of the errno
    // value that happens to have the same number.
    QTest::newRow("Windows: access denied, a file") << SystemError::windows(5) << file << "没有权限";
    // The same code 5 means missing permission for a file but an occupied port for a port.
    QTest::newRow("Windows: access denied, a port") << SystemError::windows(5) << port << "端口已被占用";
    QTest::newRow("Windows: file not found, a port") << SystemError::windows(2) << port << "设备不存在";
    QTest::newRow("Windows: path not found, a file") << SystemError::windows(3) << file << "文件夹不存在";
    // On Linux 32 is EPIPE, so a lookup that mixed the two number spaces would miss this text.
    QTest::newRow("Windows: sharing violation, a port") << SystemError::windows(32) << port << "端口已被占用";
    QTest::newRow("Windows: incorrect function, a port") << SystemError::windows(1) << port << "设备不支持这个操作";
    QTest::newRow("Windows: disk full") << SystemError::windows(112) << file << "磁盘已满";
    QTest::newRow("Windows: device removed") << SystemError::windows(1617) << port << "设备已移除";
    QTest::newRow("Windows without a text of ours") << SystemError::windows(99999) << file
                                                    << "系统错误（Windows 错误代码 99999）";
}

void TstSystemError::reasonComesFromTheNumber()
{
    QFETCH(SystemError, error);
    QFETCH(ErrorSubject, subject);
    QFETCH(QString, reason);
    QCOMPARE(systemErrorReason(error, subject), reason);
}

void TstSystemError::lastErrorIsTheSystemsOwn()
{
#ifdef Q_OS_WIN
    ::SetLastError(32);
    QCOMPARE(lastSystemError(), SystemError::windows(32));
#else
    // Set directly before the read, since a library call in between could overwrite errno.
    errno = EROFS;
    QCOMPARE(lastSystemError(), SystemError::posix(EROFS));
#endif
}

QTEST_GUILESS_MAIN(TstSystemError)
#include "tst_systemerror.moc"
