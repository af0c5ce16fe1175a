#include "app/captionfit.h"

#include <QFontMetricsF>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtMath>

namespace kolmir {

namespace {

constexpr double kStepPt = 0.25;

// The application's style, but for a push button's caption, which may use the
// button's whole height inside its frame: a style's own inner margins leave a
// button of the window's smallest height (255 twips) too little room for
// Chinese at the sizes the layout gives (under the Windows style 9 pixels of 17).
class CaptionRoomStyle final : public QProxyStyle
{
public:
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const override
    {
        QRect rect = QProxyStyle::subElementRect(element, option, widget);
        if (element == SE_PushButtonContents && option != nullptr) {
            const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
            const QRect inside = option->rect.adjusted(frame, frame, -frame, -frame);
            rect.setTop(inside.top());
            rect.setBottom(inside.bottom());
        }
        return rect;
    }

    // A button drawn as the toolkit's common style draws one (frame, caption,
    // focus frame), but for the caption's area, which that takes from the style
    // itself rather than from here.
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override
    {
        const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option);
        if (element != CE_PushButton || button == nullptr) {
            QProxyStyle::drawControl(element, option, painter, widget);
            return;
        }
        proxy()->drawControl(CE_PushButtonBevel, button, painter, widget);
        QStyleOptionButton label = *button;
        label.rect = proxy()->subElementRect(SE_PushButtonContents, button, widget);
        proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
        if (button->state & State_HasFocus) {
            QStyleOptionFocusRect focus;
            focus.QStyleOption::operator=(*button);
            focus.rect = proxy()->subElementRect(SE_PushButtonFocusRect, button, widget);
            proxy()->drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
        }
    }
};

QStyle* captionRoomStyle()
{
    // One for the program's run, made for the application's style and gone with the application.
    static QPointer<QStyle> style;
    if (style.isNull()) {
        style = new CaptionRoomStyle;
        style->setParent(QCoreApplication::instance());
    }
    return style;
}

// What a control draws its caption in, as its own paint event asks its style.
struct CaptionArea {
    QString caption;
    QRect area;
    Qt::Alignment alignment;
};

bool captionArea(QWidget* control, CaptionArea& out)
{
    QStyle* style = control->style();
    if (auto* button = qobject_cast<QPushButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        option.features = QStyleOptionButton::None;
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        out = {button->text(), style->subElementRect(QStyle::SE_PushButtonContents, &option, button),
               Qt::AlignCenter};
        return true;
    }
    if (auto* radio = qobject_cast<QRadioButton*>(control)) {
        QStyleOptionButton option;
        option.initFrom(radio);
        option.text = radio->text();
        out = {radio->text(), style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio),
               Qt::AlignLeft | Qt::AlignVCenter};
        return true;
    }
    if (auto* label = qobject_cast<QLabel*>(control)) {
        const int margin = label->margin();
        out = {label->text(), label->contentsRect().adjusted(margin, margin, -margin, -margin),
               label->alignment()};
        return true;
    }
    return false;
}

} // namespace

bool captionFits(const QString& caption, const QFont& font, const QSize& area, Qt::Alignment alignment,
                 QPaintDevice* device)
{
    // Drawn as the control draws it, on the device's pixels but not cut off,
    // with room around the area for what would be cut.
    const QSize inner = area;
    const QFont shown = device != nullptr ? QFont(font, device) : font;
    const QFontMetricsF metrics(font, device);
    const QPoint margin(qCeil(metrics.horizontalAdvance(caption)) + 2, qCeil(metrics.height()) + 2);
    const qreal ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
    const QSize outer(inner.width() + 2 * margin.x(), inner.height() + 2 * margin.y());
    QImage image(outer * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    if (device != nullptr) {
        image.setDotsPerMeterX(qRound(device->logicalDpiX() / 0.0254));
        image.setDotsPerMeterY(qRound(device->logicalDpiY() / 0.0254));
    }
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setFont(shown);
        painter.setPen(Qt::black);
        painter.drawText(QRect(margin, inner), int(alignment) | Qt::TextDontClip, caption);
    }
    // Any ink outside the area is ink the control cuts off.
    const QRect kept(margin * ratio, inner * ratio);
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const bool insideRow = y >= kept.top() && y <= kept.bottom();
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) == 0)
                continue;
            if (!insideRow || x < kept.left() || x > kept.right())
                return false;
        }
    }
    return true;
}

double fittingPointSize(const QString& caption, const QFont& font, const QSize& area, Qt::Alignment alignment,
                        QPaintDevice* device)
{
    const double own = font.pointSizeF();
    if (own <= 0)
        return own;
    QFont trial = font;
    for (double pt = own; pt >= kSmallestCaptionPt; pt -= kStepPt) {
        trial.setPointSizeF(pt);
        if (captionFits(caption, trial, area, alignment, device))
            return pt;
    }
    return own;
}

bool captionFitsControl(QWidget* control, const QFont& font)
{
    CaptionArea shown;
    if (!captionArea(control, shown) || shown.caption.isEmpty())
        return true;
    return captionFits(shown.caption, font, shown.area.size(), shown.alignment, control);
}

namespace {

// Fits a control's caption again whenever what it depends on may have changed:
// the style's metrics are final only once the window exists, and the style
// or the screen may change. Each fit starts from the size the control was given.
class CaptionFitter final : public QObject
{
public:
    explicit CaptionFitter(QWidget* control)
        : QObject(control)
        , m_control(control)
        , m_pointSize(control->font().pointSizeF())
    {
        control->installEventFilter(this);
        fit();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == m_control) {
            switch (event->type()) {
            case QEvent::Show:
            case QEvent::StyleChange:
            case QEvent::ScreenChangeInternal:
                fit();
                break;
            default:
                break;
            }
        }
        return QObject::eventFilter(watched, event);
    }

    void fit()
    {
        CaptionArea shown;
        if (m_pointSize <= 0 || !captionArea(m_control, shown) || shown.caption.isEmpty())
            return;
        QFont font = m_control->font();
        font.setPointSizeF(m_pointSize);
        const double pt = fittingPointSize(shown.caption, font, shown.area.size(), shown.alignment, m_control);
        if (pt != m_control->font().pointSizeF()) {
            font.setPointSizeF(pt);
            m_control->setFont(font);
        }
    }

private:
    QWidget* m_control;
    double m_pointSize;
};

} // namespace

void fitCaption(QWidget* control)
{
    if (auto* button = qobject_cast<QPushButton*>(control); button != nullptr && button->style() != captionRoomStyle())
        button->setStyle(captionRoomStyle());
    for (QObject* child : control->children()) {
        if (auto* fitter = dynamic_cast<CaptionFitter*>(child)) {
            fitter->fit();
            return;
        }
    }
    new CaptionFitter(control);
}

} // namespace kolmir
