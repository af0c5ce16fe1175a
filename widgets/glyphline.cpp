#include "widgets/glyphline.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QString>
#include <QTextLayout>

#include <cmath>

namespace kolmir {

GlyphLine::GlyphLine(const QFont& font)
    : m_font(font)
    , m_fonts{QRawFont::fromFont(font)}
{
    const QFontMetricsF metrics(font);
    m_ascent = metrics.ascent();
    m_lineHeight = metrics.height();

    const QRawFont& raw = m_fonts.first();
    QString all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = QChar(i);
    const QList<quint32> indexes = raw.glyphIndexesForString(all);
    const QList<QPointF> advances = raw.advancesForGlyphIndexes(indexes);
    for (int i = 0; i < 256 && i < indexes.size(); ++i) {
        // A control character has no glyph of its own; it takes a space's room.
        const bool control = i < 0x20 || (i >= 0x7F && i < 0xA0);
        const int from = control ? int(' ') : i;
        Glyph& g = m_latin[i];
        g.index = indexes[from];
        g.advance = advances.value(from).x();
        g.blank = control || i == ' ' || i == 0xA0;
        if (!g.blank)
            reachOf(raw, g);
    }
    m_indexes.resize(1);
    m_positions.resize(1);
}

// One pixel more than the ink reaches for the edge antialiasing spreads.
void GlyphLine::reachOf(const QRawFont& raw, const Glyph& g) const
{
    const QRectF ink = raw.boundingRect(g.index);
    m_reach = qMax(m_reach, qMax(-ink.left(), ink.right() - g.advance));
    m_overhang = int(std::ceil(m_reach)) + 1;
}

// The glyph the painter would draw for the character alone: laid out once,
// in whichever font has it.
const GlyphLine::Glyph& GlyphLine::otherGlyph(QChar c) const
{
    auto it = m_other.find(c.unicode());
    if (it != m_other.end())
        return *it;
    Glyph g;
    QTextLayout layout(QString(c), m_font);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() == 1 && runs.first().glyphIndexes().size() == 1) {
        const QRawFont raw = runs.first().rawFont();
        g.index = runs.first().glyphIndexes().first();
        // Its advance, as for the font's own glyphs: a line's natural width
        // takes in ink that reaches past the last glyph's advance.
        g.advance = raw.advancesForGlyphIndexes(QList<quint32>{g.index}).value(0).x();
        g.font = int(m_fonts.indexOf(raw));
        if (g.font < 0) {
            g.font = int(m_fonts.size());
            m_fonts.append(raw);
            m_indexes.resize(m_fonts.size());
            m_positions.resize(m_fonts.size());
        }
        reachOf(raw, g);
    } else {
        g.known = false;
        g.advance = line.naturalTextWidth();
    }
    return *m_other.insert(c.unicode(), g);
}

qreal GlyphLine::ascent(QStringView text) const
{
    qreal ascent = m_ascent;
    for (const QChar c : text) {
        if (c.unicode() >= 256) {
            const Glyph& g = otherGlyph(c);
            if (g.font > 0)
                ascent = qMax(ascent, m_fonts[g.font].ascent());
        }
    }
    return ascent;
}

bool GlyphLine::covers(QStringView text) const
{
    for (const QChar c : text) {
        if (!glyphFor(c).known)
            return false;
    }
    return true;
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

void GlyphLine::draw(QPainter& painter, QPointF origin, QStringView text) const
{
    draw(painter, origin, text, Columns{});
}

void GlyphLine::draw(QPainter& painter, QPointF origin, QStringView text, Columns columns) const
{
    if (text.isEmpty() || !m_fonts.first().isValid())
        return;
    // Emptied, not cleared: the lists keep their room.
    for (QList<quint32>& indexes : m_indexes)
        indexes.resize(0);
    for (QList<QPointF>& positions : m_positions)
        positions.resize(0);
    qreal x = 0;
    // Glyphs stand left to right: none after the first past `right` reaches it.
    const qreal from = columns.left - origin.x() - m_overhang;
    const qreal to = columns.right - origin.x() + m_overhang;
    for (const QChar c : text) {
        const Glyph& g = glyphFor(c);
        const qreal pen = x;
        x += g.advance;
        if (pen > to)
            break;
        if (g.blank || !g.known || x < from)
            continue;
        m_indexes[g.font].append(g.index);
        m_positions[g.font].append(QPointF(pen, 0));
    }
    for (qsizetype f = 0; f < m_fonts.size(); ++f) {
        if (m_indexes[f].isEmpty())
            continue;
        m_run.setRawFont(m_fonts[f]);
        m_run.setGlyphIndexes(m_indexes[f]);
        m_run.setPositions(m_positions[f]);
        painter.drawGlyphRun(origin, m_run);
        // Let go of the shared lists, or the next draw would copy them.
        m_run.setGlyphIndexes({});
        m_run.setPositions({});
    }
}

} // namespace kolmir
