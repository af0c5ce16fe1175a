#include "widgets/valuelabel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

#include <cmath>

#include "widgets/bytemarks.h"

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
            return own.isEmpty() ? static_cast<ValueLabel*>(widget())->shownText() : own;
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

bool printableAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    }
    return true;
}

} // namespace

ValueLabel::ValueLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_glyphs(font())
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(valueLabelAccessible);
        return true;
    }();
    Q_UNUSED(factoryInstalled);
    // Every pixel is painted by the label: nothing behind it is drawn first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    takeText(text);
    placeContents();
}

void ValueLabel::takeText(const QString& text)
{
    m_text = text;
    m_shown = printableAscii(text) ? text : markedBytes(text);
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

QFont ValueLabel::shownFont() const
{
    if (m_fitPixelSize == 0)
        return font();
    QFont f = font();
    f.setPixelSize(m_fitPixelSize);
    return f;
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
// the style's contents, less a margin of two pixels across. Taken again only
// when the size or the style changes.
void ValueLabel::placeContents()
{
    if (!m_framed) {
        m_contents = m_clip = rect();
    } else {
        const QStyleOptionFrame panel = panelOption();
        m_clip = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
        m_contents = m_clip.adjusted(2, 0, -2, 0);
    }
    fitCaption();
}

// In a panel, a text that needs more than its line makes a line edit scroll:
// the caption fits where a line edit would show all of it.
bool ValueLabel::fits(qreal width) const
{
    const int room = m_contents.width();
    return m_framed ? qRound(width) + 1 <= room : width <= room;
}

void ValueLabel::fitCaption()
{
    fitSize();
    if (m_framed)
        m_lineTop = lineTop();
}

void ValueLabel::fitSize()
{
    m_fitPixelSize = 0;
    m_squeeze = 1;
    const int room = m_contents.width();
    if (m_shown.isEmpty() || room <= 1)
        return;
    const qreal own = m_glyphs.width(m_shown);
    if (fits(own))
        return;
    // Widths grow with the size: none much above the proportional one fits.
    const int ownPixels = QFontInfo(font()).pixelSize();
    const int first = qMin(ownPixels - 1, int(ownPixels * room / own) + 2);
    QFont f = font();
    qreal width = 0;
    int pixels = first;
    for (; pixels >= kSmallestPixelSize; --pixels) {
        f.setPixelSize(pixels);
        width = QFontMetricsF(f).horizontalAdvance(m_shown);
        if (fits(width))
            break;
    }
    if (pixels < kSmallestPixelSize) {
        pixels = kSmallestPixelSize;
        f.setPixelSize(pixels);
        width = QFontMetricsF(f).horizontalAdvance(m_shown);
        m_squeeze = (room - 1) / width;
    }
    m_fitPixelSize = pixels;
    if (m_fitGlyphsPixelSize != pixels) {
        m_fitGlyphs = GlyphLine(f);
        m_fitGlyphsPixelSize = pixels;
    }
}

// Where the baseline stands. A label centres its line on the room it has. A
// line edit centres whole pixels in its contents: its font's height, or the
// text's own where that is taller; and keeps the baseline at its font's
// ascent below them, whatever the fonts its text is laid out in.
qreal ValueLabel::baseline(const QFont& font, qreal ascent, qreal height) const
{
    if (!m_framed)
        return m_contents.top() + (m_contents.height() - height) / 2 + ascent;
    return m_lineTop - (qRound(ascent) - QFontMetrics(font).ascent()) + ascent;
}

int ValueLabel::lineTop()
{
    const QFontMetrics metrics(shownFont());
    const int height = qMax(boundingHeight(metrics), metrics.height());
    return m_clip.y() + (m_clip.height() - height + 1) / 2;
}

// A text's bounding height comes from the characters it holds, wherever they
// stand: in the label's own font it is taken once for each set of them.
int ValueLabel::boundingHeight(const QFontMetrics& metrics)
{
    if (m_fitPixelSize != 0)
        return metrics.boundingRect(m_shown).height();
    CharacterSet set {};
    for (const QChar c : std::as_const(m_shown)) {
        const char16_t u = c.unicode();
        int bit = -1;
        if (u < 0x80)
            bit = u;
        else if (u >= 0x2400 && u <= 0x2421)
            bit = 0x80 + (u - 0x2400);
        else if (u == 0xFFFD)
            bit = 0x80 + 0x22;
        if (bit < 0)
            return metrics.boundingRect(m_shown).height();
        set[std::size_t(bit / 64)] |= quint64(1) << (bit % 64);
    }
    for (const auto& [known, height] : std::as_const(m_heights)) {
        if (known == set)
            return height;
    }
    const int height = metrics.boundingRect(m_shown).height();
    // A damaged stream brings new sets without end: a few are kept.
    if (m_heights.size() >= 64)
        m_heights.clear();
    m_heights.append({set, height});
    return height;
}

QPointF ValueLabel::origin(const QString& shown) const
{
    const GlyphLine& glyphs = m_fitPixelSize == 0 ? m_glyphs : m_fitGlyphs;
    const QRect r = m_contents;
    const qreal x = m_alignment & Qt::AlignLeft ? r.left() : r.right() + 1 - glyphs.width(shown) * m_squeeze;
    return {x, baseline(shownFont(), glyphs.ascent(shown), glyphs.lineHeight())};
}

// Captions of one length that start at the same place line up character by
// character: only the run from the first to the last changed one is drawn
// again, with room for ink reaching past a glyph's advance, and all that
// follows it where the run changed width. Bytes of one mark change nothing.
QRect ValueLabel::changedArea(const QString& before, const QString& after) const
{
    if (before == after)
        return {};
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
    // The panel's edges above and below the run are drawn again with it: a
    // themed panel drawn into a region that starts inside its edges may put
    // its top edge at the region's top.
    return QRect(left, 0, right - left, height()) & QRect(m_clip.left(), 0, m_clip.width(), height());
}

void ValueLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    const QString before = m_shown;
    const bool partly = drawnPlain();
    const int top = m_lineTop;
    takeText(text);
    fitCaption();
    if (partly && drawnPlain() && m_lineTop == top)
        update(changedArea(before, m_shown));
    else
        update();
    if (m_glyphs.width(before) != m_glyphs.width(m_shown))
        updateGeometry();

    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

QSize ValueLabel::sizeHint() const
{
    const qreal width = m_glyphs.width(m_shown);
    return {int(std::ceil(width)), int(std::ceil(m_glyphs.lineHeight()))};
}

void ValueLabel::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    if (!m_framed) {
        painter.fillRect(event->rect(), palette().window());
        painter.setPen(palette().windowText().color());
    } else {
        // The panel's edges blend with what is behind it: drawn on the
        // window's colour, as a text box is, and not on its last paint. The
        // style may shade the panel inside its edges too, where a glyph
        // may reach: a part drawn again is drawn on the panel itself.
        painter.fillRect(event->rect(), palette().window());
        const QStyleOptionFrame panel = panelOption();
        style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
        painter.setClipRect(m_clip, Qt::IntersectClip);
        painter.setPen(palette().text().color());
    }
    const QPointF at = origin(m_shown);
    if (m_fitPixelSize == 0) {
        const QRect area = event->rect();
        m_glyphs.draw(painter, at, m_shown, {qreal(area.left()), qreal(area.right() + 1)});
        return;
    }
    painter.translate(at);
    painter.scale(m_squeeze, 1);
    m_fitGlyphs.draw(painter, QPointF(0, 0), m_shown);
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
        m_fitGlyphsPixelSize = 0;
        m_heights.clear();
        fitCaption();
        updateGeometry();
        update();
    }
    QWidget::changeEvent(event);
}

} // namespace kolmir
