/*
 * Lays a widget over a list's viewport that paints a focus frame when the list has the focus but
 * no current line. Signals and filtered events only ask for a repaint or follow the viewport's
 * geometry; paintEvent then decides through shown().
 */
#include "app/focusmark.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

namespace kolmir {

ListFocusMark::ListFocusMark(QAbstractItemView* view)
    : QWidget(view)
    , m_view(view)
    , m_viewport(view->viewport())
{
    // Over the viewport, not in it: the viewport moves its children when it scrolls.
    setObjectName(QStringLiteral("listFocusMark"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(view->viewport()->geometry());
    raise();
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    const auto follow = [this] { update(); };
    // These connections are to the models the view has now, so it needs its final model before the
    // mark is made.
    connect(view->model(), &QAbstractItemModel::modelReset, this, follow);
    connect(view->model(), &QAbstractItemModel::rowsInserted, this, follow);
    connect(view->model(), &QAbstractItemModel::rowsRemoved, this, follow);
    connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, follow);
}

bool ListFocusMark::shown() const
{
    return m_view->hasFocus() && !m_view->currentIndex().isValid();
}

QRect ListFocusMark::markRect() const
{
    // As high as a line of the list is.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, m_view) + 1;
    // With a font height of 16 and a margin of 3, the mark is 22 pixels high.
    return {0, 0, width(), QFontMetrics(m_view->font()).height() + 2 * margin};
}

bool ListFocusMark::eventFilter(QObject* watched, QEvent* event)
{
    // The filter runs before the view handles its focus event, but update() only queues the
    // painting, so shown() is asked afterwards.
    if (m_viewport && watched == m_viewport && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        setGeometry(m_viewport->geometry());
    else if (watched == m_view && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        update();
    return QWidget::eventFilter(watched, event);
}

void ListFocusMark::paintEvent(QPaintEvent*)
{
    if (!shown())
        return;
    QStyleOptionFocusRect option;
    option.initFrom(m_view);
    // Set after initFrom(), which fills in the view's whole rectangle.
    option.rect = markRect();
    option.backgroundColor = m_view->palette().color(m_viewport ? m_viewport->backgroundRole() : QPalette::Base);
    QPainter painter(this);
    m_view->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, m_view);
}

} // namespace kolmir
