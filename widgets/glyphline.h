#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QStringView>

#include <array>

class QPainter;

namespace kolmir {

// One line of text in one font, drawn without shaping. The readings are
// single-byte characters from a small set (digits, signs, points, spaces), so
// each character's glyph and advance are looked up once here and a draw only
// places glyphs, each on the sum of the advances before it, as the painter
// lays out a line of these characters.
class GlyphLine {
public:
    explicit GlyphLine(const QFont& font = QFont());

    qreal ascent() const { return m_ascent; }
    qreal lineHeight() const { return m_lineHeight; }
    qreal width(QStringView text) const;
    // Where the pen of character `index` stands, from the line's start.
    qreal penAt(QStringView text, qsizetype index) const;
    // How far a glyph's ink may reach left of its pen and right of its
    // advance, in whole pixels, antialiased edges included.
    int overhang() const { return m_overhang; }

    // The text with its baseline starting at `origin`: the glyphs whose ink
    // may reach into the columns from `left` to `right`, or all of them.
    void draw(QPainter& painter, QPointF origin, QStringView text, qreal left = -1e9, qreal right = 1e9) const;

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        // Nothing to draw: a space, or a control character shown as one.
        bool blank = false;
    };
    const Glyph& glyphFor(QChar c) const { return c.unicode() < 256 ? m_latin[c.unicode()] : otherGlyph(c); }
    const Glyph& otherGlyph(QChar c) const;

    QRawFont m_raw;
    std::array<Glyph, 256> m_latin {};
    mutable QHash<char16_t, Glyph> m_other;
    qreal m_ascent = 0;
    qreal m_lineHeight = 0;
    int m_overhang = 1;
    // Reused by every draw, so that placing glyphs allocates nothing once
    // they have grown to the longest text.
    mutable QList<quint32> m_indexes;
    mutable QList<QPointF> m_positions;
    mutable QGlyphRun m_run;
};

} // namespace kolmir
