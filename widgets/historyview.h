#pragma once

#include <QPlainTextEdit>
#include <QString>

#include "widgets/glyphline.h"

namespace kolmir {

// The history of readings, newest line first: a read-only text view whose
// lines can be selected with the mouse or the keyboard, copied and read by
// assistive tools. A new reading is put in front of what it shows and the
// tail cut, touching no line in between, so a selection stays on the
// characters it covers.
//
// While nothing is selected and no text cursor shows, the view draws its
// lines itself from prepared glyphs, where the text view would lay out every
// new line again; what it draws is what the text view draws.
class HistoryView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);

    // Shows `text` (lines separated by "\n"), of which the first `added`
    // characters are new in front of the text shown before.
    void showHistory(const QString& text, qsizetype added);
    // The text shown, as showHistory was given it.
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    bool drawsItself() const;
    bool measureLines();

    QString m_text;
    GlyphLine m_glyphs;
    // Where the text view puts a line: from its block's top, the pen of its
    // first character on the baseline, and how far below the next block
    // starts; the first block apart.
    QPointF m_firstPen, m_pen;
    qreal m_firstStep = 0, m_lineStep = 0;
    bool m_measured = false;
};

} // namespace kolmir
