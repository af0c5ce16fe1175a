#pragma once

#include <QImage>
#include <QList>
#include <QPainter>
#include <QPointer>
#include <QRegion>

#include <memory>
#include <vector>

class QPaintDevice;
class QWidget;

namespace kolmir {

class XWindowSurface;

// A control whose changes can be drawn outside its own paint event.
class DirectPaint {
public:
    // The widget whose pixels the control draws.
    virtual QWidget* surface() = 0;
    // Draws `region` of the surface exactly as the surface's paint event does,
    // every pixel of it, on a painter whose origin is the surface's.
    virtual void paintArea(QPainter& painter, const QRegion& region) = 0;
    // The region is drawn by the surface's own paint event, later.
    virtual void paintLater(const QRegion& region) = 0;
    // Draws `rect` of the surface on `image`, where the surface's origin
    // stands at `offset`, exactly as paintArea() would, without a painter;
    // false when only paintArea() can draw it, which then draws all of it.
    virtual bool blitArea(QImage& image, QPoint offset, const QRect& rect)
    {
        Q_UNUSED(image);
        Q_UNUSED(offset);
        Q_UNUSED(rect);
        return false;
    }

protected:
    ~DirectPaint() = default;
};

// Draws what the reading controls changed in one turn straight into the
// window's backing store and hands it to the display in one flush: no update
// request, no repaint of the widget tree, and only the changed pixels sent.
// Where that cannot be done (the window not on screen, a surface not drawn by
// the raster backing store), each change goes to the control's paint event.
class FramePainter {
public:
    explicit FramePainter(QWidget* window);
    ~FramePainter();
    FramePainter(const FramePainter&) = delete;
    FramePainter& operator=(const FramePainter&) = delete;

    // Between begin() and end() the controls hand their changes here.
    void begin();
    bool isOpen() const { return m_open; }
    void update(DirectPaint* control, const QRegion& region);
    // Moves the drawn pixels of `rect` of `surface` by (dx, dy) at once, as
    // QWidget::scroll does but leaving what was uncovered as it was drawn;
    // false, with nothing moved, when that cannot be done now. What would
    // land in `keep` is not moved: those pixels stay as they are.
    bool scroll(QWidget* surface, int dx, int dy, const QRect& rect, const QRect& keep = QRect());
    // Draws and flushes what was handed in; false when it went to the paint
    // events instead.
    bool end();

private:
    bool canPaint() const;
    QImage* wordImage() const;
    bool drawsOnServer() const;
    void markSurface(QWidget* surface, const QRegion& visible);
    static void moveInImage(QImage& image, const QRect& source, int dx, int dy);
    bool paintThroughScratch(QPaintDevice* device);
    void paintInPlace(QPaintDevice* device);

    struct Part {
        DirectPaint* control = nullptr;
        QRegion region;
        // Where the surface stands in the window; taken once as the frame ends.
        QPoint offset;
    };
    QWidget* m_window;
    bool m_open = false;
    QList<Part> m_parts;
    // Moved on the backing store, in window coordinates, not yet flushed.
    QRegion m_moved;
    // The rectangles of one move, in the order they are moved.
    std::vector<QRect> m_landing;
    // On X, where the window's pixels are sent and moved on the server by
    // this painter itself; decided once a frame.
    std::unique_ptr<XWindowSurface> m_x;
    bool m_onServer = false;
    // What a frame drawn on the server marks as painted in the backing store:
    // each surface's visible region in the window, as last drawn, and their
    // union, made again only when one of them changes.
    struct Surface {
        QPointer<QWidget> surface;
        QRegion visible;
    };
    std::vector<Surface> m_surfaces;
    QRegion m_marked;
    // One rectangle of a part: where it is on its surface and in the window,
    // and where it is drawn on the scratch image.
    struct Slot {
        DirectPaint* control = nullptr;
        QRect rect;
        QRect at;
        int x = 0;
    };
    QList<Slot> m_slots;
    QImage m_scratch;
    // Ends before the image it paints on goes.
    QPainter m_scratchPainter;
};

} // namespace kolmir
