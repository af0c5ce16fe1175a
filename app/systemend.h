#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;
class QWidget;

namespace kolmir {

class SerialComm;

// Ends the program as a close of its window does when it is asked to end from
// outside: SIGTERM (shutdown, kill), SIGHUP (the session or terminal went
// away), SIGINT and SIGQUIT (Ctrl+C and Ctrl+\ in the terminal it was started
// from). The window's close runs, so the device is sent its stop command and
// the port closed, and the event loop then ends as after any close of the last
// window. A dialog open over the window is cancelled first, or it would keep
// the program running. Where there are no such signals it does nothing. On
// Windows the end of the user's session (log off, shut down) is such a request.
class SystemEnd : public QObject {
    Q_OBJECT

public:
    // The request's number for the end of a Windows session, which is no signal.
    static constexpr int kSessionEnd = 0;

    // From now on those signals are noted instead of ending the program at
    // once; one the program was started with ignored (nohup, a shell's
    // background job) stays ignored. Called first thing in main, so that a
    // request made while the window is still being built waits for it.
    static void catchSignals();
    // The signal the program was last asked to end by; 0 when none came.
    static int requestedSignal();
    // Ends the process by the signal's own default action, so that whoever
    // started the program learns it ended by that signal (a shell shows 128
    // plus its number). Called once everything is cleaned up; SIGQUIT leaves
    // no core file, there being nothing to debug in an end that was asked for.
    [[noreturn]] static void endBySignal(int signalNumber);

    // Watches the noted requests on the event loop while this object lives,
    // one such object at a time; catches the signals if that was not done yet.
    explicit SystemEnd(QWidget& window);
    ~SystemEnd() override;

    SystemEnd(const SystemEnd&) = delete;
    SystemEnd& operator=(const SystemEnd&) = delete;

    // Whether the signals are watched.
    bool watching() const { return m_notifier != nullptr || m_sessionEnd != nullptr; }

signals:
    // The program was asked to end, just before the window is closed.
    void endRequested(int signalNumber);

private:
    void takeRequests();
    void end(int request);

    QWidget& m_window;
    QSocketNotifier* m_notifier = nullptr;
    std::unique_ptr<QAbstractNativeEventFilter> m_sessionEnd;
};

// When the display goes away Qt ends the program on its own, without closing
// the window: on X it warns "The X11 connection broke" and calls exit(1), on
// Wayland it warns that the Wayland connection broke and calls _exit(1). While
// this object lives, `endNow` runs before the process goes: when Qt gives
// that warning (on whichever thread: it runs on the thread of the
// application object, which the warning's thread waits for, a few seconds
// at most), or failing that when exit() is called. It runs once, and no event
// of the window can run in it. One such object at a time, made once the
// application object stands.
class DisplayLoss {
public:
    explicit DisplayLoss(std::function<void()> endNow);
    ~DisplayLoss();

    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;

    // Whether `endNow` has run.
    static bool ended();
};

// The close operation for an end where no event can run any more: the stop
// command, the blocking wait, the port closed (its lock goes with it), all
// without yielding to the event loop. Nothing when the port is not open; no
// wait when the write found the link lost.
void stopLinkAtOnce(SerialComm& comm);

} // namespace kolmir
