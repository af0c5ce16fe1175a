#include "widgets/historyview.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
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
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    document()->setDocumentMargin(3);
    m_glyphs = GlyphLine(font());

    m_note = new QLabel(heldNote(), this);
    m_note->setObjectName(QStringLiteral("heldNote"));
    m_note->setIndent(3);
    m_note->setForegroundRole(QPalette::ToolTipText);
    m_note->setBackgroundRole(QPalette::ToolTipBase);
    m_note->setAutoFillBackground(true);
    m_note->hide();
}

QString HistoryView::heldNote() const
{
    return QStringLiteral("已暂停滚动：按 Esc 或离开此处后继续");
}

void HistoryView::showHistory(const QString& text, qsizetype added)
{
    if (text == m_text)
        return;
    m_text = text;
    m_waitingAdded = qMin(m_waitingAdded + qMax<qsizetype>(added, 0), m_text.size());
    if (!m_held)
        showWaiting();
}

// The document brought up to the newest text. The new text is the added
// lines and the old text cut at the new length: they are put in front and the
// tail cut, touching no line in between.
void HistoryView::showWaiting()
{
    const qsizetype added = m_waitingAdded;
    m_waitingAdded = 0;
    if (m_text == m_shown)
        return;
    const qsizetype kept = m_text.size() - added;
    const bool edit = added > 0 && kept >= 0 && kept <= m_shown.size()
        && QStringView(m_text).sliced(added) == QStringView(m_shown).first(kept);
    m_shown = m_text;
    if (!edit) {
        setPlainText(m_shown);
        return;
    }
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    cursor.insertText(m_shown.first(added));
    // Positions set, not moves: a move to the end lays out the lines it passes.
    cursor.setPosition(int(m_shown.size()));
    cursor.setPosition(document()->characterCount() - 1, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

void HistoryView::updateHold()
{
    const bool held = m_mouseHold || m_focusHold;
    if (held == m_held)
        return;
    m_held = held;
    // The note takes a strip at the foot of the pane, below the lines, so
    // that nothing shown moves or is covered while a person works in it.
    setViewportMargins(0, 0, 0, held ? m_note->sizeHint().height() : 0);
    placeNote();
    m_note->setVisible(held);
    if (!held)
        showWaiting();
    emit heldChanged(held);
}

void HistoryView::placeNote()
{
    const QRect lines = viewport()->geometry();
    m_note->setGeometry(lines.left(), lines.bottom() + 1, lines.width(), m_note->sizeHint().height());
}

void HistoryView::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    placeNote();
}

void HistoryView::focusInEvent(QFocusEvent* event)
{
    m_focusHold = true;
    updateHold();
    QPlainTextEdit::focusInEvent(event);
}

// A context menu takes the focus for a while and gives it back: the view
// holds still through it.
void HistoryView::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    if (event->reason() == Qt::PopupFocusReason)
        return;
    m_focusHold = false;
    m_mouseHold = false;
    updateHold();
}

void HistoryView::mousePressEvent(QMouseEvent* event)
{
    m_mouseHold = true;
    updateHold();
    QPlainTextEdit::mousePressEvent(event);
}

void HistoryView::mouseReleaseEvent(QMouseEvent* event)
{
    QPlainTextEdit::mouseReleaseEvent(event);
    if (event->buttons() == Qt::NoButton) {
        m_mouseHold = false;
        updateHold();
    }
}

// Esc lets go: the selection is cleared and the newest lines shown. Any other
// key a person presses here holds the view again.
void HistoryView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && m_held) {
        QTextCursor cursor = textCursor();
        cursor.clearSelection();
        setTextCursor(cursor);
        m_mouseHold = false;
        m_focusHold = false;
        updateHold();
        event->accept();
        return;
    }
    if (hasFocus()) {
        m_focusHold = true;
        updateHold();
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A selection or a text cursor is drawn by the text view itself.
bool HistoryView::drawsItself() const
{
    return !hasFocus() && !textCursor().hasSelection();
}

// Whether the text view keeps the line on one line: it wraps a line wider
// than the pane less the document's margins. A line near that width is left
// to the text view.
bool HistoryView::fitsOneLine(const QString& line) const
{
    const qreal room = viewport()->width() - 2 * document()->documentMargin();
    return m_glyphs.width(line) + 2 * m_glyphs.overhang() < room;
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
    for (const QTextBlock& block : {first, second})
        if (block.layout()->lineCount() != 1)
            return false;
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
    const qreal bottom = event->rect().bottom() + 1;
    const QPointF offset = contentOffset();
    // A line the text view wraps is drawn by it, and so is all around it.
    QPointF top = offset;
    for (QTextBlock block = firstVisibleBlock(); block.isValid() && top.y() < bottom; block = block.next()) {
        if (!fitsOneLine(block.text())) {
            QPlainTextEdit::paintEvent(event);
            return;
        }
        top.ry() += block.blockNumber() == 0 ? m_firstStep : m_lineStep;
    }
    // The viewport has filled its background; the lines go over it.
    QPainter painter(viewport());
    painter.setPen(palette().text().color());
    top = offset;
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
    if (event->type() == QEvent::FontChange) {
        m_measured = false;
        m_glyphs = GlyphLine(font());
    }
    QPlainTextEdit::changeEvent(event);
}

} // namespace kolmir
