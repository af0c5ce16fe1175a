#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

namespace kolmir {

// The end of the user's session on Windows (log off, shut down, restart, an installer's
// restart of the program), which reaches each top-level window as two messages:
// WM_QUERYENDSESSION asks whether the session may end, and is always answered yes, as the
// window's close is never refused; WM_ENDSESSION then says whether it does. When it does,
// `ended` runs, once, before the message is answered: after that answer the system may end
// the process at any moment.
class SessionEndFilter final : public QAbstractNativeEventFilter {
public:
    explicit SessionEndFilter(std::function<void()> ended);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    std::function<void()> m_ended;
    bool m_done = false;
};

} // namespace kolmir
