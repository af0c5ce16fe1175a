#pragma once

// What a control must show, drawn by stock Qt widgets, and the screen it is
// compared with.
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTest>
#include <QWidget>

namespace kolmir::test {

// What the window's screen shows of a widget: on the offscreen platform the
// backing store as the paints left it, on X the server's pixels.
inline QImage shownOnScreen(QWidget* w)
{
    QWidget* window = w->window();
    const QImage all = window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32);
    const qreal dpr = all.devicePixelRatio();
    const QRect r(w->mapTo(window, QPoint(0, 0)), w->size());
    return all.copy(QRect((r.topLeft().toPointF() * dpr).toPoint(), (r.size().toSizeF() * dpr).toSize()));
}

// The text as a stock label of the same font, size, colours and alignment
// draws it, laid out by the painter from the text itself.
inline QImage labelRendering(const QWidget* like, const QString& text, Qt::Alignment alignment)
{
    QLabel label(text);
    label.setFont(like->font());
    label.setPalette(like->palette());
    label.setAutoFillBackground(true);
    label.setAlignment(alignment);
    label.setMargin(0);
    label.setIndent(0);
    label.resize(like->size());
    return label.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Whether the two images are the same once one is moved by at most `slack`
// pixels each way. A label rounds its baseline to a whole pixel where the
// painter may round the centred line the other way; a glyph more, less or
// another differs at every shift.
inline bool sameUpToShift(const QImage& a, const QImage& b, int slack = 1)
{
    if (a.size() != b.size())
        return false;
    const QRect inner = a.rect().adjusted(slack, slack, -slack, -slack);
    for (int dy = -slack; dy <= slack; ++dy) {
        for (int dx = -slack; dx <= slack; ++dx) {
            if (a.copy(inner) == b.copy(inner.translated(dx, dy)))
                return true;
        }
    }
    return false;
}

} // namespace kolmir::test
