#include "app/statusline.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QTextLayout>

#include <algorithm>

namespace kolmir {

namespace {

// A device path keeps at least this many average characters, its start and its end.
constexpr int kPathKeeps = 12;

QStringList wrapLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    QTextOption option;
    // Chinese breaks between any two characters; a path breaks anywhere.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append(text.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

} // namespace

FittedMessage fitMessage(const QString& message, const QStringList& elidable, const QFont& font, int width,
                         int maxLines)
{
    const auto fits = [&](const QString& text) { return wrapLines(text, font, width).size() <= maxLines; };
    if (width <= 0 || fits(message))
        return {wrapLines(message, font, qMax(width, 1)), true};

    const QFontMetrics fm(font);
    QStringList paths;
    for (const QString& path : elidable)
        if (!path.isEmpty() && message.contains(path) && !paths.contains(path))
            paths.append(path);
    // The longest first, so that a shorter path inside it is not elided apart.
    std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return a.size() > b.size(); });

    QString shortest = message;
    if (!paths.isEmpty()) {
        const auto elided = [&](int pathWidth) {
            QString text = message;
            for (const QString& path : paths)
                text.replace(path, fm.elidedText(path, Qt::ElideMiddle, pathWidth));
            return text;
        };
        int widest = 0;
        for (const QString& path : paths)
            widest = qMax(widest, fm.horizontalAdvance(path));
        int lo = qMin(widest, fm.averageCharWidth() * kPathKeeps);
        shortest = elided(lo);
        if (fits(shortest)) {
            // The widest paths that still let the message fit.
            int hi = widest;
            while (lo < hi) {
                const int mid = lo + (hi - lo + 1) / 2;
                if (fits(elided(mid)))
                    lo = mid;
                else
                    hi = mid - 1;
            }
            return {wrapLines(elided(lo), font, width), false};
        }
    }

    // Even so too long: the lines before the last as they are, the rest of the
    // text cut at the end of the last.
    const QStringList lines = wrapLines(shortest, font, width);
    QStringList shown = lines.mid(0, maxLines - 1);
    qsizetype start = 0;
    for (const QString& line : std::as_const(shown))
        start += line.size();
    shown.append(fm.elidedText(shortest.mid(start), Qt::ElideRight, width));
    return {shown, false};
}

StatusLine::StatusLine(QWidget* parent)
    : QWidget(parent)
{
    m_messageLabel = new QLabel(this);
    m_messageLabel->setObjectName(QStringLiteral("statusMessage"));
    m_messageLabel->setTextFormat(Qt::PlainText);
    m_messageLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The label never asks for the message's width: the line gives it what is
    // left beside the counts, and the message is fitted to that.
    m_messageLabel->setMinimumWidth(0);
    m_messageLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_messageLabel->installEventFilter(this);
    m_countsLabel = new QLabel(this);
    m_countsLabel->setObjectName(QStringLiteral("statusCounts"));
    m_countsLabel->setTextFormat(Qt::PlainText);
    m_countsLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_countsLabel->hide();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(12);
    layout->addWidget(m_messageLabel, 1);
    layout->addWidget(m_countsLabel, 0);
    setAutoFillBackground(true);
}

int StatusLine::lineHeight() const
{
    return m_messageLabel->fontMetrics().lineSpacing() * kLines + 8;
}

void StatusLine::setMessage(const QString& message, const QStringList& elidable)
{
    m_message = message;
    m_elidable = elidable;
    fit();
}

QString StatusLine::shownMessage() const
{
    return m_messageLabel->text();
}

void StatusLine::setCounts(const QString& counts)
{
    m_countsLabel->setText(counts);
    // Without counts the message has the whole line.
    m_countsLabel->setVisible(!counts.isEmpty());
}

QString StatusLine::counts() const
{
    return m_countsLabel->text();
}

void StatusLine::fit()
{
    m_fitted = fitMessage(m_message, m_elidable, m_messageLabel->font(), m_messageLabel->contentsRect().width(),
                          kLines);
    m_messageLabel->setText(m_fitted.lines.join(u'\n'));
    // An assistive tool reads the message whole, as the tooltip shows it.
    m_messageLabel->setAccessibleName(m_message);
    m_messageLabel->setToolTip(m_message.isEmpty() ? QString()
                                                   : QStringLiteral("<p>%1</p>").arg(m_message.toHtmlEscaped()));
    if (m_fitted.whole)
        m_messageLabel->unsetCursor();
    else
        m_messageLabel->setCursor(Qt::PointingHandCursor);
    if (m_popup != nullptr && m_popup->isVisible())
        m_popup->setText(m_message);
}

void StatusLine::showWholeMessage()
{
    if (m_popup == nullptr) {
        m_popup = new QLabel(this, Qt::Popup);
        m_popup->setObjectName(QStringLiteral("statusWhole"));
        m_popup->setTextFormat(Qt::PlainText);
        m_popup->setWordWrap(true);
        m_popup->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        m_popup->setFrameShape(QFrame::Box);
        m_popup->setMargin(4);
        m_popup->setAutoFillBackground(true);
        m_popup->installEventFilter(this);
    }
    m_popup->setText(m_message);
    // A window of its own takes no font from its parent: it reads as the line does.
    m_popup->setFont(m_messageLabel->font());
    const int width = window()->width();
    const int height = m_popup->heightForWidth(width);
    // Over the foot of the window, its lower edge on the status line's.
    const QPoint bottomLeft = mapToGlobal(QPoint(0, this->height()));
    QRect place(QPoint(window()->mapToGlobal(QPoint(0, 0)).x(), bottomLeft.y() - height), QSize(width, height));
    if (const QScreen* s = screen())
        place.moveTop(qMax(place.top(), s->availableGeometry().top()));
    m_popup->setGeometry(place);
    m_popup->show();
    m_popup->setFocus(Qt::PopupFocusReason);
}

QWidget* StatusLine::wholeMessagePopup() const
{
    return m_popup;
}

bool StatusLine::eventFilter(QObject* watched, QEvent* event)
{
    // The selectable text takes the keys; Escape still closes the pop-up.
    if (watched == m_popup && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        m_popup->hide();
        return true;
    }
    if (watched == m_messageLabel) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)
            fit();
        else if (event->type() == QEvent::MouseButtonRelease && !m_fitted.whole
                 && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            showWholeMessage();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace kolmir
