#pragma once

#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace kolmir {

// A message as the status line shows it: its lines, and whether they hold all
// of it.
struct FittedMessage {
    QStringList lines;
    bool whole = true;
};

// Lays `message` out in at most `maxLines` lines of `width` pixels in `font`.
// What matters least gives way first: the middle of each of the `elidable`
// parts (device paths) that the message holds, no more than it must. A message
// that does not fit even so ends its last line with "…". Nothing is ever cut
// without a "…" where it was cut.
FittedMessage fitMessage(const QString& message, const QStringList& elidable, const QFont& font, int width,
                         int maxLines);

// The line below the client area: the newest message on the left, on up to
// kLines lines, and while reading the frame counts on the right. A message
// that does not fit whole is shown whole on demand: in its tooltip, and, when
// the line is clicked, in a pop-up where it can be selected and copied.
class StatusLine : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kLines = 2;

    explicit StatusLine(QWidget* parent = nullptr);

    // The height the line needs for kLines lines of its font.
    int lineHeight() const;

    // `elidable`: the parts of the message that may lose their middle.
    void setMessage(const QString& message, const QStringList& elidable = {});
    QString message() const { return m_message; }
    // The message as drawn, its lines joined by line feeds.
    QString shownMessage() const;
    bool messageWhole() const { return m_fitted.whole; }

    void setCounts(const QString& counts);
    QString counts() const;

    // The whole message in a pop-up just above the line, selectable.
    void showWholeMessage();
    QWidget* wholeMessagePopup() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fit();

    QString m_message;
    QStringList m_elidable;
    FittedMessage m_fitted;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_countsLabel = nullptr;
    QLabel* m_popup = nullptr;
};

} // namespace kolmir
