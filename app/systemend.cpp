#include "app/systemend.h"

#include <QApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <mutex>

#include "link/linkcontrol.h"
#include "link/serialcomm.h"

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include "app/systemend_win.h"
#endif

namespace kolmir {

#ifdef Q_OS_UNIX
namespace {

constexpr int kSignals[] = { SIGTERM, SIGHUP, SIGINT, SIGQUIT };

// A signal handler may do next to nothing: it notes the signal and writes its
// number into one end of a socket pair; the event loop, watching the other
// end, does the rest on the window thread. The pair lives as long as the process.
int g_pair[2] = { -1, -1 };
volatile std::sig_atomic_t g_requested = 0;

void onSignal(int number)
{
    const int saved = errno;
    g_requested = number;
    const char byte = static_cast<char>(number);
    // The end is non-blocking: when it is full, requests are waiting already.
    [[maybe_unused]] const auto written = ::write(g_pair[0], &byte, 1);
    errno = saved;
}

bool setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0
        && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

} // namespace
#endif

void SystemEnd::catchSignals()
{
#ifdef Q_OS_UNIX
    if (g_pair[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0 || !setNonBlocking(g_pair[0])
        || !setNonBlocking(g_pair[1])) {
        for (int& fd : g_pair) {
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
        return;
    }
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; the request waits in the pair.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals) {
        struct sigaction inherited {};
        if (::sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(number, &action, nullptr);
    }
#endif
}

int SystemEnd::requestedSignal()
{
#ifdef Q_OS_UNIX
    return int(g_requested);
#else
    return 0;
#endif
}

void SystemEnd::endBySignal(int signalNumber)
{
    std::fflush(nullptr);
#ifdef Q_OS_UNIX
    if (signalNumber == SIGQUIT) {
        const struct rlimit noCore {0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signalNumber);
#endif
    // Not reached where the signal ends the process; the shell's figure otherwise.
    std::_Exit(128 + signalNumber);
}

SystemEnd::SystemEnd(QWidget& window)
    : m_window(window)
{
#ifdef Q_OS_WIN
    m_sessionEnd = std::make_unique<SessionEndFilter>([this] { end(kSessionEnd); });
    QCoreApplication::instance()->installNativeEventFilter(m_sessionEnd.get());
#endif
#ifdef Q_OS_UNIX
    catchSignals();
    if (g_pair[1] < 0)
        return;
    m_notifier = new QSocketNotifier(qintptr(g_pair[1]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SystemEnd::takeRequests);
#endif
}

SystemEnd::~SystemEnd()
{
    if (m_sessionEnd != nullptr && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(m_sessionEnd.get());
    delete m_notifier;
    m_notifier = nullptr;
}

void SystemEnd::takeRequests()
{
#ifdef Q_OS_UNIX
    char bytes[16];
    int last = 0;
    for (ssize_t n; (n = ::read(g_pair[1], bytes, sizeof bytes)) > 0;)
        last = static_cast<unsigned char>(bytes[n - 1]);
    if (last == 0)
        return;
    end(last);
#endif
}

void SystemEnd::end(int request)
{
    emit endRequested(request);
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == &m_window || !modal->close())
            break;
    }
    m_window.close();
}

namespace {

// How long the thread that saw the display go waits for the application's
// thread to end the link: the stop write may wait for a full output queue
// (a second) before the wait of the close.
constexpr auto kEndNowWait = std::chrono::seconds(5);

enum class EndState { Idle, Running, Done };

std::mutex g_endMutex;
std::condition_variable g_endDone;
EndState g_endState = EndState::Idle;
std::function<void()>* g_endNow = nullptr;
QtMessageHandler g_previousHandler = nullptr;
bool g_atExitRegistered = false;

// Runs endNow on the thread of the application object, once.
void endHere()
{
    std::function<void()> endNow;
    {
        std::lock_guard lock(g_endMutex);
        if (g_endState != EndState::Idle || g_endNow == nullptr)
            return;
        g_endState = EndState::Running;
        endNow = *g_endNow;
    }
    endNow();
    {
        std::lock_guard lock(g_endMutex);
        g_endState = EndState::Done;
    }
    g_endDone.notify_all();
}

void endBeforeTheProcessGoes()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr)
        return;
    if (QThread::currentThread() == app->thread()) {
        endHere();
        return;
    }
    {
        std::lock_guard lock(g_endMutex);
        if (g_endNow == nullptr || g_endState == EndState::Done)
            return;
    }
    QMetaObject::invokeMethod(app, &endHere, Qt::QueuedConnection);
    std::unique_lock lock(g_endMutex);
    g_endDone.wait_for(lock, kEndNowWait, [] { return g_endState == EndState::Done; });
}

// Qt's own words when the display's connection is gone, just before it ends
// the process.
bool isDisplayLoss(const QString& text)
{
    return text.startsWith(QLatin1String("The X11 connection broke"))
        || text.startsWith(QLatin1String("The Wayland connection broke"))
        || text.startsWith(QLatin1String("The Wayland connection experienced a fatal error"));
}

void watchMessages(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (g_previousHandler != nullptr)
        g_previousHandler(type, context, text);
    if (isDisplayLoss(text)) {
        endBeforeTheProcessGoes();
        // Qt ends the process next, with a status that differs between its
        // versions and platforms (255 on Wayland in Qt 6.8): the program
        // ends with its own status for a lost display instead.
        std::_Exit(1);
    }
}

void atExit()
{
    endBeforeTheProcessGoes();
}

} // namespace

DisplayLoss::DisplayLoss(std::function<void()> endNow)
{
    {
        std::lock_guard lock(g_endMutex);
        g_endNow = new std::function<void()>(std::move(endNow));
        g_endState = EndState::Idle;
    }
    g_previousHandler = qInstallMessageHandler(watchMessages);
    if (!g_atExitRegistered) {
        g_atExitRegistered = true;
        std::atexit(atExit);
    }
}

DisplayLoss::~DisplayLoss()
{
    qInstallMessageHandler(g_previousHandler);
    g_previousHandler = nullptr;
    std::lock_guard lock(g_endMutex);
    delete g_endNow;
    g_endNow = nullptr;
}

bool DisplayLoss::ended()
{
    std::lock_guard lock(g_endMutex);
    return g_endState == EndState::Done;
}

void stopLinkAtOnce(SerialComm& comm)
{
    if (!comm.PortOpen())
        return;
    const auto stop = static_cast<unsigned char>(DeviceCommand::Stop);
    comm.setOutput(QString(2, QChar(stop)));
    if (comm.PortOpen())
        QThread::msleep(LinkControl::kSettleMs);
    comm.setPortOpen(false);
}

} // namespace kolmir
