#include "widgets/historyview.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace kolmir {

HistoryView::HistoryView(QWidget* parent)
    : QPlainTextEdit(parent)
{
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    document()->setDocumentMargin(3);
    m_glyphs = GlyphLine(font());
}

void HistoryView::showHistory(const QString& text, qsizetype added)
{
    if (text == m_text)
        return;
    // The new text is the added lines and the old text cut at the new length:
    // put them in front and cut the tail, touching no line in between.
    const qsizetype kept = text.size() - added;
    const bool edit = added > 0 && kept >= 0 && kept <= m_text.size()
        && QStringView(text).sliced(added) == QStringView(m_text).first(kept);
    m_text = text;
    if (!edit) {
        setPlainText(m_text);
        return;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.insertText(m_text.first(added));
    // Positions set, not moves: a move to the end lays out the lines it passes.
    cursor.setPosition(int(m_text.size()));
    cursor.setPosition(document()->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

// A selection or a text cursor is drawn by the text view itself.
bool HistoryView::drawsItself() const
{
    return !hasFocus() && !textCursor().hasSelection();
}

// Where the text view puts each line, from three lines it lays out: every
// block of the history is one line of one font, laid out as the second; the
// first block stands lower by the document's margin, which the text view
// counts in the block's first line, and the last is taller by it.
bool HistoryView::measureLines()
{
    const QTextBlock first = document()->firstBlock();
    const QTextBlock second = first.next();
    const QTextBlock third = second.next();
    if (!third.isValid())
        return false;
    // Taking a block's geometry lays it out.
    const qreal firstTop = blockBoundingGeometry(first).top();
    const qreal secondTop = blockBoundingGeometry(second).top();
    const qreal thirdTop = blockBoundingGeometry(third).top();
    auto pen = [](const QTextBlock& block) {
        const QTextLine line = block.layout()->lineAt(0);
        return line.isValid() ? line.position() + QPointF(0, line.ascent()) : QPointF();
    };
    m_firstPen = pen(first);
    m_firstStep = secondTop - firstTop;
    m_pen = pen(second);
    m_lineStep = thirdTop - secondTop;
    m_glyphs = GlyphLine(font());
    m_measured = m_lineStep > 0;
    return m_measured;
}

void HistoryView::paintEvent(QPaintEvent* event)
{
    if (!drawsItself() || (!m_measured && !measureLines())) {
        QPlainTextEdit::paintEvent(event);
        return;
    }
    // The viewport has filled its background; the lines go over it.
    QPainter painter(viewport());
    painter.setPen(palette().text().color());
    const qreal bottom = event->rect().bottom() + 1;
    QPointF top = contentOffset();
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && top.y() < bottom; block = block.next()) {
        const bool first = block.blockNumber() == 0;
        const qreal step = first ? m_firstStep : m_lineStep;
        if (top.y() + step > event->rect().top())
            m_glyphs.draw(painter, top + (first ? m_firstPen : m_pen), block.text());
        top.ry() += step;
    }
}

void HistoryView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange)
        m_measured = false;
    QPlainTextEdit::changeEvent(event);
}

} // namespace kolmir
