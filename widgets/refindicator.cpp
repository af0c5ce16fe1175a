/*
 * Paints a coloured circle and keeps assistive tools told of its state. The first widget built
 * installs a factory through which Qt obtains the accessible interface; that interface holds no
 * state and asks the widget each time. A new fill colour schedules a repaint, and a notice goes
 * out only when the lit state flips.
 */
#include "widgets/refindicator.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPainter>

namespace kolmir {

namespace {

class RefIndicatorAccessible : public QAccessibleWidget {
public:
    explicit RefIndicatorAccessible(RefIndicator* lamp)
        : QAccessibleWidget(lamp, QAccessible::StaticText)
    {
    }

    // Named by its accessible name; its state is both its value and, where
    // none is given, its description, which every tool reads with the name.
    QString text(QAccessible::Text t) const override
    {
        const auto* lamp = static_cast<const RefIndicator*>(widget());
        if (t == QAccessible::Value)
            return lamp->stateText();
        if (t == QAccessible::Description) {
            const QString own = QAccessibleWidget::text(t);
            return own.isEmpty() ? lamp->stateText() : own;
        }
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* refIndicatorAccessible(const QString& className, QObject* object)
{
    // The name match is what makes the downcast valid; null leaves other objects to other
    // factories.
    if (className == QLatin1String(RefIndicator::staticMetaObject.className()) && object && object->isWidgetType())
        return new RefIndicatorAccessible(static_cast<RefIndicator*>(object));
    return nullptr;
}

} // namespace

RefIndicator::RefIndicator(QWidget* parent)
    : QWidget(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(refIndicatorAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QString RefIndicator::stateText() const
{
    return isLit() ? QStringLiteral("亮") : QStringLiteral("不亮");
}

void RefIndicator::setFillColor(const QColor& colour)
{
    if (colour == m_fill)
        return;
    // Taken before the fill changes, since isLit() reads it: red to green repaints but announces
    // nothing.
    const bool wasLit = isLit();
    m_fill = colour;
    update();
    if (isLit() != wasLit) {
        QAccessibleEvent event(this, QAccessible::DescriptionChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void RefIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_fill);
    // Keep the outline inside the widget: the circle fits the shorter side.
    const int side = qMin(width(), height()) - 1;
    // In a 20 by 16 widget the side is 15: the path runs from 0.5 to 15.5, and the one-pixel pen
    // covers 0 to 16.
    painter.drawEllipse(QRectF(0.5, 0.5, side, side));
}

} // namespace kolmir
