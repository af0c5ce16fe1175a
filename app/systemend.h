#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <memory>

class QSocketNotifier;
class QWidget;

namespace kolmir {

// Ends the program as a close of its window does when the system asks it to
// end: SIGTERM (shutdown, kill) and SIGHUP (the session went away). The
// window's close runs, so the device is sent its stop command and the port
// closed, and the event loop then ends as after any close of the last window.
// A dialog open over the window is cancelled first, or it would keep the
// program running. The signals are watched while this object lives, by one
// such object at a time; where there are no such signals it does nothing. On
// Windows the end of the user's session (log off, shut down) is such a request.
class SystemEnd : public QObject {
    Q_OBJECT

public:
    // The request's number for the end of a Windows session, which is no signal.
    static constexpr int kSessionEnd = 0;

    explicit SystemEnd(QWidget& window);
    ~SystemEnd() override;

    SystemEnd(const SystemEnd&) = delete;
    SystemEnd& operator=(const SystemEnd&) = delete;

    // Whether the signals are watched.
    bool watching() const { return m_notifier != nullptr || m_sessionEnd != nullptr; }

signals:
    // The system asked the program to end, just before the window is closed.
    void endRequested(int signalNumber);

private:
    void takeRequests();
    void end(int request);

    QWidget& m_window;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<QAbstractNativeEventFilter> m_sessionEnd;
};

} // namespace kolmir
