#include "framepainter.h"

#include "xwindowsurface.h"

#include <QBackingStore>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cstring>

namespace kolmir {

namespace {
constexpr qint64 kScratchPixels = 64 * 1024;
}

FramePainter::FramePainter(QWidget* window)
    : m_window(window)
    , m_x(XWindowSurface::create(window))
{
}

FramePainter::~FramePainter()
{
    if (m_scratchPainter.isActive()) {
        m_scratchPainter.restore();
        m_scratchPainter.end();
    }
}

void FramePainter::begin()
{
    // A frame that goes through the backing store starts from an image that
    // holds what the window shows.
    m_onServer = drawsOnServer();
    if (!m_onServer && m_x != nullptr)
        m_x->catchUp();
    m_open = true;
}

void FramePainter::update(DirectPaint* control, const QRegion& region)
{
    if (region.isEmpty())
        return;
    if (!m_open) {
        control->paintLater(region);
        return;
    }
    for (Part& part : m_parts) {
        if (part.control == control) {
            part.region += region;
            return;
        }
    }
    m_parts.append(Part{control, region, QPoint()});
}

// The backing store is the one the widgets are painted into and flushed from;
// only while the window is on screen, sized as the window, and drawn by the
// raster engine does drawing into it directly give what a repaint would.
bool FramePainter::canPaint() const
{
    const QWindow* handle = m_window->windowHandle();
    QBackingStore* store = m_window->backingStore();
    return handle != nullptr && store != nullptr && store->handle() != nullptr && m_window->isVisible()
        && handle->isExposed() && handle->surfaceType() == QSurface::RasterSurface
        && store->size() == m_window->size();
}

// The backing store's image in the 32-bit pixels the X surface sends and
// moves; null for any other paint device.
QImage* FramePainter::wordImage() const
{
    QPaintDevice* device = m_window->backingStore()->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(device);
    return image->depth() == 32 ? image : nullptr;
}

// The backing store's image has the window's pixels, one for one, and the
// whole window is on screen: what is drawn in the image can be sent to the
// window, and a move made in the window itself.
bool FramePainter::drawsOnServer() const
{
    return m_x != nullptr && m_x->shownWhole() && canPaint() && m_window->devicePixelRatio() == 1.0
        && wordImage() != nullptr;
}

void FramePainter::moveInImage(QImage& image, const QRect& source, int dx, int dy)
{
    const qsizetype rowBytes = qsizetype(source.width()) * 4;
    uchar* bits = image.bits();
    const qsizetype stride = image.bytesPerLine();
    auto moveRow = [&](int y) {
        std::memmove(bits + (y + dy) * stride + (source.x() + dx) * 4, bits + y * stride + source.x() * 4,
                     size_t(rowBytes));
    };
    if (dy > 0) {
        for (int y = source.bottom(); y >= source.top(); --y)
            moveRow(y);
    } else {
        for (int y = source.top(); y <= source.bottom(); ++y)
            moveRow(y);
    }
}

bool FramePainter::scroll(QWidget* surface, int dx, int dy, const QRect& rect, const QRect& keep)
{
    if (!m_open || !surface->isVisible() || !canPaint())
        return false;
    const QRect area = rect & surface->rect();
    // Every pixel moved must be the surface's own: none under another widget
    // or outside the window.
    if (area.isEmpty() || !(QRegion(area) - surface->visibleRegion()).isEmpty())
        return false;
    // Only the pixels that land inside the rectangle are moved. The backing
    // store moves all it is given, and what it moved past the rectangle's
    // edge would stand over the widgets there, shown the next time the
    // window is shown again from the backing store.
    const QRegion landed = QRegion(area & area.translated(dx, dy)) - keep;
    if (landed.isEmpty())
        return false;
    // Moved one rectangle after another, so each is moved before another
    // lands on its pixels: the last in the direction of the move first.
    m_landing.assign(landed.begin(), landed.end());
    std::sort(m_landing.begin(), m_landing.end(), [dx, dy](const QRect& a, const QRect& b) {
        if (a.top() != b.top())
            return dy > 0 ? a.top() > b.top() : a.top() < b.top();
        return dx > 0 ? a.left() > b.left() : a.left() < b.left();
    });
    const QPoint offset = surface->mapTo(m_window, QPoint());
    QBackingStore* store = m_window->backingStore();
    if (m_onServer) {
        // Moved in the window only: the image is brought up to date when
        // something is to be shown from it. Moving it each frame would cost
        // the window more than the move saves the X server.
        for (const QRect& rect : m_landing)
            m_x->copy(rect.translated(offset - QPoint(dx, dy)), dx, dy);
        m_x->addBehind(surface, landed);
        m_moved += landed.translated(offset);
        return true;
    }
    QImage* image = m_x != nullptr ? wordImage() : nullptr;
    if (image != nullptr && image->rect().contains(landed.boundingRect().translated(offset))) {
        // On X, while the window is not shown whole, the pixels are moved in
        // the image and sent with the frame. The backing store's own move
        // would move them in its server-side copy only, which the frames
        // drawn on the server leave behind.
        store->beginPaint(landed.translated(offset));
        for (const QRect& rect : m_landing)
            moveInImage(*image, rect.translated(offset - QPoint(dx, dy)), dx, dy);
        store->endPaint();
        m_moved += landed.translated(offset);
        return true;
    }
    for (qsizetype i = 0; i < qsizetype(m_landing.size()); ++i) {
        const QRect source = m_landing[i].translated(offset - QPoint(dx, dy));
        if (!store->scroll(source, dx, dy)) {
            if (i == 0)
                return false;
            // Part of it moved: the rest is drawn afresh by the window.
            for (; i < qsizetype(m_landing.size()); ++i)
                m_window->update(m_landing[i].translated(offset));
            break;
        }
    }
    m_moved += landed.translated(offset);
    return true;
}

// Each rectangle is drawn clipped to itself. Most are copied from glyph cells
// by the control itself, which leaves what its painter would. The raster
// engine clips a glyph that crosses the clip's edge through span tables as
// tall as the image drawn on, built anew for every clip set: on the window's
// image those took more instructions than the drawing. So the rectangles left
// to a painter are drawn side by side on a small image of the window's own
// format, from a copy of what they show, and their pixels copied back: the
// same operations on the same pixels, with tables a few rows tall.
bool FramePainter::paintThroughScratch(QPaintDevice* device)
{
    if (device == nullptr || device->devType() != QInternal::Image)
        return false;
    auto* target = static_cast<QImage*>(device);
    if (target->devicePixelRatio() != 1.0 || target->depth() < 8)
        return false;
    const QRect bounds = target->rect();
    // Most changes are glyphs over a plain background, copied from their
    // cells by the control; what cannot be is drawn by a painter, side by side.
    int width = 0, height = 0;
    m_slots.clear();
    for (const Part& part : std::as_const(m_parts)) {
        const QPoint offset = part.offset;
        for (const QRect& rect : part.region) {
            const QRect at = rect.translated(offset);
            if (!bounds.contains(at))
                return false;
            if (part.control->blitArea(*target, offset, rect))
                continue;
            m_slots.append(Slot{part.control, rect, at, width});
            width += rect.width();
            height = qMax(height, rect.height());
        }
    }
    if (m_slots.isEmpty())
        return true;
    // A change that large is no frame's; it is drawn where it is.
    if (qint64(width) * height > kScratchPixels)
        return false;
    if (m_scratch.format() != target->format() || m_scratch.width() < width || m_scratch.height() < height) {
        if (m_scratchPainter.isActive()) {
            m_scratchPainter.restore();
            m_scratchPainter.end();
        }
        m_scratch = QImage(qMax(width, m_scratch.width()), qMax(height, m_scratch.height()), target->format());
        if (m_scratch.isNull())
            return false;
    }
    // The painter stays on the scratch image from one frame to the next, as
    // beginning one costs more than the few glyphs of a frame; each frame
    // starts from the state it had when begun.
    if (m_scratchPainter.isActive()) {
        m_scratchPainter.restore();
    } else if (!m_scratchPainter.begin(&m_scratch)) {
        return false;
    }
    m_scratchPainter.save();
    const qsizetype bytesPerPixel = target->depth() / 8;
    auto copyRows = [bytesPerPixel](const QImage& from, QPoint fromAt, QImage& to, QPoint toAt, QSize size) {
        const uchar* source = from.constBits() + fromAt.y() * from.bytesPerLine() + fromAt.x() * bytesPerPixel;
        uchar* dest = to.bits() + toAt.y() * to.bytesPerLine() + toAt.x() * bytesPerPixel;
        for (int y = 0; y < size.height(); ++y) {
            std::memcpy(dest, source, size_t(size.width() * bytesPerPixel));
            source += from.bytesPerLine();
            dest += to.bytesPerLine();
        }
    };
    for (const Slot& slot : std::as_const(m_slots))
        copyRows(*target, slot.at.topLeft(), m_scratch, QPoint(slot.x, 0), slot.rect.size());
    for (const Slot& slot : std::as_const(m_slots)) {
        m_scratchPainter.setTransform(QTransform::fromTranslate(slot.x - slot.rect.x(), -slot.rect.y()));
        m_scratchPainter.setClipRect(slot.rect);
        slot.control->paintArea(m_scratchPainter, QRegion(slot.rect));
    }
    for (const Slot& slot : std::as_const(m_slots))
        copyRows(m_scratch, QPoint(slot.x, 0), *target, slot.at.topLeft(), slot.rect.size());
    return true;
}

void FramePainter::paintInPlace(QPaintDevice* device)
{
    QPainter painter(device);
    for (const Part& part : std::as_const(m_parts)) {
        if (part.region.isEmpty())
            continue;
        painter.save();
        painter.translate(part.offset);
        painter.setClipRegion(part.region);
        part.control->paintArea(painter, part.region);
        painter.restore();
    }
}

// The backing store keeps what was painted and not yet sent to its
// server-side copy, and adds each paint's region to it twice. Frames drawn on
// the server never go through that copy, so with each frame's own rectangles
// that record would grow into one of many, each addition costing more than the
// frame's drawing. Marked with the surfaces' whole visible regions instead, the
// same from one frame to the next, it stays at a few, and the next flush takes
// them from the image, which holds what they show once they have caught up.
// Not the whole window: where another widget was scrolled, the image holds its
// pixels from before the move until it paints there again.
void FramePainter::markSurface(QWidget* surface, const QRegion& visible)
{
    auto it = std::find_if(m_surfaces.begin(), m_surfaces.end(),
                           [surface](const Surface& known) { return known.surface == surface; });
    if (it == m_surfaces.end())
        it = m_surfaces.insert(m_surfaces.end(), Surface{surface, QRegion()});
    if (it->visible == visible)
        return;
    it->visible = visible;
    std::erase_if(m_surfaces, [](const Surface& known) { return known.surface == nullptr; });
    m_marked = QRegion();
    for (const Surface& known : m_surfaces)
        m_marked += known.visible;
}

bool FramePainter::end()
{
    m_open = false;
    const bool onServer = m_onServer;
    m_onServer = false;
    const bool direct = canPaint();
    if (!direct) {
        for (const Part& part : std::as_const(m_parts))
            part.control->paintLater(part.region);
        // Only moved while the window could be drawn, which it always can
        // within one turn; were it not, the moved pixels are drawn afresh.
        if (!m_moved.isEmpty())
            m_window->update(m_moved);
    } else {
        bool anyPainted = false;
        for (Part& part : m_parts) {
            QWidget* surface = part.control->surface();
            const QRegion visible = surface->isVisible() ? surface->visibleRegion() : QRegion();
            part.region &= visible;
            part.offset = surface->mapTo(m_window, QPoint());
            anyPainted = anyPainted || !part.region.isEmpty();
            if (onServer)
                markSurface(surface, visible.translated(part.offset));
        }
        QBackingStore* store = m_window->backingStore();
        auto paintParts = [this, store](const QRegion& region) {
            store->beginPaint(region);
            if (!paintThroughScratch(store->paintDevice()))
                paintInPlace(store->paintDevice());
            store->endPaint();
        };
        if (onServer) {
            if (anyPainted)
                paintParts(m_marked);
            // What was moved is moved in the window already. Each control's
            // rectangles go as they are: their union would cut them into
            // more, band by band.
            const QImage* image = wordImage();
            for (const Part& part : std::as_const(m_parts)) {
                m_x->heldAgain(part.control->surface(), part.region);
                for (const QRect& rect : part.region)
                    m_x->put(*image, rect.translated(part.offset));
            }
            m_x->flush();
        } else {
            QRegion painted;
            for (const Part& part : std::as_const(m_parts))
                painted += part.region.translated(part.offset);
            if (!painted.isEmpty())
                paintParts(painted);
            const QRegion flushed = painted + m_moved;
            if (!flushed.isEmpty())
                store->flush(flushed, m_window->windowHandle());
        }
    }
    m_parts.clear();
    m_moved = QRegion();
    return direct;
}

} // namespace kolmir
