#include "widgets/glyphline.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>

#include <cmath>

namespace kolmir {

GlyphLine::GlyphLine(const QFont& font)
    : m_raw(QRawFont::fromFont(font))
{
    const QFontMetricsF metrics(font);
    m_ascent = metrics.ascent();
    m_lineHeight = metrics.height();

    QString all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = QChar(i);
    const QList<quint32> indexes = m_raw.glyphIndexesForString(all);
    const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(indexes);
    qreal reach = 0;
    for (int i = 0; i < 256 && i < indexes.size(); ++i) {
        // A control character has no glyph of its own; it takes a space's room.
        const bool control = i < 0x20 || (i >= 0x7F && i < 0xA0);
        const int from = control ? int(' ') : i;
        Glyph& g = m_latin[i];
        g.index = indexes[from];
        g.advance = advances.value(from).x();
        g.blank = control || i == ' ' || i == 0xA0;
        if (!g.blank) {
            const QRectF ink = m_raw.boundingRect(g.index);
            reach = qMax(reach, qMax(-ink.left(), ink.right() - g.advance));
        }
    }
    // One pixel more for the edge antialiasing spreads.
    m_overhang = int(std::ceil(reach)) + 1;
    m_run.setRawFont(m_raw);
}

const GlyphLine::Glyph& GlyphLine::otherGlyph(QChar c) const
{
    auto it = m_other.find(c.unicode());
    if (it == m_other.end()) {
        const QList<quint32> one = m_raw.glyphIndexesForString(QString(c));
        Glyph g;
        if (!one.isEmpty()) {
            g.index = one.first();
            g.advance = m_raw.advancesForGlyphIndexes(one).value(0).x();
        }
        it = m_other.insert(c.unicode(), g);
    }
    return *it;
}

qreal GlyphLine::width(QStringView text) const
{
    qreal w = 0;
    for (const QChar c : text)
        w += glyphFor(c).advance;
    return w;
}

qreal GlyphLine::penAt(QStringView text, qsizetype index) const
{
    return width(text.first(qMin(index, text.size())));
}

void GlyphLine::draw(QPainter& painter, QPointF origin, QStringView text, qreal left, qreal right) const
{
    if (text.isEmpty() || !m_raw.isValid())
        return;
    m_indexes.resize(text.size());
    m_positions.resize(text.size());
    qsizetype n = 0;
    qreal x = 0;
    // Glyphs stand left to right: none after the first past `right` reaches it.
    const qreal from = left - origin.x() - m_overhang;
    const qreal to = right - origin.x() + m_overhang;
    for (const QChar c : text) {
        const Glyph& g = glyphFor(c);
        const qreal pen = x;
        x += g.advance;
        if (pen > to)
            break;
        if (g.blank || x < from)
            continue;
        m_indexes[n] = g.index;
        m_positions[n] = QPointF(pen, 0);
        ++n;
    }
    if (n == 0)
        return;
    m_indexes.resize(n);
    m_positions.resize(n);
    m_run.setGlyphIndexes(m_indexes);
    m_run.setPositions(m_positions);
    painter.drawGlyphRun(origin, m_run);
    // Let go of the shared lists, or the next draw would copy them.
    m_run.setGlyphIndexes({});
    m_run.setPositions({});
}

} // namespace kolmir
