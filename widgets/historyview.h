#pragma once

#include <QPlainTextEdit>
#include <QString>

namespace kolmir {

// The history of readings, newest line first: a read-only text view whose
// lines can be selected with the mouse or the keyboard, copied and read by
// assistive tools. A new reading is put in front of what it shows and the
// tail cut, so only the lines that changed are laid out again and a
// selection stays on the characters it covers.
class HistoryView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit HistoryView(QWidget* parent = nullptr);

    // Shows `text` (lines separated by "\n"), of which the first `added`
    // characters are new in front of the text shown before.
    void showHistory(const QString& text, qsizetype added);
    // The text shown, as showHistory was given it.
    QString text() const { return m_text; }

private:
    QString m_text;
};

} // namespace kolmir
