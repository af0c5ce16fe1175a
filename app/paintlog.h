#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdio>
#include <string>
#include <string_view>

#include "app/formobserver.h"

namespace kolmir {

class Form1;

// A record of when the window put what on the screen, for measuring how long
// a frame takes from the line to the display and how soon the window appears.
// Each line: what happened, the monotonic clock and the wall clock in
// microseconds, then what it concerns:
//   window   once, when the first paint has been handed to the display;
//   paint    when new values have been painted and handed to the display,
//            with the frame counts (accepted, discarded, unchecked) and the
//            last read up to its line feed;
//   stop     when a click on 停止 reaches its handler, and stopped when the
//            handler is done.
// Every line reaches the file at once, so a run ended by a signal leaves it whole.
class PaintLog : public QObject, public FormObserver {
    Q_OBJECT
public:
    PaintLog() = default;
    ~PaintLog() override;

    bool open(const QString& path);
    bool isOpen() const { return m_file != nullptr; }
    // Watches the window from now on, before it is first shown.
    void watch(Form1& window);
    // what: the event's name.
    void write(const char* what, std::string_view detail = {});

    void valuesShown(const ReceiveState& state) override;
    void painted() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void firstPaint();

    std::FILE* m_file = nullptr;
    QPointer<Form1> m_window;
    // The same window as a widget, for the event filter: events still come while
    // the window is being taken down, when it is a Form1 no more.
    QPointer<QWidget> m_windowWidget;
    bool m_firstPainted = false;
    bool m_stopping = false;
    // Values given to the controls and not yet painted.
    bool m_valuesWaiting = false;
    std::string m_shownDetail;
};

} // namespace kolmir
