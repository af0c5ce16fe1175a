#include "historyview.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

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
    cursor.setPosition(int(m_text.size()));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    cursor.endEditBlock();
}

} // namespace kolmir
