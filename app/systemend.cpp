#include "app/systemend.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <iterator>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#ifdef Q_OS_WIN
#include "app/systemend_win.h"
#endif

namespace kolmir {

#ifdef Q_OS_UNIX
namespace {

constexpr int kSignals[] = { SIGTERM, SIGHUP };

// A signal handler may do next to nothing: it writes the signal's number into
// one end of a socket pair, and the event loop, watching the other end, does
// the rest on the window thread.
int g_pair[2] = { -1, -1 };
struct sigaction g_previous[std::size(kSignals)];

void onSignal(int number)
{
    const int saved = errno;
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

void closePair()
{
    for (int& fd : g_pair) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

} // namespace
#endif

SystemEnd::SystemEnd(QWidget& window)
    : m_window(window)
{
#ifdef Q_OS_WIN
    m_sessionEnd = std::make_unique<SessionEndFilter>([this] { end(kSessionEnd); });
    QCoreApplication::instance()->installNativeEventFilter(m_sessionEnd.get());
#endif
#ifdef Q_OS_UNIX
    if (g_pair[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pair) != 0) {
        g_pair[0] = g_pair[1] = -1;
        return;
    }
    if (!setNonBlocking(g_pair[0]) || !setNonBlocking(g_pair[1])) {
        closePair();
        return;
    }
    m_notifier = new QSocketNotifier(qintptr(g_pair[1]), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &SystemEnd::takeRequests);

    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on; the request waits in the pair.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &g_previous[i]);
#endif
}

SystemEnd::~SystemEnd()
{
    if (m_sessionEnd != nullptr && QCoreApplication::instance() != nullptr)
        QCoreApplication::instance()->removeNativeEventFilter(m_sessionEnd.get());
#ifdef Q_OS_UNIX
    if (m_notifier == nullptr)
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    closePair();
#endif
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

} // namespace kolmir
