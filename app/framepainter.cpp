#include "framepainter.h"

#include <QBackingStore>
#include <QPainter>
#include <QWidget>
#include <QWindow>

namespace kolmir {

FramePainter::FramePainter(QWidget* window)
    : m_window(window)
{
}

void FramePainter::begin()
{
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
    m_parts.append(Part{control, region});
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

bool FramePainter::scroll(QWidget* surface, int dx, int dy, const QRect& rect)
{
    if (!m_open || !surface->isVisible() || !canPaint())
        return false;
    const QRect area = rect & surface->rect();
    // Every pixel moved must be the surface's own: none under another widget
    // or outside the window.
    if (area.isEmpty() || !(QRegion(area) - surface->visibleRegion()).isEmpty())
        return false;
    const QRect moved = area.translated(surface->mapTo(m_window, QPoint()));
    if (!m_window->backingStore()->scroll(moved, dx, dy))
        return false;
    m_moved += moved.translated(dx, dy) & moved;
    return true;
}

bool FramePainter::end()
{
    m_open = false;
    const bool direct = canPaint();
    if (!direct) {
        for (const Part& part : std::as_const(m_parts))
            part.control->paintLater(part.region);
        // Only moved while the window could be drawn, which it always can
        // within one turn; were it not, the moved pixels are drawn afresh.
        if (!m_moved.isEmpty())
            m_window->update(m_moved);
    } else {
        QRegion painted;
        for (Part& part : m_parts) {
            QWidget* surface = part.control->surface();
            part.region &= surface->isVisible() ? surface->visibleRegion() : QRegion();
            painted += part.region.translated(surface->mapTo(m_window, QPoint()));
        }
        QBackingStore* store = m_window->backingStore();
        if (!painted.isEmpty()) {
            store->beginPaint(painted);
            QPainter painter(store->paintDevice());
            for (const Part& part : std::as_const(m_parts)) {
                if (part.region.isEmpty())
                    continue;
                painter.save();
                painter.translate(part.control->surface()->mapTo(m_window, QPoint()));
                painter.setClipRegion(part.region);
                part.control->paintArea(painter, part.region);
                painter.restore();
            }
            painter.end();
            store->endPaint();
        }
        const QRegion flushed = painted + m_moved;
        if (!flushed.isEmpty())
            store->flush(flushed, m_window->windowHandle());
    }
    m_parts.clear();
    m_moved = QRegion();
    return direct;
}

} // namespace kolmir
