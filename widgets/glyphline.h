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
// lays out a line of these characters. A character beyond Latin-1 (a byte's
// mark) comes from whichever font the painter would take it from.
class GlyphLine {
public:
    explicit GlyphLine(const QFont& font = QFont());

    qreal ascent() const { return m_ascent; }
    qreal lineHeight() const { return m_lineHeight; }
    // The ascent of the line the text makes: the tallest of its fonts'.
    qreal ascent(QStringView text) const;
    qreal width(QStringView text) const;
    // Where the pen of character `index` stands, from the line's start.
    qreal penAt(QStringView text, qsizetype index) const;
    // Whether every character of the text is one glyph of a known font, as
    // this line draws it; a character laid out otherwise is left to a layout.
    bool covers(QStringView text) const;
    // How far a glyph's ink may reach left of its pen and right of its
    // advance, in whole pixels, antialiased edges included.
    int overhang() const { return m_overhang; }

    // Columns of the painter, from `left` to `right`.
    struct Columns {
        qreal left = -1e9;
        qreal right = 1e9;
    };
    // The text with its baseline starting at `origin`: the glyphs whose ink
    // may reach into the columns, or all of them.
    void draw(QPainter& painter, QPointF origin, QStringView text, Columns columns) const;
    void draw(QPainter& painter, QPointF origin, QStringView text) const;

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        // Nothing to draw: a space, or a control character shown as one.
        bool blank = false;
        // Which of the fonts it comes from, and whether it was found at all.
        int font = 0;
        bool known = true;
    };
    const Glyph& glyphFor(QChar c) const { return c.unicode() < 256 ? m_latin[c.unicode()] : otherGlyph(c); }
    const Glyph& otherGlyph(QChar c) const;
    void reachOf(const QRawFont& raw, const Glyph& g) const;

    QFont m_font;
    // The font's own first, then those other characters come from.
    mutable QList<QRawFont> m_fonts;
    std::array<Glyph, 256> m_latin {};
    mutable QHash<char16_t, Glyph> m_other;
    qreal m_ascent = 0;
    qreal m_lineHeight = 0;
    mutable qreal m_reach = 0;
    mutable int m_overhang = 1;
    // Reused by every draw, one pair for each font, so that placing glyphs
    // allocates nothing once they have grown to the longest text.
    mutable QList<QList<quint32>> m_indexes;
    mutable QList<QList<QPointF>> m_positions;
    mutable QGlyphRun m_run;
};

} // namespace kolmir
