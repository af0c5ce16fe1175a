#include "app/captionfit.h"

#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QtMath>

namespace kolmir {

namespace {

constexpr double kStepPt = 0.25;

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

void fitCaption(QWidget* control)
{
    CaptionArea shown;
    if (!captionArea(control, shown) || shown.caption.isEmpty())
        return;
    QFont font = control->font();
    const double pt = fittingPointSize(shown.caption, font, shown.area.size(), shown.alignment, control);
    if (pt != font.pointSizeF()) {
        font.setPointSizeF(pt);
        control->setFont(font);
    }
}

} // namespace kolmir
