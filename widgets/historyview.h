#pragma once

#include <QPlainTextEdit>
#include <QString>

#include "widgets/glyphline.h"

class QLabel;

namespace kolmir {

// The history of readings, newest line first: a read-only text view whose
// lines can be selected with the mouse or the keyboard, copied and read by
// assistive tools. A new reading is put in front of what it shows and the
// tail cut, touching no line in between, so a selection stays on the
// characters it covers. A line wider than the pane is wrapped, never cut.
//
// While a person works in it (a mouse button down there, or the keyboard
// focus in it, so that a caret placed or a selection made stays where it is)
// the view holds still and says so in a note at its foot; the newest text
// waits and is shown as soon as focus leaves or Esc is pressed.
//
// While nothing is selected and no text cursor shows, the view draws its
// lines itself from prepared glyphs, where the text view would lay out every
// new line again; what it draws is what the text view draws.
class HistoryView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);

    // Takes `text` (lines separated by "\n"), of which the first `added`
    // characters are new in front of the text given before; shown at once
    // unless the view holds still.
    void showHistory(const QString& text, qsizetype added);
    // The newest text given, shown or waiting.
    QString text() const { return m_text; }

    bool isHeld() const { return m_held; }
    // The note shown while the view holds still.
    QString heldNote() const;

signals:
    void heldChanged(bool held);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void updateHold();
    void placeNote();
    void showWaiting();
    bool drawsItself() const;
    bool fitsOneLine(const QString& line) const;
    bool measureLines();

    // What was given last, and what the document holds; the characters given
    // as new since the document was last brought up to date.
    QString m_text;
    QString m_shown;
    qsizetype m_waitingAdded = 0;
    bool m_mouseHold = false;
    bool m_focusHold = false;
    bool m_held = false;
    QLabel* m_note = nullptr;

    GlyphLine m_glyphs;
    // Where the text view puts a line: from its block's top, the pen of its
    // first character on the baseline, and how far below the next block
    // starts; the first block apart.
    QPointF m_firstPen, m_pen;
    qreal m_firstStep = 0, m_lineStep = 0;
    bool m_measured = false;
};

} // namespace kolmir
