// The export writer on real files in a temporary folder, and the save dialog
// driven through the real (non-native) QFileDialog, with Qt's translations
// installed as the program installs them; on Windows also through the
// platform's own dialog, which the window shows there.
#include <QtTest>

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <functional>
#include <string>

#ifdef Q_OS_UNIX
#include <csignal>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <grp.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

#include "capture/capturelist.h"
#include "capture/exportwriter.h"
#include "capture/savedialog.h"
#include "capture/toolkittranslation.h"

using namespace kolmir;

namespace {

constexpr int kPollMs = 10;
// Only a dialog that never shows up reaches this; it is not a timing bound.
constexpr int kGiveUpPolls = 6000;

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return f.readAll();
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

#ifdef Q_OS_UNIX
// A file size limit for this process, with SIGXFSZ ignored so that a write
// beyond it fails with EFBIG instead of ending the process: the same as a disk
// that fills up in the middle of the write. Both are put back on destruction.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore = {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        m_ok = getrlimit(RLIMIT_FSIZE, &m_old) == 0 && sigaction(SIGXFSZ, &ignore, &m_oldAction) == 0;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_ok = m_ok && setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        sigaction(SIGXFSZ, &m_oldAction, nullptr);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool ok() const { return m_ok; }
    rlimit old() const { return m_old; }

private:
    rlimit m_old = {};
    struct sigaction m_oldAction = {};
    bool m_ok = false;
};
#endif

// Calls `step` with the active modal widget at every poll until it returns true.
// The dialog only exists inside ShowSave(), so the test acts from the event
// loop of that modal call. Gives up (closing whatever is modal) so that a
// dialog that never appears fails the test instead of hanging it.
QPointer<QTimer> onModal(std::function<bool(QWidget*)> step)
{
    auto* timer = new QTimer;
    timer->setInterval(kPollMs);
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, polls, step] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && step(modal)) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (++*polls >= kGiveUpPolls) {
            timer->stop();
            timer->deleteLater();
            if (auto* d = qobject_cast<QDialog*>(modal))
                d->reject();
        }
    });
    timer->start();
    return timer;
}

void stop(QPointer<QTimer>& timer)
{
    if (timer) {
        timer->stop();
        timer->deleteLater();
    }
}

QLineEdit* fileNameEdit(QFileDialog* dialog)
{
    return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

// Types `text` into the file name field of the dialog and presses Return.
bool typeName(QWidget* modal, const QString& text)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog || !dialog->isVisible())
        return false;
    QLineEdit* edit = fileNameEdit(dialog);
    if (!edit)
        return false;
    edit->selectAll();
    QTest::keyClicks(edit, text);
    QTest::keyClick(edit, Qt::Key_Return);
    return true;
}

bool pressEscape(QWidget* modal)
{
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (!dialog || !dialog->isVisible())
        return false;
    QTest::keyClick(dialog, Qt::Key_Escape);
    return true;
}

#ifdef Q_OS_WIN
// The platform's own save dialog as Windows shows it: a dialog window of this
// thread (class "#32770") with a file name field and, while it asks whether to
// replace a file, a second one, the question. Qt cannot type into them, so
// they are driven by their controls' own messages.
struct PlatformDialog {
    HWND dialog = nullptr;
    HWND nameField = nullptr;
    HWND question = nullptr;
};

QString windowClass(HWND window)
{
    wchar_t name[64] = {};
    return QString::fromWCharArray(name, GetClassNameW(window, name, 64));
}

QString windowText(HWND window)
{
    std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
    return QString::fromWCharArray(text.data(), GetWindowTextW(window, text.data(), int(text.size())));
}

struct Search {
    QString windowClass;
    QList<HWND> found;
};

BOOL CALLBACK collectVisible(HWND window, LPARAM search)
{
    auto* s = reinterpret_cast<Search*>(search);
    if (IsWindowVisible(window) && windowClass(window) == s->windowClass)
        s->found.append(window);
    return TRUE;
}

// The visible controls of a class anywhere inside `parent`.
QList<HWND> controls(HWND parent, const QString& windowClass)
{
    Search search{windowClass, {}};
    EnumChildWindows(parent, collectVisible, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

PlatformDialog platformDialog()
{
    Search search{QStringLiteral("#32770"), {}};
    EnumThreadWindows(GetCurrentThreadId(), collectVisible, reinterpret_cast<LPARAM>(&search));
    PlatformDialog shown;
    for (HWND window : search.found) {
        const QList<HWND> fields = controls(window, QStringLiteral("Edit"));
        if (!shown.dialog && !fields.isEmpty()) {
            shown.dialog = window;
            shown.nameField = fields.first();
        }
    }
    for (HWND window : search.found) {
        if (window != shown.dialog)
            shown.question = window;
    }
    return shown;
}

// The file types the dialog offers: the list that is not the file name's own.
QStringList fileTypes(const PlatformDialog& shown)
{
    QStringList items;
    for (HWND combo : controls(shown.dialog, QStringLiteral("ComboBox"))) {
        if (combo == GetParent(shown.nameField))
            continue;
        const int count = int(SendMessageW(combo, CB_GETCOUNT, 0, 0));
        for (int i = 0; i < count; ++i) {
            std::wstring item(size_t(SendMessageW(combo, CB_GETLBTEXTLEN, WPARAM(i), 0)) + 1, L'\0');
            const auto n = SendMessageW(combo, CB_GETLBTEXT, WPARAM(i), reinterpret_cast<LPARAM>(item.data()));
            items.append(QString::fromWCharArray(item.data(), int(n)));
        }
    }
    return items;
}

void setText(HWND field, const QString& text)
{
    SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(reinterpret_cast<const wchar_t*>(text.utf16())));
}

// Presses a button of a dialog. Posted, so that the caller returns before the
// dialog acts on it: a question it asks then runs a loop of its own.
void press(HWND dialog, int button)
{
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, button)));
}

// As onModal(), for the platform's dialog. When it gives up it answers any
// question no and cancels the dialog, again every while, until stopped.
QPointer<QTimer> onPlatformDialog(std::function<bool(const PlatformDialog&)> step)
{
    auto* timer = new QTimer;
    timer->setInterval(kPollMs);
    auto polls = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, polls, step] {
        const PlatformDialog shown = platformDialog();
        if (*polls < kGiveUpPolls && shown.dialog && step(shown)) {
            timer->stop();
            timer->deleteLater();
            return;
        }
        if (++*polls < kGiveUpPolls || (*polls - kGiveUpPolls) % 100 != 0)
            return;
        if (shown.question)
            press(shown.question, IDNO);
        else if (shown.dialog)
            press(shown.dialog, IDCANCEL);
    });
    timer->start();
    return timer;
}

// Types `typed` into the platform's dialog and presses `button`, answering yes
// when asked whether to replace a file. Returns whether it was asked.
bool chooseInPlatformDialog(SaveDialog& dialog, const QString& typed, int button = IDOK)
{
    bool asked = false;
    bool typedIn = false;
    auto driver = onPlatformDialog([&](const PlatformDialog& shown) {
        if (shown.question) {
            asked = true;
            press(shown.question, IDYES);
            return true;
        }
        if (!typedIn) {
            setText(shown.nameField, typed);
            press(shown.dialog, button);
            typedIn = true;
        }
        // On to a question, until the dialog has closed.
        return false;
    });
    dialog.ShowSave();
    stop(driver);
    return asked;
}
#endif

// Whether Qt's translations were installed for the window's language at start.
bool g_translated = false;

// A text a person reads as Chinese: it holds CJK ideographs.
bool isChinese(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF)
            return true;
    }
    return false;
}

constexpr char kFilter[] = "文本文件 (*.txt)|*.txt|";

enum class Failure { FolderIsFile, FolderMissing, DiskFills, DeviceNode, Folder, LinkToFolder, ReadOnly, HeldOpen };

#ifdef Q_OS_UNIX
// How an export made in a child process ended: its exit status as waitpid
// gives it, and the export's message.
struct ChildExport {
    int status = 0;
    QString message;
};

// Runs `setUp` and then the export in a child process, so that what setUp
// changes (limits, signals, the user) stays the child's own. The child exits
// with 0 when the export failed, 1 when it succeeded, 3 when setUp failed.
ChildExport exportInChild(const QString& target, const QStringList& lines, const std::function<bool()>& setUp)
{
    ChildExport result;
    int report[2];
    if (pipe(report) != 0)
        return result;
    const pid_t child = fork();
    if (child < 0)
        return result;
    if (child == 0) {
        ::close(report[0]);
        if (!setUp())
            _exit(3);
        const ExportResult exported = writeExport(target, lines);
        const QByteArray message = exported.message.toUtf8();
        const bool sent = ::write(report[1], message.constData(), size_t(message.size())) == message.size();
        _exit(!sent ? 4 : exported.ok ? 1 : 0);
    }
    ::close(report[1]);
    QByteArray message;
    char buffer[512];
    for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) > 0;)
        message.append(buffer, n);
    ::close(report[0]);
    waitpid(child, &result.status, 0);
    result.message = QString::fromUtf8(message);
    return result;
}
#endif

} // namespace

Q_DECLARE_METATYPE(Failure)

class tst_Export : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void writesEachLineWithCrLf_data();
    void writesEachLineWithCrLf();
    void secondExportReplacesTheFirst();
    void threeCapturedLinesAfterMovesAreByteExact();
#ifdef Q_OS_UNIX
    // Windows' links to files are shortcuts, files of their own.
    void linkToFileIsKeptAndItsFileReplaced();
#endif
    void failureKeepsOldFileAndSaysWhy_data();
    void failureKeepsOldFileAndSaysWhy();
#ifdef Q_OS_UNIX
    // A file size limit, and the modes that keep other users out, are Unix's own.
    void fileSizeLimitFailsTheExportInsteadOfEndingTheProgram();
    void readOnlyFolderOrFileLeavesTheFileUntouched_data();
    void readOnlyFolderOrFileLeavesTheFileUntouched();
#endif

    void filterTextGivesDialogFilters_data();
    void filterTextGivesDialogFilters();
    void filterGivesTheSuffixOfATypedName_data();
    void filterGivesTheSuffixOfATypedName();
    void dialogShowsTxtFilter();
    void dialogSpeaksTheWindowsLanguage();
    void dialogReturnsTypedPath_data();
    void dialogReturnsTypedPath();
    void declinedOverwriteKeepsDialogOpen();
    void cancelGivesEmptyTitleAndWritesNothing();
#ifdef Q_OS_WIN
    // The dialog the window shows on Windows. Its own texts are the system's,
    // in the system's language, not Qt's.
    void platformDialogShowsTitleAndTxtFilter();
    void platformDialogReturnsTypedPath_data();
    void platformDialogReturnsTypedPath();
    void platformDialogDeclinedOverwriteKeepsItOpen();
    void platformDialogOpensWhereTheLastFileWasChosenAndCancelGivesNothing();
#endif

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    void prepare(SaveDialog& dialog) const;

    QTemporaryDir* m_dir = nullptr;
};

void tst_Export::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
}

void tst_Export::cleanup()
{
    delete m_dir;
    m_dir = nullptr;
}

void tst_Export::writesEachLineWithCrLf_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty list") << QStringList{} << QByteArray();
    QTest::newRow("one empty line") << QStringList{""} << QByteArray("\r\n");
    QTest::newRow("two lines, the last one ended too")
        << QStringList{"a", "b"} << QByteArray("a\r\nb\r\n");
    // A raw field of a malformed frame can carry any byte; it goes out as it came.
    QTest::newRow("byte above ASCII")
        << QStringList{QString::fromLatin1("X  \xB0\xFF")} << QByteArray("X  \xB0\xFF\r\n");
}

void tst_Export::writesEachLineWithCrLf()
{
    QFETCH(QStringList, lines);
    QFETCH(QByteArray, bytes);

    const QString file = path("out.txt");
    const ExportResult result = writeExport(file, lines);
    QVERIFY2(result.ok, qPrintable(result.message));
    QVERIFY(result.message.isEmpty());
    QVERIFY(QFileInfo(file).isFile());
    QCOMPARE(readAll(file), bytes);
    QCOMPARE(entries(m_dir->path()), QStringList{"out.txt"});
}

void tst_Export::secondExportReplacesTheFirst()
{
    const QString file = path("out.txt");
    QVERIFY(writeExport(file, {"first line, longer than the second", "more"}).ok);
    QVERIFY(writeExport(file, {"second"}).ok);
    QCOMPARE(readAll(file), QByteArray("second\r\n"));

    QVERIFY(writeExport(file, {}).ok);
    QCOMPARE(readAll(file), QByteArray());
    QCOMPARE(entries(m_dir->path()), QStringList{"out.txt"});
}

void tst_Export::threeCapturedLinesAfterMovesAreByteExact()
{
    QListWidget list;
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    QString lastpick;
    captureInto(list, captureLine("+     1.000", "+     2.000", "+     3.000"), lastpick);
    captureInto(list, captureLine("-    10.005", "+     0.000", "+  1234.560"), lastpick);
    captureInto(list, captureLine("+     0.005", "-     2.500", "-     0.010"), lastpick);
    // Third line up to the top, then the (now second) first line down to the end.
    list.setCurrentRow(2, QItemSelectionModel::ClearAndSelect);
    moveUp(list);
    moveUp(list);
    list.setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    moveDown(list);

    const QString file = path("readings.txt");
    QVERIFY(writeExport(file, listLines(list)).ok);

    const QByteArray expected = "X  +     0.005   Y  -     2.500   Z  -     0.010\r\n"
                                "X  -    10.005   Y  +     0.000   Z  +  1234.560\r\n"
                                "X  +     1.000   Y  +     2.000   Z  +     3.000\r\n";
    const QByteArray got = readAll(file);
    QCOMPARE(got, expected);
    // 48 characters and CR LF per line.
    QCOMPARE(got.size(), 3 * 50);
}

#ifdef Q_OS_UNIX
void tst_Export::linkToFileIsKeptAndItsFileReplaced()
{
    const QString real = path("real.txt");
    const QString link = path("link.txt");
    QVERIFY(writeFile(real, "old\r\n"));
    QVERIFY(QFile::link(real, link));

    QVERIFY(writeExport(link, {"new"}).ok);

    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(QFileInfo(link).symLinkTarget(), real);
    QCOMPARE(readAll(real), QByteArray("new\r\n"));
    QCOMPARE(entries(m_dir->path()), (QStringList{"link.txt", "real.txt"}));
}
#endif

void tst_Export::failureKeepsOldFileAndSaysWhy_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<QString>("reason");

    // Root gets no further than anyone else here: no folder can be made under a file.
    // Windows says of both that the path is not found.
#ifdef Q_OS_WIN
    QTest::newRow("folder of the path is a regular file") << Failure::FolderIsFile
                                                          << "无法创建文件（文件夹不存在）";
#else
    QTest::newRow("folder of the path is a regular file") << Failure::FolderIsFile
                                                          << "无法创建文件（路径中有一段不是文件夹）";
#endif
    QTest::newRow("folder of the path is missing") << Failure::FolderMissing << "无法创建文件（文件夹不存在）";
#ifdef Q_OS_UNIX
    // A file size limit, device nodes and links to folders are Unix's own.
    QTest::newRow("disk fills during the write") << Failure::DiskFills << "写入失败（文件超出允许的大小）";
    QTest::newRow("target is a device node") << Failure::DeviceNode << "不是普通文件";
#endif
    QTest::newRow("target is a folder") << Failure::Folder << "不是普通文件（是文件夹）";
#ifdef Q_OS_UNIX
    QTest::newRow("target is a link to a folder") << Failure::LinkToFolder << "不是普通文件（是文件夹）";
#endif
#ifdef Q_OS_WIN
    // Windows replaces neither a read-only file nor one another program holds
    // open (as a spreadsheet holds the file it shows).
    QTest::newRow("target is read-only") << Failure::ReadOnly << "无法创建文件（没有权限）";
    QTest::newRow("target held open by another program") << Failure::HeldOpen << "无法替换原文件（没有权限）";
#endif
}

void tst_Export::failureKeepsOldFileAndSaysWhy()
{
    QFETCH(Failure, failure);
    QFETCH(QString, reason);

    QListWidget list;
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    QString lastpick;
    for (const char* v : {"+     1.000", "+     2.000", "+     3.000"})
        captureInto(list, captureLine(v, v, v), lastpick);
    list.setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
    const QStringList linesBefore = listLines(list);

    const QByteArray old = "kept\r\n";
    QString target;
#ifdef Q_OS_UNIX
    dev_t device = 0;
    bool isFifo = false;
#endif
    switch (failure) {
    case Failure::FolderIsFile:
        QVERIFY(writeFile(path("plain"), old));
        target = path("plain/readings.txt");
        break;
    case Failure::FolderMissing:
        target = path("missing/readings.txt");
        break;
    case Failure::Folder:
        target = path("folder");
        QVERIFY(QDir().mkdir(target));
        QVERIFY(writeFile(path("folder/inside.txt"), old));
        break;
#ifdef Q_OS_UNIX
    case Failure::DiskFills:
        target = path("readings.txt");
        QVERIFY(writeFile(target, old));
        break;
    case Failure::DeviceNode:
        target = path("node");
        device = makedev(1, 3);
        if (mknod(QFile::encodeName(target).constData(), S_IFCHR | 0600, device) != 0) {
            // No right to make device nodes here; a pipe is refused the same way.
            QCOMPARE(mkfifo(QFile::encodeName(target).constData(), 0600), 0);
            isFifo = true;
        }
        break;
    case Failure::LinkToFolder:
        QVERIFY(QDir().mkdir(path("folder")));
        QVERIFY(writeFile(path("folder/inside.txt"), old));
        target = path("link");
        QVERIFY(QFile::link(path("folder"), target));
        break;
#endif
#ifdef Q_OS_WIN
    case Failure::ReadOnly:
        target = path("readings.txt");
        QVERIFY(writeFile(target, old));
        QVERIFY(QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadUser | QFile::ReadGroup | QFile::ReadOther));
        break;
    case Failure::HeldOpen:
        target = path("readings.txt");
        QVERIFY(writeFile(target, old));
        break;
#endif
    default:
        QFAIL("a failure of another system's own");
    }
    const QStringList entriesBefore = entries(m_dir->path());

    ExportResult result;
#ifdef Q_OS_UNIX
    rlimit limitBefore = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &limitBefore), 0);
    if (failure == Failure::DiskFills) {
        // Three lines of 50 bytes against room for 64.
        FileSizeLimit limit(64);
        QVERIFY(limit.ok());
        result = writeExport(target, listLines(list));
    } else {
        result = writeExport(target, listLines(list));
    }
    rlimit now = {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &now), 0);
    QCOMPARE(now.rlim_cur, limitBefore.rlim_cur);
#else
    if (failure == Failure::HeldOpen) {
        // Open for reading, and shared for nothing but reading.
        const HANDLE held = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(target).utf16()),
                                        GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
        QVERIFY(held != INVALID_HANDLE_VALUE);
        result = writeExport(target, listLines(list));
        CloseHandle(held);
    } else {
        result = writeExport(target, listLines(list));
    }
#endif

    QVERIFY(!result.ok);
    QCOMPARE(result.message, QString("保存失败：%1：%2").arg(target, reason));

    // Nothing left behind, nothing replaced.
    QCOMPARE(entries(m_dir->path()), entriesBefore);
    switch (failure) {
    case Failure::FolderIsFile:
        QCOMPARE(readAll(path("plain")), old);
        break;
    case Failure::FolderMissing:
        QVERIFY(!QFileInfo::exists(path("missing")));
        break;
    case Failure::Folder:
        QVERIFY(QFileInfo(target).isDir());
        QCOMPARE(entries(target), QStringList{"inside.txt"});
        QCOMPARE(readAll(path("folder/inside.txt")), old);
        break;
#ifdef Q_OS_UNIX
    case Failure::DiskFills:
        QCOMPARE(readAll(target), old);
        break;
    case Failure::DeviceNode: {
        struct stat st = {};
        QCOMPARE(lstat(QFile::encodeName(target).constData(), &st), 0);
        if (isFifo) {
            QVERIFY(S_ISFIFO(st.st_mode));
        } else {
            QVERIFY(S_ISCHR(st.st_mode));
            QCOMPARE(st.st_rdev, device);
        }
        break;
    }
    case Failure::LinkToFolder:
        QVERIFY(QFileInfo(target).isSymLink());
        QCOMPARE(entries(path("folder")), QStringList{"inside.txt"});
        break;
#endif
#ifdef Q_OS_WIN
    case Failure::ReadOnly:
    case Failure::HeldOpen:
        QCOMPARE(readAll(target), old);
        break;
#endif
    default:
        break;
    }
    QCOMPARE(listLines(list), linesBefore);
    QCOMPARE(list.currentRow(), 1);
}

#ifdef Q_OS_UNIX
void tst_Export::fileSizeLimitFailsTheExportInsteadOfEndingTheProgram()
{
    const QString target = path("readings.txt");
    const QByteArray old = "kept\r\n";
    QVERIFY(writeFile(target, old));
    const QStringList lines{"X  +     1.000   Y  +     2.000   Z  +     3.000",
                            "X  +     4.000   Y  +     5.000   Z  +     6.000"};

    // The limit and the signal are the child's own; the program's start-up call is all that
    // stands between the limit and the end of the process.
    const ChildExport child = exportInChild(target, lines, [] {
        signal(SIGXFSZ, SIG_DFL);
        ignoreFileSizeSignal();
        rlimit limit = {};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        return setrlimit(RLIMIT_FSIZE, &limit) == 0;
    });
    const int status = child.status;

    QVERIFY2(!WIFSIGNALED(status), qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
    QCOMPARE(child.message, QString("保存失败：%1：写入失败（文件超出允许的大小）").arg(target));
    QCOMPARE(readAll(target), old);
    QCOMPARE(entries(m_dir->path()), QStringList{"readings.txt"});
}

void tst_Export::readOnlyFolderOrFileLeavesTheFileUntouched_data()
{
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<QString>("reason");

    // No temporary file can be made beside the old one, which anyone may
    // write: writing into it in place would lose it on a failure half way.
    QTest::newRow("folder only its owner may write") << 0555 << 0666 << "无法创建文件（没有权限）";
    // A file this user may not write is not replaced, though the folder would let it.
    QTest::newRow("file only its owner may write") << 0777 << 0644 << "无法创建文件（没有权限）";
}

void tst_Export::readOnlyFolderOrFileLeavesTheFileUntouched()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(QString, reason);

    const QString folder = path("readonly");
    QVERIFY(QDir().mkdir(folder));
    const QString target = folder + QStringLiteral("/readings.txt");
    const QByteArray old = "kept\r\n";
    QVERIFY(writeFile(target, old));
    QCOMPARE(chmod(QFile::encodeName(target).constData(), mode_t(fileMode)), 0);
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
    // Root may write into any folder: the export is made as nobody, who must
    // be able to reach the folder.
    QCOMPARE(chmod(QFile::encodeName(m_dir->path()).constData(), 0711), 0);
    const ChildExport child = exportInChild(target, {"X  +     1.000   Y  +     2.000   Z  +     3.000"}, [] {
        constexpr uid_t kNobody = 65534;
        return geteuid() != 0 || (setgroups(0, nullptr) == 0 && setgid(kNobody) == 0 && setuid(kNobody) == 0);
    });
    QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0755), 0);

    QVERIFY(WIFEXITED(child.status));
    QCOMPARE(WEXITSTATUS(child.status), 0);
    QCOMPARE(child.message, QString("保存失败：%1：%2").arg(target, reason));
    QCOMPARE(readAll(target), old);
    QCOMPARE(entries(folder), QStringList{"readings.txt"});
}
#endif

void tst_Export::filterTextGivesDialogFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("nameFilters");

    QTest::newRow("the window's filter") << QString(kFilter) << QStringList{"文本文件 (*.txt)"};
    QTest::newRow("only the pattern shown") << "(*.txt)|*.txt|" << QStringList{"(*.txt)"};
    QTest::newRow("shown text without patterns")
        << "Text|*.txt;*.log|All|*.*|" << QStringList{"Text (*.txt *.log)", "All (*.*)"};
    QTest::newRow("last bar missing") << "(*.txt)|*.txt" << QStringList{"(*.txt)"};
    QTest::newRow("no filter") << "" << QStringList{};
    QTest::newRow("entry without pattern") << "Text||" << QStringList{};
}

void tst_Export::filterTextGivesDialogFilters()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, nameFilters);
    QCOMPARE(SaveDialog::nameFilters(filter), nameFilters);
}

void tst_Export::filterGivesTheSuffixOfATypedName_data()
{
    QTest::addColumn<QString>("nameFilter");
    QTest::addColumn<QString>("suffix");

    QTest::newRow("named text files") << "文本文件 (*.txt)" << "txt";
    QTest::newRow("only the pattern") << "(*.txt)" << "txt";
    QTest::newRow("first of several patterns") << "Text (*.log *.txt)" << "log";
    QTest::newRow("patterns without parentheses") << "*.csv" << "csv";
    QTest::newRow("any file") << "All (*)" << "";
    QTest::newRow("any file with a suffix") << "All (*.*)" << "";
    QTest::newRow("a wildcard in the suffix") << "Logs (*.log*)" << "";
    QTest::newRow("a whole name") << "Makefile (Makefile)" << "";
}

void tst_Export::filterGivesTheSuffixOfATypedName()
{
    QFETCH(QString, nameFilter);
    QFETCH(QString, suffix);
    QCOMPARE(SaveDialog::defaultSuffix(nameFilter), suffix);
}

void tst_Export::prepare(SaveDialog& dialog) const
{
    dialog.setNativeDialog(false);
    dialog.setFilter(QString(kFilter));
    dialog.setInitDir(m_dir->path());
}

void tst_Export::dialogShowsTxtFilter()
{
    SaveDialog dialog;
    prepare(dialog);
    QCOMPARE(dialog.Filter(), QString(kFilter));

    QStringList shown;
    QStringList patterns;
    QString folder;
    QFileDialog::AcceptMode mode = QFileDialog::AcceptOpen;
    auto driver = onModal([&](QWidget* modal) {
        auto* fd = qobject_cast<QFileDialog*>(modal);
        if (!fd || !fd->isVisible())
            return false;
        mode = fd->acceptMode();
        folder = fd->directory().absolutePath();
        if (auto* combo = fd->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))) {
            for (int i = 0; i < combo->count(); ++i)
                shown.append(combo->itemText(i));
        }
        if (auto* model = fd->findChild<QFileSystemModel*>())
            patterns = model->nameFilters();
        return pressEscape(modal);
    });
    dialog.ShowSave();
    stop(driver);

    QCOMPARE(mode, QFileDialog::AcceptSave);
    QCOMPARE(folder, QDir(m_dir->path()).absolutePath());
    QCOMPARE(shown, QStringList{"文本文件 (*.txt)"});
    QCOMPARE(patterns, QStringList{"*.txt"});
    QVERIFY(dialog.FileTitle().isEmpty());
}

void tst_Export::dialogSpeaksTheWindowsLanguage()
{
    QVERIFY2(g_translated, "Qt's translations for Simplified Chinese are not installed");
    SaveDialog dialog;
    prepare(dialog);

    // Every text of Qt's own that the dialog shows: labels, buttons and their
    // tips, the file list's column titles. File names and the filter are ours.
    QStringList texts;
    auto driver = onModal([&](QWidget* modal) {
        auto* fd = qobject_cast<QFileDialog*>(modal);
        if (!fd || !fd->isVisible())
            return false;
        texts.append(fd->windowTitle());
        for (const QLabel* label : fd->findChildren<QLabel*>()) {
            if (label->isVisible() && !label->text().isEmpty())
                texts.append(label->text());
        }
        for (const QAbstractButton* button : fd->findChildren<QAbstractButton*>()) {
            if (!button->isVisible())
                continue;
            if (!button->text().isEmpty())
                texts.append(button->text());
            if (!button->toolTip().isEmpty())
                texts.append(button->toolTip());
        }
        for (const QHeaderView* header : fd->findChildren<QHeaderView*>()) {
            if (!header->isVisible() || header->orientation() != Qt::Horizontal)
                continue;
            for (int i = 0; i < header->count(); ++i) {
                if (!header->isSectionHidden(i))
                    texts.append(header->model()->headerData(i, Qt::Horizontal).toString());
            }
        }
        return pressEscape(modal);
    });
    dialog.ShowSave();
    stop(driver);

    // The title, "File name", "Save as type", "Save", "Cancel" and the rest.
    QVERIFY2(texts.size() >= 6, qPrintable(texts.join(" | ")));
    for (const QString& text : texts)
        QVERIFY2(isChinese(text), qPrintable(QString("in English: \"%1\" (all: %2)").arg(text, texts.join(" | "))));
}

// What a name typed into either dialog gives: the name as the dialog returns
// it, and the name of the file the export then makes.
static void typedNames(bool platformDialog)
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::addColumn<bool>("exists");

    QTest::newRow("new file by name") << "readings.txt" << "readings.txt" << "readings.txt" << false;
    QTest::newRow("existing file, replacing confirmed") << "readings.txt" << "readings.txt" << "readings.txt" << true;
    QTest::newRow("no suffix typed, the filter's added") << "readings" << "readings.txt" << "readings.txt" << false;
    QTest::newRow("no suffix typed, the file with it exists") << "readings" << "readings.txt" << "readings.txt" << true;
    // What the platform's dialog makes of another suffix, or of a name ending
    // in a dot, is its own: Windows' adds the filter's suffix or not by the
    // file types the system knows.
    if (platformDialog)
        return;
    QTest::newRow("other suffix kept") << "readings.dat" << "readings.dat" << "readings.dat" << false;
#ifdef Q_OS_WIN
    // Windows drops the dot a file's name ends in.
    QTest::newRow("name ending in a dot kept") << "readings." << "readings." << "readings" << false;
#else
    QTest::newRow("name ending in a dot kept") << "readings." << "readings." << "readings." << false;
#endif
}

void tst_Export::dialogReturnsTypedPath_data()
{
    typedNames(false);
}

void tst_Export::dialogReturnsTypedPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, written);
    QFETCH(bool, exists);

    const QString file = path(name);
    if (exists)
        QVERIFY(writeFile(file, "old\r\n"));

    SaveDialog dialog;
    prepare(dialog);

    // The dialog asks before replacing an existing file; the prompt is answered
    // yes here, and must not appear for a new name.
    bool prompted = false;
    QStringList question;
    auto answer = onModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible())
            return false;
        prompted = true;
        question = QStringList{box->text(), box->button(QMessageBox::Yes)->text(),
                               box->button(QMessageBox::No)->text()};
        box->button(QMessageBox::Yes)->click();
        return true;
    });
    auto driver = onModal([&](QWidget* modal) { return typeName(modal, typed); });
    dialog.ShowSave();
    stop(driver);
    stop(answer);

    QCOMPARE(prompted, exists);
    if (exists) {
        // The question names the file it would replace, in the window's language.
        QVERIFY2(question.first().contains(name), qPrintable(question.first()));
        for (const QString& text : question)
            QVERIFY2(isChinese(text), qPrintable(text));
    }
    QCOMPARE(dialog.FileName(), file);
    QCOMPARE(dialog.FileTitle(), name);

    // The dialog writes nothing itself.
    QCOMPARE(entries(m_dir->path()), exists ? QStringList{name} : QStringList{});
    QVERIFY(writeExport(dialog.FileName(), {"line"}).ok);
    QCOMPARE(entries(m_dir->path()), QStringList{written});
    QCOMPARE(readAll(path(written)), QByteArray("line\r\n"));
}

void tst_Export::declinedOverwriteKeepsDialogOpen()
{
    const QString file = path("readings.txt");
    QVERIFY(writeFile(file, "old\r\n"));

    SaveDialog dialog;
    prepare(dialog);

    int prompts = 0;
    bool stillOpen = false;
    QPointer<QTimer> again;
    auto answer = onModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box || !box->isVisible())
            return false;
        ++prompts;
        // After "No" the file dialog is modal again; cancel it from there.
        again = onModal([&](QWidget* next) {
            if (!qobject_cast<QFileDialog*>(next))
                return false;
            stillOpen = next->isVisible();
            return pressEscape(next);
        });
        box->button(QMessageBox::No)->click();
        return true;
    });
    auto driver = onModal([&](QWidget* modal) { return typeName(modal, "readings.txt"); });
    dialog.ShowSave();
    stop(driver);
    stop(answer);
    stop(again);

    QCOMPARE(prompts, 1);
    QVERIFY(stillOpen);
    QVERIFY(dialog.FileTitle().isEmpty());
    QCOMPARE(readAll(file), QByteArray("old\r\n"));
}

void tst_Export::cancelGivesEmptyTitleAndWritesNothing()
{
    SaveDialog dialog;
    prepare(dialog);

    // A first save chooses a file; a cancelled second one must not hand the
    // same name back, or the caller would write to it again.
    auto driver = onModal([&](QWidget* modal) { return typeName(modal, "readings.txt"); });
    dialog.ShowSave();
    stop(driver);
    QCOMPARE(dialog.FileTitle(), QString("readings.txt"));
    const QString file = dialog.FileName();
    QVERIFY(writeExport(file, {"first"}).ok);

    // Without a set folder the dialog opens where the last file was chosen.
    // A name typed, then Escape.
    dialog.setInitDir({});
    QString folder;
    driver = onModal([&](QWidget* modal) {
        auto* fd = qobject_cast<QFileDialog*>(modal);
        if (!fd || !fd->isVisible() || !fileNameEdit(fd))
            return false;
        folder = fd->directory().absolutePath();
        QTest::keyClicks(fileNameEdit(fd), "other.txt");
        return pressEscape(modal);
    });
    dialog.ShowSave();
    stop(driver);

    QCOMPARE(folder, QDir(m_dir->path()).absolutePath());
    QVERIFY(dialog.FileTitle().isEmpty());
    QVERIFY(dialog.FileName().isEmpty());
    QCOMPARE(entries(m_dir->path()), QStringList{"readings.txt"});
    QCOMPARE(readAll(file), QByteArray("first\r\n"));
}

#ifdef Q_OS_WIN
void tst_Export::platformDialogShowsTitleAndTxtFilter()
{
    SaveDialog dialog;
    dialog.setFilter(QString(kFilter));
    dialog.setInitDir(m_dir->path());

    QString title;
    QStringList types;
    auto driver = onPlatformDialog([&](const PlatformDialog& shown) {
        title = windowText(shown.dialog);
        types = fileTypes(shown);
        press(shown.dialog, IDCANCEL);
        return true;
    });
    dialog.ShowSave();
    stop(driver);

    QCOMPARE(title, QString("另存为"));
    QCOMPARE(types, QStringList{"文本文件 (*.txt)"});
    QVERIFY(dialog.FileTitle().isEmpty());
    QVERIFY(dialog.FileName().isEmpty());
    QCOMPARE(entries(m_dir->path()), QStringList{});
}

void tst_Export::platformDialogReturnsTypedPath_data()
{
    typedNames(true);
}

void tst_Export::platformDialogReturnsTypedPath()
{
    QFETCH(QString, typed);
    QFETCH(QString, name);
    QFETCH(QString, written);
    QFETCH(bool, exists);

    const QString file = path(name);
    if (exists)
        QVERIFY(writeFile(file, "old\r\n"));

    SaveDialog dialog;
    dialog.setFilter(QString(kFilter));
    dialog.setInitDir(m_dir->path());
    // A name without a folder lands in the one the dialog was opened in.
    QCOMPARE(chooseInPlatformDialog(dialog, typed), exists);
    QCOMPARE(dialog.FileName(), file);
    QCOMPARE(dialog.FileTitle(), name);

    QCOMPARE(entries(m_dir->path()), exists ? QStringList{name} : QStringList{});
    QVERIFY(writeExport(dialog.FileName(), {"line"}).ok);
    QCOMPARE(entries(m_dir->path()), QStringList{written});
    QCOMPARE(readAll(path(written)), QByteArray("line\r\n"));
}

void tst_Export::platformDialogDeclinedOverwriteKeepsItOpen()
{
    const QString file = path("readings.txt");
    QVERIFY(writeFile(file, "old\r\n"));

    SaveDialog dialog;
    dialog.setFilter(QString(kFilter));
    dialog.setInitDir(m_dir->path());

    int prompts = 0;
    bool typedIn = false;
    bool stillOpen = false;
    auto driver = onPlatformDialog([&](const PlatformDialog& shown) {
        if (shown.question) {
            if (prompts == 0)
                press(shown.question, IDNO);
            prompts = 1;
            return false;
        }
        if (!typedIn) {
            setText(shown.nameField, QStringLiteral("readings.txt"));
            press(shown.dialog, IDOK);
            typedIn = true;
            return false;
        }
        if (prompts == 0)
            return false;
        // The question is answered; the dialog is still there. Cancel it.
        stillOpen = IsWindowVisible(shown.dialog);
        press(shown.dialog, IDCANCEL);
        return true;
    });
    dialog.ShowSave();
    stop(driver);

    QCOMPARE(prompts, 1);
    QVERIFY(stillOpen);
    QVERIFY(dialog.FileTitle().isEmpty());
    QCOMPARE(readAll(file), QByteArray("old\r\n"));
    QCOMPARE(entries(m_dir->path()), QStringList{"readings.txt"});
}

void tst_Export::platformDialogOpensWhereTheLastFileWasChosenAndCancelGivesNothing()
{
    SaveDialog dialog;
    dialog.setFilter(QString(kFilter));
    dialog.setInitDir(m_dir->path());
    QVERIFY(!chooseInPlatformDialog(dialog, "readings.txt"));
    QCOMPARE(dialog.FileName(), path("readings.txt"));
    QVERIFY(writeExport(dialog.FileName(), {"first"}).ok);

    // Without a set folder the dialog opens where the last file was chosen:
    // a name without a folder lands there.
    dialog.setInitDir({});
    QVERIFY(!chooseInPlatformDialog(dialog, "other"));
    QCOMPARE(dialog.FileName(), path("other.txt"));

    // A name typed, then Cancel: no name is handed back, not even the last one.
    QVERIFY(!chooseInPlatformDialog(dialog, "third.txt", IDCANCEL));
    QVERIFY(dialog.FileTitle().isEmpty());
    QVERIFY(dialog.FileName().isEmpty());
    QCOMPARE(entries(m_dir->path()), QStringList{"readings.txt"});
    QCOMPARE(readAll(path("readings.txt")), QByteArray("first\r\n"));
}
#endif

int main(int argc, char** argv)
{
    // The Qt file dialog keeps its state (last folder, history) among the
    // user's settings; here they go to a temporary folder of the test's own.
    // Windows keeps them in the user's registry, which no folder moves.
    QTemporaryDir config;
    if (!config.isValid())
        return 1;
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    QApplication app(argc, argv);
    g_translated = installToolkitTranslation(app, windowLanguage());
    tst_Export test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_export.moc"
