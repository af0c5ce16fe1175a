/*
 * Draws one caption in a widget, either through Qt's paint events or straight into an image made
 * of ready glyph cells. setText() works out which part changed and hands it to the frame painter,
 * if there is one, or else to Qt. Both drawing routes, paintArea() and blitArea(), take their
 * start from origin(), so a caption lands on the same spot whichever of them runs. The first label
 * also registers an accessibility factory for the class.
 */
#include "valuelabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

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
        // A name or value set on the widget itself wins; the caption stands in when there is none.
        if (t == QAccessible::Name || t == QAccessible::Value) {
            const QString own = QAccessibleWidget::text(t);
            return own.isEmpty() ? static_cast<ValueLabel*>(widget())->text() : own;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* valueLabelAccessible(const QString& className, QObject* object)
{
    // Qt asks with the object's class name and then those of its base classes, so a match makes
    // the cast valid.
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
    // Qt then leaves the old pixels in place, so paintArea() must fill the background before it
    // draws glyphs.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QPointF ValueLabel::origin(const QString& text) const
{
    // A 60 wide caption in a 100 wide label starts at x = 40. One wider than the label starts at a
    // negative x and loses its front, not its end.
    return QPointF(width() - m_glyphs.width(text), (height() - m_glyphs.lineHeight()) / 2 + m_glyphs.ascent());
}

void ValueLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    const QString old = m_text;
    m_text = text;
    const QPointF before = origin(old);
    const QPointF after = origin(m_text);
    // Right-aligned captions of one length line up, so only changed characters
    // are drawn again; otherwise all of it is.
    const QRegion changed = old.size() == m_text.size() && GlyphText::pixel(before.x()) == GlyphText::pixel(after.x())
        ? m_glyphs.changed(after, m_glyphs.lineHeight(), old, m_text)
        : QRegion(rect());
    if (m_frame != nullptr)
        m_frame->update(this, changed);
    else
        update(changed);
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
    paintArea(painter, event->region());
}

void ValueLabel::paintArea(QPainter& painter, const QRegion& region)
{
    painter.fillRect(region.boundingRect(), palette().window());
    painter.setPen(palette().windowText().color());
    m_glyphs.draw(painter, origin(m_text), m_text, &region);
}

bool ValueLabel::blitArea(QImage& image, QPoint offset, const QRect& rect)
{
    const QPalette& pal = palette();
    // Refuses before it touches the image: a patterned background or an unsuitable format cannot
    // be blitted.
    if (pal.window().style() != Qt::SolidPattern
        || !m_glyphs.useCells(image.format(), pal.windowText().color(), pal.window().color()))
        return false;
    m_placed.clear();
    m_glyphs.placeCells(origin(m_text), m_text, rect, m_placed);
    return GlyphText::blitCells(image, offset, rect, m_glyphs.backgroundPixel(), m_placed);
}

void ValueLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        // The glyphs belong to one font, so they are replaced before the size hint is asked for
        // again.
        m_glyphs = GlyphText(font());
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace kolmir
