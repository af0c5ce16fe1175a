#pragma once

#include <QFont>
#include <QGlyphRun>
#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QRawFont>
#include <QRect>
#include <QRegion>
#include <QStringView>

#include <array>
#include <unordered_map>
#include <vector>

class QPainter;

namespace kolmir {

// Draws short texts of one font without shaping them. The readout's texts are
// single-byte characters from a small set (digits, signs, points, spaces, axis
// letters), so each byte's glyph and advance are looked up once here and every
// later draw only places glyphs. Characters beyond Latin-1 are looked up the
// first time they come. Glyphs stand on whole pixels, so that each is drawn
// from one cached image.
class GlyphText {
public:
    explicit GlyphText(const QFont& font = QFont());

    // The whole pixel a glyph's pen or origin stands on: the nearest, halves
    // away from zero. Inline, as a frame takes it for every character it
    // compares or places.
    static constexpr int pixel(qreal x) { return x >= 0 ? int(x + 0.5) : -int(0.5 - x); }

    qreal ascent() const { return m_ascent; }
    qreal descent() const { return m_descent; }
    qreal lineHeight() const { return m_lineHeight; }
    qreal advance(QChar c) const { return glyphFor(c).advance; }
    qreal width(QStringView text) const;

    // The text with its baseline starting at `origin`. With a region, only the
    // glyphs whose room meets it are drawn.
    void draw(QPainter& painter, QPointF origin, QStringView text, const QRegion* only = nullptr) const;

    // What changes on screen when `before` is replaced by `after`, both drawn
    // from `origin` on a line of the given height; empty when nothing does.
    QRegion changed(QPointF origin, qreal height, QStringView before, QStringView after) const;
    // The last pixel column the text drawn from `origin` colours, and one more
    // for antialiased edges, as changed() covers it; below the origin's
    // column when it colours none.
    int inkRight(QPointF origin, QStringView text) const;

    // A glyph as the raster engine draws it alone in one colour over one
    // background: the pixels that differ from the background, and where they
    // stand from the pen on the baseline.
    struct Cell {
        QImage image;
        QPoint offset;
        // The image's pixels, read without a call per glyph.
        const uchar* bits = nullptr;
        qsizetype stride = 0;
        QSize size;
    };
    // The part of a cell a clip takes: where it is on the surface, and its
    // top left in the cell.
    struct PlacedCell {
        const Cell* cell = nullptr;
        QRect part;
        QPoint from;
    };
    // The colours and the image format cells are made for. Only opaque
    // colours on 32-bit formats can be drawn from cells.
    bool useCells(QImage::Format format, const QColor& text, const QColor& background) const;
    // The pixel a fill with the background leaves, in the format of the cells.
    quint32 backgroundPixel() const { return m_cells.backgroundPixel; }
    // Appends the cells of the glyphs of `text`, drawn as draw() draws it from
    // `origin`, that meet `clip`.
    void placeCells(QPointF origin, QStringView text, const QRect& clip, std::vector<PlacedCell>& out) const;
    // Fills `clip` of a surface whose origin is at `offset` on `image` with
    // `background` and copies the placed cells into it: what filling the
    // rectangle and drawing those glyphs clipped to it leave. False, with the
    // rectangle to be drawn by a painter, when two cells meet there, as glyphs
    // drawn one over the other blend where they meet.
    static bool blitCells(QImage& image, QPoint offset, const QRect& clip, quint32 background,
                          const std::vector<PlacedCell>& cells);

private:
    struct Glyph {
        quint32 index = 0;
        qreal advance = 0;
        // Nothing to draw (a space, or a control character shown as one).
        bool blank = false;
        // The pixels the glyph covers, from its pen position on the baseline;
        // measured the first time they are needed.
        mutable bool inkKnown = false;
        mutable QRect ink;
    };
    const Glyph& glyphFor(QChar c) const { return c.unicode() < 256 ? m_latin[c.unicode()] : otherGlyph(c); }
    const Glyph& otherGlyph(QChar c) const;
    void measureInk(const Glyph& glyph) const;

    QRawFont m_raw;
    std::array<Glyph, 256> m_latin {};
    // Characters beyond Latin-1 (the status line's words), looked up once each.
    mutable QHash<char16_t, Glyph> m_other;
    qreal m_ascent = 0, m_descent = 0, m_lineHeight = 0;
    // Reused by every draw, so that placing glyphs allocates nothing once they
    // have grown to the longest text.
    mutable QList<quint32> m_indexes;
    mutable QList<QPointF> m_positions;
    mutable QGlyphRun m_run;
    // Cells for the colours last asked for, made the first time each glyph is
    // drawn.
    struct Cells {
        QImage::Format format = QImage::Format_Invalid;
        QRgb text = 0;
        QRgb background = 0;
        quint32 backgroundPixel = 0;
        std::array<bool, 256> made {};
        std::array<Cell, 256> latin;
        // Made the first time each comes; a node keeps its place, so a cell
        // placed stays where it is while others are made.
        std::unordered_map<char16_t, Cell> other;
    };
    // Inline for a cell already made, as every glyph placed asks for its own.
    const Cell& cellFor(QChar c) const
    {
        return c.unicode() < 256 && m_cells.made[c.unicode()] ? m_cells.latin[c.unicode()] : makeCellFor(c);
    }
    const Cell& makeCellFor(QChar c) const;
    void makeCell(const Glyph& glyph, Cell& cell) const;
    mutable Cells m_cells;
};

} // namespace kolmir
