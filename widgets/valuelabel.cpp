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

QPointF ValueLabel::origin(const QString& text) const
{
    return QPointF(width() - m_glyphs.width(text), (height() - m_glyphs.lineHeight()) / 2 + m_glyphs.ascent());
}

void ValueLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    const QString old = m_text;
    m_text = text;

    // Right-aligned captions of one length and width line up character by
    // character: only the run from the first to the last changed one is
    // drawn again, with room for ink reaching past a glyph's advance.
    const QPointF before = origin(old);
    const QPointF after = origin(m_text);
    if (old.size() == m_text.size() && before.x() == after.x()) {
        qsizetype first = 0;
        while (old[first] == m_text[first])
            ++first;
        qsizetype last = m_text.size() - 1;
        while (old[last] == m_text[last])
            --last;
        const int left = int(std::floor(after.x() + m_glyphs.penAt(m_text, first))) - m_glyphs.overhang();
        const int right = int(std::ceil(after.x() + m_glyphs.penAt(m_text, last + 1))) + m_glyphs.overhang();
        update(QRect(left, 0, right - left, height()));
    } else {
        update();
    }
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
    painter.fillRect(event->rect(), palette().window());
    painter.setPen(palette().windowText().color());
    m_glyphs.draw(painter, origin(m_text), m_text);
}

void ValueLabel::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange) {
        m_glyphs = GlyphLine(font());
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace kolmir
