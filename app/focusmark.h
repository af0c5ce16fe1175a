#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractItemView;

namespace kolmir {

// A list shows its focus on its current line. With no current line (an empty
// list) it would show nothing; this draws the style's own focus frame where
// the first line stands instead, while the list has the focus.
class ListFocusMark : public QWidget
{
    Q_OBJECT
public:
    explicit ListFocusMark(QAbstractItemView* view);

    // Whether the mark is drawn now.
    bool shown() const;
    // Where it is drawn, over the list's viewport.
    QRect markRect() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QAbstractItemView* m_view;
    // Held apart from the view: while the view is taken down its viewport
    // still sends events, and the view can no longer be asked for it.
    QPointer<QWidget> m_viewport;
};

} // namespace kolmir
