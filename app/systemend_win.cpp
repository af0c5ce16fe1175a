#include "app/systemend_win.h"

#include <QByteArray>

#include <windows.h>

#include <utility>

namespace kolmir {

SessionEndFilter::SessionEndFilter(std::function<void()> ended)
    : m_ended(std::move(ended))
{
}

bool SessionEndFilter::nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result)
{
    // Both messages are sent to the windows, not posted.
    if (eventType != "windows_generic_MSG" || message == nullptr)
        return false;
    const MSG& msg = *static_cast<const MSG*>(message);
    switch (msg.message) {
    case WM_QUERYENDSESSION:
        *result = TRUE;
        return true;
    case WM_ENDSESSION:
        // Sent to every top-level window: the close runs at the first. It is answered
        // here, as the question is, whether the session ends or goes on: the toolkit's
        // own session handling takes no part.
        if (msg.wParam != FALSE && !m_done) {
            m_done = true;
            m_ended();
        }
        *result = 0;
        return true;
    default:
        return false;
    }
}

} // namespace kolmir
