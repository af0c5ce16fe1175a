#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRegion>

#include <cstdint>
#include <memory>
#include <vector>

class QImage;
class QSocketNotifier;
class QWidget;
struct xcb_connection_t;

namespace kolmir {

// A top-level window's changed pixels sent straight to its X window, and its
// moves copied within that window. The backing store sends each change to a
// server-side image of the whole window first and copies that to the window,
// with a graphics context made anew for each: per frame that costs the X
// server and the window more than the change itself.
//
// A copy within a window takes only what the window shows, so a move is only
// right while no part of the window is covered or off the screen. The server
// tells that on a connection of this surface's own, whose event mask no other
// part of the program changes.
class XWindowSurface : public QObject {
public:
    // Null off X, or where the server's pixels are not the 32-bit words of
    // the backing store's image in the same byte order.
    static std::unique_ptr<XWindowSurface> create(QWidget* window);
    ~XWindowSurface() override;

    // The window is on screen whole, as far as the server has told.
    bool shownWhole() const;
    // In the window's own coordinates; requests go out in the order made,
    // with the backing store's, on the application's connection.
    void copy(const QRect& source, int dx, int dy);
    void put(const QImage& image, const QRect& rect);
    void flush();

    // What the window shows that the backing store's image does not hold:
    // pixels moved in the window only, in a surface's own coordinates. The
    // backing store shows the window from its image (and its own
    // server-side copy of it) after an expose, so those surfaces paint that
    // region again first.
    void addBehind(QWidget* surface, const QRegion& region);
    // Drawn into the image again by the surface, in its own coordinates.
    void heldAgain(QWidget* surface, const QRegion& region);
    // Paints what is behind into the image now; false, with it kept, while
    // the window cannot be painted.
    bool catchUp();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    XWindowSurface(QWidget* window, xcb_connection_t* app, xcb_connection_t* own);
    void watch();
    void readEvents();

    QWidget* m_window;
    xcb_connection_t* m_app;
    xcb_connection_t* m_own;
    QSocketNotifier* m_notifier = nullptr;
    std::uint32_t m_id = 0;
    std::uint32_t m_gc = 0;
    bool m_pixelsFit = false;
    bool m_whole = false;
    // Bytes of image data one request may carry.
    std::size_t m_maxImageBytes = 0;
    QByteArray m_rows;
    struct Behind {
        QPointer<QWidget> surface;
        QRegion region;
    };
    std::vector<Behind> m_behind;
};

} // namespace kolmir
