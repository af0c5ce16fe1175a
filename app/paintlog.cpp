#include "app/paintlog.h"

#include <QEvent>
#include <QFile>
#include <QPushButton>
#include <QWindow>

#include <chrono>

#include "app/form1.h"
#include "receive/receivepath.h"

namespace kolmir {

namespace {

template <typename Clock>
long long microsNow()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

} // namespace

PaintLog::~PaintLog()
{
    if (m_window)
        m_window->setObserver(nullptr);
    if (m_file != nullptr)
        std::fclose(m_file);
}

bool PaintLog::open(const QString& path)
{
    m_file = std::fopen(QFile::encodeName(path).constData(), "w");
    return m_file != nullptr;
}

void PaintLog::watch(Form1& window)
{
    m_window = &window;
    m_windowWidget = &window;
    window.setObserver(this);
    // The window's first paint comes with its first exposure, which its own
    // paint of an update request does not see; its native window exists once
    // it is shown.
    window.installEventFilter(this);
    if (window.windowHandle() != nullptr)
        window.windowHandle()->installEventFilter(this);
    // The button is released just before its click runs the handler; a
    // connection made after the window's own runs once the handler is done.
    if (auto* stop = window.findChild<QPushButton*>(QStringLiteral("STOP"))) {
        connect(stop, &QPushButton::released, this, [this] {
            m_stopping = m_window && m_window->running();
            if (m_stopping)
                write("stop");
        });
        connect(stop, &QPushButton::clicked, this, [this] {
            if (m_stopping)
                write("stopped");
            m_stopping = false;
        });
    }
}

bool PaintLog::eventFilter(QObject* watched, QEvent* event)
{
    QWidget* const window = m_windowWidget;
    if (window && watched == window && event->type() == QEvent::Show && window->windowHandle() != nullptr)
        window->windowHandle()->installEventFilter(this);
    // The call queued here runs once the exposure is painted and handed to the display.
    if (window && !m_firstPainted && watched == window->windowHandle() && event->type() == QEvent::Expose)
        QMetaObject::invokeMethod(this, &PaintLog::firstPaint, Qt::QueuedConnection);
    return QObject::eventFilter(watched, event);
}

void PaintLog::firstPaint()
{
    if (m_firstPainted)
        return;
    m_firstPainted = true;
    write("window");
}

void PaintLog::valuesShown(const ReceiveState& s)
{
    // The frame counts and the last read: the frame the values come from
    // unless a damaged read followed it.
    m_shownDetail = std::to_string(s.counts.accepted);
    for (const long long count : {s.counts.discarded, s.counts.unchecked}) {
        m_shownDetail += ' ';
        m_shownDetail += std::to_string(count);
    }
    m_shownDetail += ' ';
    m_shownDetail.append(s.raw, 0, s.raw.find('\n'));
    m_valuesWaiting = true;
}

void PaintLog::painted()
{
    firstPaint();
    if (m_valuesWaiting) {
        m_valuesWaiting = false;
        write("paint", m_shownDetail);
    }
}

void PaintLog::write(const char* what, std::string_view detail)
{
    if (m_file == nullptr)
        return;
    std::string line(what);
    line += ' ';
    line += std::to_string(microsNow<std::chrono::steady_clock>());
    line += ' ';
    line += std::to_string(microsNow<std::chrono::system_clock>());
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

} // namespace kolmir
