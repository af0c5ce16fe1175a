// The system's request to end the program (SIGTERM at shutdown or from kill,
// SIGHUP when the session goes away) taken as a close of the window: first
// the real window on the simulated readout in this process, then the program
// itself.
#include <QtTest>

#include <QDir>
#include <QFileDialog>
#include <QProcess>
#include <QPushButton>

#include <csignal>

#include <signal.h>
#include <unistd.h>

#include "app/form1.h"
#include "tests/support/simprocess.h"
#include "app/systemend.h"

#ifdef KOLMIR_TEST_XCB
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#endif

using namespace kolmir;

namespace {

// The signals the system ends a program with: at shutdown, logout and kill.
void addSignalRows()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGHUP") << int(SIGHUP);
}

void click(Form1& form, const char* name)
{
    QTest::mouseClick(form.findChild<QPushButton*>(QString::fromLatin1(name)), Qt::LeftButton);
}

// The port's lock files, wherever the system keeps them, for a device /dev/pts/N.
QStringList lockFiles(const QString& device)
{
    const QString name = QStringLiteral("LCK..") + device.mid(int(qstrlen("/dev/"))).replace(u'/', u'_');
    QStringList found;
    for (const char* folder : {"/run/lock", "/var/lock", "/tmp"}) {
        const QString path = QDir(QString::fromLatin1(folder)).canonicalPath() + u'/' + name;
        if (QFileInfo::exists(path) && !found.contains(path))
            found << path;
    }
    return found;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

#ifdef KOLMIR_TEST_XCB
// A click as the X server delivers one, sent to the window another process
// shows under the given name, at a point of that window.
class XClicker
{
public:
    XClicker() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~XClicker() { xcb_disconnect(m_connection); }
    XClicker(const XClicker&) = delete;
    XClicker& operator=(const XClicker&) = delete;

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

    // The mapped top-level window of that process with that name, or none.
    xcb_window_t findWindow(qint64 pid, const QByteArray& name)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
        if (tree == nullptr)
            return XCB_WINDOW_NONE;
        xcb_window_t found = XCB_WINDOW_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
            const xcb_window_t w = children[i];
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, w), nullptr);
            const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (mapped && property(w, pidAtom, XCB_ATOM_CARDINAL) == QByteArray(reinterpret_cast<const char*>(&pid), 4)
                && property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == name)
                found = w;
        }
        std::free(tree);
        return found;
    }

    // Presses and lets go of the first button at (x, y) of the window.
    void click(xcb_window_t window, int x, int y)
    {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root, qint16(x), qint16(y)), nullptr);
        const qint16 rootX = at ? at->dst_x : qint16(x);
        const qint16 rootY = at ? at->dst_y : qint16(y);
        std::free(at);
        for (const bool press : {true, false}) {
            xcb_button_press_event_t event {};
            event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = root;
            event.event = window;
            event.child = XCB_WINDOW_NONE;
            event.root_x = rootX;
            event.root_y = rootY;
            event.event_x = qint16(x);
            event.event_y = qint16(y);
            event.state = press ? 0 : XCB_BUTTON_MASK_1;
            event.same_screen = 1;
            // No mask: the event goes to the client that made the window.
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        }
        xcb_flush(m_connection);
    }

private:
    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, quint16(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 256), nullptr);
        QByteArray value;
        if (reply != nullptr)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection;
};
#endif

// The program as a person starts it, with a private temporary folder (the
// toolkit's own runtime folder kept out of it) and a paint log that tells
// when the window is up.
class Program
{
public:
    explicit Program(const QString& device, const QString& platform)
    {
        m_temp = m_dir.filePath(QStringLiteral("tmp"));
        const QString runtime = m_dir.filePath(QStringLiteral("runtime"));
        m_paintLog = m_dir.filePath(QStringLiteral("paint.log"));
        m_ok = m_dir.isValid() && QDir().mkpath(m_temp) && QDir().mkpath(runtime)
            && QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        env.insert(QStringLiteral("TMPDIR"), m_temp);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("KOLMIR_PAINT_LOG"), m_paintLog);
        m_process.setProcessEnvironment(env);
        m_process.start(qEnvironmentVariable("KOLMIR_APP"), {QStringLiteral("--com1"), device});
        m_ok = m_ok && m_process.waitForStarted(10000);
    }

    bool ok() const { return m_ok; }
    QProcess& process() { return m_process; }
    // Painted: the window is up and the event loop runs.
    bool painted() const { return readAll(m_paintLog).startsWith("window "); }
    QStringList tempEntries() const
    {
        return QDir(m_temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

private:
    QTemporaryDir m_dir;
    QString m_temp, m_paintLog;
    QProcess m_process;
    bool m_ok = false;
};

} // namespace

class tst_SystemEnd : public QObject
{
    Q_OBJECT

private slots:
    void signalClosesTheWindowAsItsCloseButtonDoes_data();
    void signalClosesTheWindowAsItsCloseButtonDoes();
    void signalCancelsAnOpenSaveDialogFirst();
    void programEndsWithItsUsualStatusAndLeavesNothing_data();
    void programEndsWithItsUsualStatusAndLeavesNothing();
    void programReadingOnXStopsTheDeviceAndLeavesNothing();
};

void tst_SystemEnd::signalClosesTheWindowAsItsCloseButtonDoes_data()
{
    addSignalRows();
}

void tst_SystemEnd::signalClosesTheWindowAsItsCloseButtonDoes()
{
    QFETCH(int, signalNumber);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    SystemEnd end(form);
    QVERIFY(end.watching());
    QSignalSpy requests(&end, &SystemEnd::endRequested);
    form.show();
    click(form, "START");
    QVERIFY2(form.running(), qPrintable(form.statusMessage()));
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 3, 10000);
    QVERIFY(!lockFiles(sim.device()).isEmpty());

    // The handler only notes the request; the window closes from the event loop.
    QCOMPARE(::kill(::getpid(), signalNumber), 0);
    QVERIFY(form.isVisible());
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(requests.count(), 1);
    QCOMPARE(requests.first().first().toInt(), signalNumber);

    // What a close does: the stop command went out, then the port was closed.
    QVERIFY(!form.running());
    QVERIFY(!form.comm().PortOpen());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(lockFiles(sim.device()), QStringList());
}

void tst_SystemEnd::signalCancelsAnOpenSaveDialogFirst()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Form1 form(sim.device(), QStringLiteral("/nonexistent/com2"));
    form.saveDialog().setNativeDialog(false);
    form.saveDialog().setInitDir(dir.path());
    SystemEnd end(form);
    form.show();
    click(form, "START");
    QVERIFY(form.running());
    QTRY_VERIFY_WITH_TIMEOUT(form.frameCounts().accepted >= 3, 10000);
    click(form, "Cmdget");

    // The request comes while the save dialog waits for a name; a dialog left
    // open would keep the program running with its window gone.
    bool dialogWasOpen = false;
    QTimer::singleShot(0, &form, [&] {
        QTRY_VERIFY(qobject_cast<QFileDialog*>(QApplication::activeModalWidget()));
        dialogWasOpen = true;
        ::kill(::getpid(), SIGTERM);
    });
    click(form, "SAVE");
    QVERIFY(dialogWasOpen);
    QTRY_VERIFY(!form.isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QVERIFY(!form.running());
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    // Cancelled: nothing was written.
    QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("*.txt")}), QStringList());
}

void tst_SystemEnd::programEndsWithItsUsualStatusAndLeavesNothing_data()
{
    addSignalRows();
}

void tst_SystemEnd::programEndsWithItsUsualStatusAndLeavesNothing()
{
    QFETCH(int, signalNumber);
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    Simulator sim;
    QVERIFY(sim.start({}));
    Program program(sim.device(), QStringLiteral("offscreen"));
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);
    // The run's private settings folder.
    QCOMPARE(program.tempEntries().filter(QStringLiteral("kolmir-")).size(), 1);

    QCOMPARE(::kill(pid_t(program.process().processId()), signalNumber), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    QCOMPARE(program.tempEntries(), QStringList());
}

void tst_SystemEnd::programReadingOnXStopsTheDeviceAndLeavesNothing()
{
#ifndef KOLMIR_TEST_XCB
    QSKIP("built without X");
#else
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server: run through tst_on_x.sh");
    QVERIFY2(!qEnvironmentVariable("KOLMIR_APP").isEmpty(), "KOLMIR_APP names the program under test");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString log = dir.filePath(QStringLiteral("commands.log"));
    Simulator sim;
    QVERIFY(sim.start({"--log", log}));
    Program program(sim.device(), QStringLiteral("xcb"));
    QVERIFY(program.ok());
    QTRY_VERIFY_WITH_TIMEOUT(program.painted(), 20000);

    // 开始, clicked where the window of the same build has it.
    QPoint start;
    {
        Form1 layout(QStringLiteral("/nonexistent/com1"), QStringLiteral("/nonexistent/com2"));
        auto* button = layout.findChild<QPushButton*>(QStringLiteral("START"));
        start = button->mapTo(&layout, button->rect().center());
    }
    XClicker x;
    QVERIFY(x.ok());
    xcb_window_t window = XCB_WINDOW_NONE;
    QTRY_VERIFY_WITH_TIMEOUT((window = x.findWindow(program.process().processId(), "KOLMIR")) != XCB_WINDOW_NONE,
                             10000);
    x.click(window, start.x(), start.y());
    // Reading: the port is open and locked.
    QTRY_VERIFY_WITH_TIMEOUT(!lockFiles(sim.device()).isEmpty(), 10000);

    QCOMPARE(::kill(pid_t(program.process().processId()), SIGTERM), 0);
    QVERIFY(program.process().waitForFinished(10000));
    QCOMPARE(program.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.process().exitCode(), 0);
    QTRY_VERIFY(readAll(log).contains("0x2A stop"));
    QCOMPARE(lockFiles(sim.device()), QStringList());
    QCOMPARE(program.tempEntries(), QStringList());
#endif
}

QTEST_MAIN(tst_SystemEnd)
#include "tst_systemend.moc"
