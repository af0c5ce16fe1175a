#include "widgets/valuelabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

namespace kolmir {

namespace {

class ValueLabelAccessible : public QAccessibleWidget {
public:
    explicit ValueLabelAccessible(ValueLabel* label)
        : QAccessibleWidget(label, QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name || t == QAccessible::Value) {
            const QString own = QAccessibleWidget::text(t);
            return own.isEmpty() ? static_cast<ValueLabel*>(widget())->text() : own;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* valueLabelAccessible(const QString& className, QObject* object)
{
    if (className == QLatin1String(ValueLabel::staticMetaObject.className()) && object && object->isWidgetType())
        return new ValueLabelAccessible(static_cast<ValueLabel*>(object));
    return nullptr;
}

} // namespace

ValueLabel::ValueLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
    , m_glyphs(font())
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(valueLabelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Every pixel is painted by the label: nothing behind it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ValueLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

void ValueLabel::setFramed(bool framed)
{
    m_framed = framed;
    placeContents();
    update();
}

QStyleOptionFrame ValueLabel::panelOption() const
{
    QStyleOptionFrame panel;
    panel.initFrom(this);
    panel.lineWidth = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &panel, this);
    panel.midLineWidth = 0;
    panel.state |= QStyle::State_Sunken | QStyle::State_ReadOnly;
    return panel;
}

// Inside a panel the text keeps the room a line edit keeps inside its own:
// the style's contents, less a margin of two pixels across and one down.
// Taken again only when the size or the style changes.
void ValueLabel::placeContents()
{
    if (!m_framed) {
        m_contents = rect();
        return;
    }
    const QStyleOptionFrame panel = panelOption();
    m_contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).adjusted(2, 1, -2, -1);
}

QPointF ValueLabel::origin(const QString& text) const
{
    const QRect r = m_contents;
    const qreal x = m_alignment & Qt::AlignLeft ? r.left() : r.right() + 1 - m_glyphs.width(text);
    return QPointF(x, r.top() + (r.height() - m_glyphs.lineHeight()) / 2 + m_glyphs.ascent());
}

// Captions of one length that start at the same place line up character by
// character: only the run from the first to the last changed one is drawn
// again, with room for ink reaching past a glyph's advance, and all that
// follows it where the run changed width.
QRect ValueLabel::changedArea(const QString& before, const QString& after) const
{
    const QPointF from = origin(after);
    if (before.size() != after.size() || origin(before).x() != from.x())
        return rect();
    qsizetype first = 0;
    while (before[first] == after[first])
        ++first;
    qsizetype last = after.size() - 1;
    while (before[last] == after[last])
        --last;
    const qreal end = m_glyphs.penAt(after, last + 1);
    const int left = int(std::floor(from.x() + m_glyphs.penAt(after, first))) - m_glyphs.overhang();
    const int right = end == m_glyphs.penAt(before, last + 1)
        ? int(std::ceil(from.x() + end)) + m_glyphs.overhang()
        : width();
    return QRect(left, 0, right - left, height()) & m_contents;
}

void ValueLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    const QString old = m_text;
    m_text = text;
    update(changedArea(old, m_text));
    if (m_glyphs.width(old) != m_glyphs.width(m_text))
        updateGeometry();

    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QSize ValueLabel::sizeHint() const
{
    return QSize(int(std::ceil(m_glyphs.width(m_text))), int(std::ceil(m_glyphs.lineHeight())));
}

void ValueLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    const QRect& inside = m_contents;
    if (!m_framed) {
        painter.fillRect(event->rect(), palette().window());
        painter.setPen(palette().windowText().color());
    } else {
        if (!inside.contains(event->rect())) {
            // The panel's edges blend with what is behind it: drawn on the
            // window's colour, as a text box is, and not on its last paint.
            painter.fillRect(rect(), palette().window());
            const QStyleOptionFrame panel = panelOption();
            style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        } else {
            painter.fillRect(event->rect(), palette().base());
        }
        painter.setClipRect(inside, Qt::IntersectClip);
        painter.setPen(palette().text().color());
    }
    const QRect area = event->rect();
    m_glyphs.draw(painter, origin(m_text), m_text, area.left(), area.right() + 1);
}

void ValueLabel::resizeEvent(QResizeEvent* event)
{
    placeContents();
    QWidget::resizeEvent(event);
}

void ValueLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::StyleChange)
        placeContents();
    if (event->type() == QEvent::FontChange) {
        m_glyphs = GlyphLine(font());
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace kolmir
