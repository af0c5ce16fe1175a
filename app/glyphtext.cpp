#include "glyphtext.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kolmir {

GlyphText::GlyphText(const QFont& font)
    : m_raw(QRawFont::fromFont(font))
{
    const QFontMetricsF metrics(font);
    m_ascent = metrics.ascent();
    m_descent = metrics.descent();
    m_lineHeight = metrics.height();

    QString all(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i)
        all[i] = QChar(i);
    const QList<quint32> indexes = m_raw.glyphIndexesForString(all);
    const QList<QPointF> advances = m_raw.advancesForGlyphIndexes(indexes);
    for (int i = 0; i < 256 && i < indexes.size(); ++i) {
        // A control character has no glyph of its own; it takes a space's room.
        const bool control = i < 0x20 || (i >= 0x7F && i < 0xA0);
        const int from = control ? int(' ') : i;
        m_latin[i].index = indexes[from];
        m_latin[i].advance = advances.value(from).x();
        m_latin[i].blank = control || i == ' ' || i == 0xA0;
    }
    m_run.setRawFont(m_raw);
}

const GlyphText::Glyph& GlyphText::otherGlyph(QChar c) const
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

qreal GlyphText::width(QStringView text) const
{
    qreal w = 0;
    for (const QChar c : text)
        w += advance(c);
    return w;
}

void GlyphText::draw(QPainter& painter, QPointF origin, QStringView text, const QRegion* only) const
{
    if (text.isEmpty() || !m_raw.isValid())
        return;
    const QPointF at(pixel(origin.x()), pixel(origin.y()));
    m_indexes.resize(text.size());
    m_positions.resize(text.size());
    qsizetype n = 0;
    qreal x = 0;
    // Glyphs stand left to right: none after the region's right edge is in it.
    const QRect bounds = only != nullptr ? only->boundingRect() : QRect();
    const bool oneRect = only != nullptr && only->rectCount() == 1;
    for (const QChar c : text) {
        const Glyph& g = glyphFor(c);
        const qreal left = pixel(x);
        x += g.advance;
        if (g.blank)
            continue;
        if (only != nullptr) {
            const QRect room(int(at.x() + left) - 1, int(at.y() - m_ascent) - 1, int(g.advance) + 3,
                             int(m_lineHeight) + 2);
            if (room.left() > bounds.right())
                break;
            if (!(oneRect ? bounds.intersects(room) : only->intersects(room)))
                continue;
        }
        m_indexes[n] = g.index;
        m_positions[n] = QPointF(left, 0);
        ++n;
    }
    if (n == 0)
        return;
    m_indexes.resize(n);
    m_positions.resize(n);
    m_run.setGlyphIndexes(m_indexes);
    m_run.setPositions(m_positions);
    painter.drawGlyphRun(at, m_run);
    // Let go of the shared lists, or the next draw would copy them.
    m_run.setGlyphIndexes({});
    m_run.setPositions({});
}

// Drawn once on an opaque image as the window's are, with room around it
// for any overhang; the pixels that differ from the background.
void GlyphText::measureInk(const Glyph& glyph) const
{
    glyph.inkKnown = true;
    if (glyph.blank || !m_raw.isValid())
        return;
    const int line = qMax(1, int(std::ceil(m_lineHeight)));
    const int pad = line + 4;
    const QPoint pen(pad, pad + int(std::ceil(m_ascent)));
    QImage image(2 * pad + int(std::ceil(glyph.advance)), 2 * pad + line, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QGlyphRun run;
        run.setRawFont(m_raw);
        run.setGlyphIndexes({glyph.index});
        run.setPositions({QPointF(0, 0)});
        QPainter painter(&image);
        painter.setPen(Qt::black);
        painter.drawGlyphRun(pen, run);
    }
    const QRgb background = image.pixel(0, 0);
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] != background) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    if (right >= 0)
        glyph.ink = QRect(QPoint(left, top), QPoint(right, bottom)).translated(-pen);
}

QRegion GlyphText::changed(QPointF origin, qreal height, QStringView before, QStringView after) const
{
    // Each run of characters that are not the same character at the same
    // place: readings differ in a few digits, often of more than one axis.
    // Runs less than a digit apart are one, as a rectangle more costs more
    // than the few pixels between them. A run covers the pixels its glyphs
    // take, before and after, and a pixel more on each side for antialiased
    // edges: a digit takes little more than half of its line.
    const qreal gap = advance(u'0');
    const int lineTop = int(std::floor(origin.y() - m_ascent)) - 1;
    const int lineBottom = lineTop + int(std::ceil(height)) + 1;
    // Where draw() puts each glyph: the origin and every advance on whole pixels.
    const QPoint at(pixel(origin.x()), pixel(origin.y()));
    QRegion region;
    qreal left = 0, right = -1;
    QRect ink;
    auto addInk = [&](QChar c, qreal x) {
        const Glyph& g = glyphFor(c);
        if (!g.inkKnown)
            measureInk(g);
        if (!g.ink.isEmpty())
            ink |= g.ink.translated(at.x() + pixel(x), at.y());
    };
    auto addRun = [&] {
        const QRect run = ink.adjusted(-1, -1, 1, 1);
        const int top = qMax(lineTop, run.top());
        const int bottom = qMin(lineBottom, run.bottom());
        if (!ink.isEmpty() && bottom >= top)
            region += QRect(run.left(), top, run.width(), bottom - top + 1);
        right = left - 1;
        ink = QRect();
    };
    const qsizetype n = qMax(before.size(), after.size());
    qreal xb = 0, xa = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const bool inBefore = i < before.size();
        const bool inAfter = i < after.size();
        const qreal wb = inBefore ? advance(before[i]) : 0;
        const qreal wa = inAfter ? advance(after[i]) : 0;
        if (!inBefore || !inAfter || before[i] != after[i] || pixel(xb) != pixel(xa)) {
            const qreal from = qMin(xb, xa);
            const qreal to = qMax(xb + wb, xa + wa);
            if (right >= left && from - right >= gap)
                addRun();
            if (right < left) {
                left = from;
                right = to;
            } else {
                left = qMin(left, from);
                right = qMax(right, to);
            }
            if (inBefore)
                addInk(before[i], xb);
            if (inAfter)
                addInk(after[i], xa);
        }
        xb += wb;
        xa += wa;
    }
    if (right >= left)
        addRun();
    return region;
}

int GlyphText::inkRight(QPointF origin, QStringView text) const
{
    const int at = pixel(origin.x());
    int right = at - 1;
    qreal x = 0;
    for (const QChar c : text) {
        const Glyph& g = glyphFor(c);
        if (!g.inkKnown)
            measureInk(g);
        if (!g.ink.isEmpty())
            right = qMax(right, at + pixel(x) + g.ink.right() + 1);
        x += g.advance;
    }
    return right;
}

bool GlyphText::useCells(QImage::Format format, const QColor& text, const QColor& background) const
{
    if (!m_raw.isValid() || format == QImage::Format_Invalid || QImage::toPixelFormat(format).bitsPerPixel() != 32
        || text.alpha() != 255 || background.alpha() != 255)
        return false;
    if (m_cells.format == format && m_cells.text == text.rgba() && m_cells.background == background.rgba())
        return true;
    QImage one(1, 1, format);
    if (one.isNull())
        return false;
    {
        QPainter painter(&one);
        painter.fillRect(one.rect(), background);
    }
    m_cells.format = format;
    m_cells.text = text.rgba();
    m_cells.background = background.rgba();
    std::memcpy(&m_cells.backgroundPixel, one.constBits(), sizeof m_cells.backgroundPixel);
    m_cells.made.fill(false);
    m_cells.latin.fill(Cell{});
    m_cells.other.clear();
    return true;
}

// Drawn as draw() draws a glyph, on an image filled with the background with
// room around it for any overhang, and cut to the pixels that differ.
const GlyphText::Cell& GlyphText::makeCellFor(QChar c) const
{
    if (c.unicode() < 256) {
        Cell& cell = m_cells.latin[c.unicode()];
        if (!m_cells.made[c.unicode()]) {
            m_cells.made[c.unicode()] = true;
            makeCell(glyphFor(c), cell);
        }
        return cell;
    }
    auto [it, inserted] = m_cells.other.try_emplace(c.unicode());
    if (inserted)
        makeCell(glyphFor(c), it->second);
    return it->second;
}

void GlyphText::makeCell(const Glyph& glyph, Cell& cell) const
{
    if (glyph.blank)
        return;
    const int line = qMax(1, int(std::ceil(m_lineHeight)));
    const int pad = line + 4;
    const QPoint pen(pad, pad + int(std::ceil(m_ascent)));
    QImage image(2 * pad + int(std::ceil(glyph.advance)), 2 * pad + line, m_cells.format);
    if (image.isNull())
        return;
    {
        QPainter painter(&image);
        painter.fillRect(image.rect(), QColor::fromRgba(m_cells.background));
        painter.setPen(QColor::fromRgba(m_cells.text));
        QGlyphRun run;
        run.setRawFont(m_raw);
        run.setGlyphIndexes({glyph.index});
        run.setPositions({QPointF(0, 0)});
        painter.drawGlyphRun(pen, run);
    }
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const quint32*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (row[x] != m_cells.backgroundPixel) {
                left = qMin(left, x);
                right = qMax(right, x);
                top = qMin(top, y);
                bottom = qMax(bottom, y);
            }
        }
    }
    if (right >= 0) {
        const QRect ink(QPoint(left, top), QPoint(right, bottom));
        cell.image = image.copy(ink);
        cell.offset = ink.topLeft() - pen;
        cell.bits = cell.image.constBits();
        cell.stride = cell.image.bytesPerLine();
        cell.size = cell.image.size();
    }
}

void GlyphText::placeCells(QPointF origin, QStringView text, const QRect& clip, std::vector<PlacedCell>& out) const
{
    const QPoint at(pixel(origin.x()), pixel(origin.y()));
    // A cell is cut from an image with this much room around the glyph's
    // advance: a glyph farther than that from the clip has no pixel in it.
    const int reach = qMax(1, int(std::ceil(m_lineHeight))) + 4;
    qreal x = 0;
    for (const QChar c : text) {
        const Glyph& g = glyphFor(c);
        const int pen = at.x() + pixel(x);
        x += g.advance;
        // Glyphs stand left to right: none after the clip's right edge reaches into it.
        if (pen - reach > clip.right())
            break;
        if (g.blank || pen + int(std::ceil(g.advance)) + reach < clip.left())
            continue;
        const Cell& cell = cellFor(c);
        if (cell.bits == nullptr)
            continue;
        const QPoint topLeft(pen + cell.offset.x(), at.y() + cell.offset.y());
        // The cell cut to the clip, inline, as this runs for every glyph placed.
        const int left = qMax(topLeft.x(), clip.left());
        const int top = qMax(topLeft.y(), clip.top());
        const int right = qMin(topLeft.x() + cell.size.width() - 1, clip.right());
        const int bottom = qMin(topLeft.y() + cell.size.height() - 1, clip.bottom());
        if (left <= right && top <= bottom)
            out.push_back(PlacedCell{&cell, QRect(QPoint(left, top), QPoint(right, bottom)), QPoint(left, top) - topLeft});
    }
}

bool GlyphText::blitCells(QImage& image, QPoint offset, const QRect& clip, quint32 background,
                          const std::vector<PlacedCell>& cells)
{
    const QRect target = clip.translated(offset);
    if (target.isEmpty() || !image.rect().contains(target) || image.depth() != 32)
        return false;
    // Compared inline: a frame's blits compare every pair of their cells, and
    // QRect's own tests are calls into the library.
    auto inside = [&clip](const QRect& r) {
        return r.left() >= clip.left() && r.right() <= clip.right() && r.top() >= clip.top()
            && r.bottom() <= clip.bottom();
    };
    auto meet = [](const QRect& a, const QRect& b) {
        return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
    };
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (!inside(cells[i].part))
            return false;
        for (std::size_t j = i + 1; j < cells.size(); ++j) {
            if (meet(cells[i].part, cells[j].part))
                return false;
        }
    }
    const qsizetype stride = image.bytesPerLine();
    uchar* const bits = image.bits();
    // One row filled pixel by pixel, the others copied from it in wide moves.
    const std::size_t rowBytes = std::size_t(target.width()) * 4;
    uchar* const first = bits + target.top() * stride + target.left() * 4;
    std::fill_n(reinterpret_cast<quint32*>(first), target.width(), background);
    for (int y = target.top() + 1; y <= target.bottom(); ++y)
        std::memcpy(bits + y * stride + target.left() * 4, first, rowBytes);
    for (const PlacedCell& placed : cells) {
        const Cell& cell = *placed.cell;
        const QRect& part = placed.part;
        const uchar* from = cell.bits + placed.from.y() * cell.stride + placed.from.x() * 4;
        uchar* to = bits + (part.top() + offset.y()) * stride + (part.left() + offset.x()) * 4;
        // A glyph's row is a few pixels: copied in place, not through a call.
        const int width = part.width();
        for (int y = 0; y < part.height(); ++y) {
            const auto* source = reinterpret_cast<const quint32*>(from);
            auto* dest = reinterpret_cast<quint32*>(to);
            for (int x = 0; x < width; ++x)
                dest[x] = source[x];
            from += cell.stride;
            to += stride;
        }
    }
    return true;
}

} // namespace kolmir
