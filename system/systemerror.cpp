/*
 * Turns a system error number into the text shown to the user. lastSystemError() takes the number
 * from the running system and tags it with its kind; systemErrorReason() then looks for that kind
 * and number in one constant table. A row may hold a second text for ports, used only when the
 * caller says the failure concerns one. A number without a row still gives a message, with the
 * number in it. Nothing here changes shared state, so the lookup depends on its arguments alone.
 */
#include "system/systemerror.h"

#include <cerrno>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace kolmir {

namespace {

// Windows' error codes by their numbers, so that the table reads the same on every system.
namespace win {
// A code added here needs a row in kReasons before it changes any message, and a line in the
// assertion below to have its value checked.
constexpr long kInvalidFunction = 1;
constexpr long kFileNotFound = 2;
constexpr long kPathNotFound = 3;
constexpr long kTooManyOpenFiles = 4;
constexpr long kAccessDenied = 5;
constexpr long kInvalidHandle = 6;
constexpr long kNotEnoughMemory = 8;
// Windows has two numbers for too little memory, 8 and 14; their rows carry the same text.
constexpr long kOutOfMemory = 14;
constexpr long kInvalidDrive = 15;
constexpr long kWriteProtect = 19;
constexpr long kNotReady = 21;
constexpr long kBadCommand = 22;
constexpr long kGenFailure = 31;
constexpr long kSharingViolation = 32;
constexpr long kLockViolation = 33;
// A full disk also has two numbers, 39 and 112, again with one text between them.
constexpr long kHandleDiskFull = 39;
constexpr long kFileExists = 80;
constexpr long kInvalidParameter = 87;
constexpr long kDiskFull = 112;
constexpr long kSemTimeout = 121;
constexpr long kInvalidName = 123;
constexpr long kAlreadyExists = 183;
constexpr long kFilenameExcedRange = 206;
constexpr long kFileTooLarge = 223;
constexpr long kDirectory = 267;
constexpr long kNoSuchDevice = 433;
// An overlapped operation that was cancelled, for example by CancelIo(), ends with this code; it
// shares its text with EINTR.
constexpr long kOperationAborted = 995;
constexpr long kIoDevice = 1117;
constexpr long kDeviceNotConnected = 1167;
constexpr long kDiskQuotaExceeded = 1295;
constexpr long kDeviceRemoved = 1617;
} // namespace win

#ifdef Q_OS_WIN
// The system's own names exist only in a Windows build, so the numbers are checked there: a wrong
// one stops the build instead of attaching a text to the wrong error.
static_assert(win::kInvalidFunction == ERROR_INVALID_FUNCTION && win::kFileNotFound == ERROR_FILE_NOT_FOUND
              && win::kPathNotFound == ERROR_PATH_NOT_FOUND && win::kTooManyOpenFiles == ERROR_TOO_MANY_OPEN_FILES
              && win::kAccessDenied == ERROR_ACCESS_DENIED && win::kInvalidHandle == ERROR_INVALID_HANDLE
              && win::kNotEnoughMemory == ERROR_NOT_ENOUGH_MEMORY && win::kOutOfMemory == ERROR_OUTOFMEMORY
              && win::kInvalidDrive == ERROR_INVALID_DRIVE && win::kWriteProtect == ERROR_WRITE_PROTECT
              && win::kNotReady == ERROR_NOT_READY && win::kBadCommand == ERROR_BAD_COMMAND
              && win::kGenFailure == ERROR_GEN_FAILURE && win::kSharingViolation == ERROR_SHARING_VIOLATION
              && win::kLockViolation == ERROR_LOCK_VIOLATION && win::kHandleDiskFull == ERROR_HANDLE_DISK_FULL
              && win::kFileExists == ERROR_FILE_EXISTS && win::kInvalidParameter == ERROR_INVALID_PARAMETER
              && win::kDiskFull == ERROR_DISK_FULL && win::kSemTimeout == ERROR_SEM_TIMEOUT
              && win::kInvalidName == ERROR_INVALID_NAME && win::kAlreadyExists == ERROR_ALREADY_EXISTS
              && win::kFilenameExcedRange == ERROR_FILENAME_EXCED_RANGE && win::kFileTooLarge == ERROR_FILE_TOO_LARGE
              && win::kDirectory == ERROR_DIRECTORY && win::kNoSuchDevice == ERROR_NO_SUCH_DEVICE
              && win::kOperationAborted == ERROR_OPERATION_ABORTED && win::kIoDevice == ERROR_IO_DEVICE
              && win::kDeviceNotConnected == ERROR_DEVICE_NOT_CONNECTED
              && win::kDiskQuotaExceeded == ERROR_DISK_QUOTA_EXCEEDED && win::kDeviceRemoved == ERROR_DEVICE_REMOVED,
              "Windows' error codes");
#endif

// Kind and code form the key together, because the same number differs between systems: 5 is EIO
// on Linux but access denied on Windows.
struct Reason {
    SystemError::Kind kind;
    long code;
    // Has to be UTF-8, since systemErrorReason() decodes it with fromUtf8().
    const char* text;
    // What the number means when a port failed, where that differs.
    const char* portText = nullptr;
};

constexpr auto kPosix = SystemError::Kind::Posix;
constexpr auto kWindows = SystemError::Kind::Windows;

// Unix numbers differ between systems; only those this system has are listed.
const Reason kReasons[] = {
    {kPosix, ENOENT, "文件夹不存在", "设备不存在"},
    {kPosix, ENOTDIR, "路径中有一段不是文件夹"},
    {kPosix, EISDIR, "是文件夹"},
    {kPosix, ENAMETOOLONG, "名称太长"},
    {kPosix, ELOOP, "符号链接层数太多"},
    {kPosix, EACCES, "没有权限"},
    {kPosix, EPERM, "不允许的操作"},
    {kPosix, EROFS, "只读文件系统"},
    {kPosix, ENOSPC, "磁盘已满"},
#ifdef EDQUOT
    {kPosix, EDQUOT, "超出磁盘配额"},
#endif
    {kPosix, EFBIG, "文件超出允许的大小"},
    {kPosix, EEXIST, "已经存在"},
    {kPosix, EIO, "输入输出错误"},
    {kPosix, ENXIO, "设备未接上，或这个设备号没有驱动"},
    {kPosix, ENODEV, "没有这个设备"},
    {kPosix, EBUSY, "设备正忙"},
    {kPosix, EAGAIN, "暂时不可用"},
    {kPosix, ENOTTY, "不是串口设备"},
    {kPosix, EINVAL, "参数无效"},
    {kPosix, ENOMEM, "内存不足"},
    {kPosix, EMFILE, "打开的文件太多"},
    {kPosix, ENFILE, "打开的文件太多"},
    {kPosix, EINTR, "操作被中断"},
    {kPosix, EBADF, "无效的文件描述符"},
    {kPosix, ETIMEDOUT, "超时"},
    {kPosix, ENOSYS, "系统不支持这个操作"},

    {kWindows, win::kFileNotFound, "文件不存在", "设备不存在"},
    {kWindows, win::kPathNotFound, "文件夹不存在", "设备不存在"},
    {kWindows, win::kInvalidName, "名称无效", "设备不存在"},
    {kWindows, win::kDirectory, "路径中有一段不是文件夹"},
    {kWindows, win::kFilenameExcedRange, "名称太长"},
    {kWindows, win::kInvalidDrive, "驱动器不存在"},
    // A port is opened by one program at a time: it refuses every other.
    {kWindows, win::kAccessDenied, "没有权限", "端口已被占用"},
    {kWindows, win::kSharingViolation, "文件正被另一个程序使用", "端口已被占用"},
    {kWindows, win::kLockViolation, "文件被另一个程序锁定"},
    {kWindows, win::kWriteProtect, "磁盘有写保护"},
    {kWindows, win::kDiskFull, "磁盘已满"},
    {kWindows, win::kHandleDiskFull, "磁盘已满"},
    {kWindows, win::kDiskQuotaExceeded, "超出磁盘配额"},
    {kWindows, win::kFileTooLarge, "文件超出允许的大小"},
    {kWindows, win::kFileExists, "已经存在"},
    {kWindows, win::kAlreadyExists, "已经存在"},
    {kWindows, win::kTooManyOpenFiles, "打开的文件太多"},
    {kWindows, win::kNotEnoughMemory, "内存不足"},
    {kWindows, win::kOutOfMemory, "内存不足"},
    {kWindows, win::kInvalidHandle, "无效的句柄"},
    {kWindows, win::kInvalidParameter, "参数无效"},
    {kWindows, win::kInvalidFunction, "设备不支持这个操作"},
    {kWindows, win::kBadCommand, "设备不接受这个命令"},
    {kWindows, win::kNotReady, "设备未就绪"},
    {kWindows, win::kGenFailure, "设备工作不正常"},
    {kWindows, win::kIoDevice, "输入输出错误"},
    {kWindows, win::kNoSuchDevice, "没有这个设备"},
    {kWindows, win::kDeviceNotConnected, "设备未接上"},
    {kWindows, win::kDeviceRemoved, "设备已移除"},
    {kWindows, win::kSemTimeout, "超时"},
    {kWindows, win::kOperationAborted, "操作被中断"},
};

} // namespace

SystemError lastSystemError()
{
#ifdef Q_OS_WIN
    // Win32 calls report failure through GetLastError() and need not set errno.
    return SystemError::windows(::GetLastError());
#else
    return SystemError::posix(errno);
#endif
}

// The first row that matches decides. Windows code 5 gives 没有权限 for a file and 端口已被占用 for a port;
// EACCES has no port text, so it gives 没有权限 for both.
QString systemErrorReason(SystemError error, ErrorSubject subject)
{
    for (const Reason& r : kReasons) {
        if (r.kind == error.kind && r.code == error.code)
            return QString::fromUtf8(subject == ErrorSubject::Port && r.portText ? r.portText : r.text);
    }
    // No row matched. Windows numbers are labelled as such, so that they are not taken for errno
    // values: 1234 gives 系统错误（Windows 错误代码 1234）.
    if (error.kind == kWindows)
        return QStringLiteral("系统错误（Windows 错误代码 %1）").arg(error.code);
    // A default SystemError ends here too: it is Posix with code 0, which has no row, and gives
    // 系统错误（错误号 0）.
    return QStringLiteral("系统错误（错误号 %1）").arg(error.code);
}

} // namespace kolmir
