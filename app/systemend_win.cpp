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
        // Sent to every top-level window: the close runs at the first. The toolkit's own
        // handling (its last signal before the end) follows.
        if (msg.wParam != FALSE && !m_done) {
            m_done = true;
            m_ended();
        }
        return false;
    default:
        return false;
    }
}

} // namespace kolmir
