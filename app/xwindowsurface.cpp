/*
 * Moves and writes pixels directly in a window on an X server. Two connections share the work: the
 * application's carries the drawing, and a private one listens for how much of the window is
 * visible. Showing the window runs watch(), which creates the graphics context and selects the
 * events; readEvents() then keeps m_whole up to date. Callers need shownWhole() to be true before
 * copy() or put(), and flush() to send what these queued. Regions that the backing store lacks are
 * collected by addBehind() and repainted by catchUp(). Without X support, create() returns null
 * and the rest does nothing.
 */
#include "xwindowsurface.h"

#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QSocketNotifier>
#include <QWidget>
#include <QWindow>

#ifdef KOLMIR_X11_SURFACE
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#endif

namespace kolmir {

#ifdef KOLMIR_X11_SURFACE

namespace {
constexpr std::uint8_t kDepth = 24;
// 32 bits for each pixel, as pixelsFit() demands, so a row of any width already ends on a word and
// needs no padding.
constexpr std::uint32_t kBytesPerPixel = 4;

// The server keeps pixels of depth 24 as the backing store's image does:
// 32-bit words, least significant byte first, rows padded to a word.
bool pixelsFit(xcb_connection_t* connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection);
    if (setup == nullptr || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == kDepth)
            return it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
    }
    return false;
}

// Red in the high byte and blue in the low, as in the image.
bool isRgb(const xcb_setup_t* setup, xcb_visualid_t id)
{
    for (auto screen = xcb_setup_roots_iterator(setup); screen.rem > 0; xcb_screen_next(&screen)) {
        for (auto depth = xcb_screen_allowed_depths_iterator(screen.data); depth.rem > 0; xcb_depth_next(&depth)) {
            for (auto visual = xcb_depth_visuals_iterator(depth.data); visual.rem > 0; xcb_visualtype_next(&visual)) {
                // The masks are compared only for a true colour visual, where they fix a pixel's
                // colour without a changeable colour map.
                if (visual.data->visual_id == id)
                    return visual.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && visual.data->red_mask == 0xff0000
                        && visual.data->green_mask == 0xff00 && visual.data->blue_mask == 0xff;
            }
        }
    }
    return false;
}
} // namespace

std::unique_ptr<XWindowSurface> XWindowSurface::create(QWidget* window)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* app = x11 != nullptr ? x11->connection() : nullptr;
    if (app == nullptr || !pixelsFit(app))
        return nullptr;
    const QByteArray display = qgetenv("DISPLAY");
    xcb_connection_t* own = xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr);
    // xcb_connect() does not return null on failure but a connection in an error state, which has
    // to be disconnected as well.
    if (xcb_connection_has_error(own)) {
        xcb_disconnect(own);
        return nullptr;
    }
    return std::unique_ptr<XWindowSurface>(new XWindowSurface(window, app, own));
}

XWindowSurface::XWindowSurface(QWidget* window, xcb_connection_t* app, xcb_connection_t* own)
    : m_window(window)
    , m_app(app)
    , m_own(own)
{
    const std::uint32_t maxRequest = xcb_get_maximum_request_length(m_app);
    // The server's limit counts 4-byte units and includes the request header: 65535 units are
    // 262140 bytes, less 24 for the header leaves 262116 for pixels.
    m_maxImageBytes = std::size_t(maxRequest) * 4 - sizeof(xcb_put_image_request_t);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_own), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &XWindowSurface::readEvents);
    // Whether a window is covered is only told when it changes: a window
    // already on screen is watched from the next time it is shown.
    m_window->installEventFilter(this);
}

XWindowSurface::~XWindowSurface()
{
    // The context was made on the application's connection, so closing the private one would not
    // release it. It is 0 if watch() never got as far as creating one.
    if (m_gc != 0) {
        xcb_free_gc(m_app, m_gc);
        xcb_flush(m_app);
    }
    xcb_disconnect(m_own);
}

bool XWindowSurface::shownWhole() const
{
    // Qt may give the widget a new native window; the ids then differ and the answer is no until
    // watch() has taken up the new one. internalWinId() creates no window by being asked.
    return m_whole && m_pixelsFit && m_window->internalWinId() == m_id;
}

bool XWindowSurface::eventFilter(QObject* watched, QEvent* event)
{
    // Shown before the window is mapped: selected then, the server tells how
    // much of it the map leaves visible.
    if (watched == m_window && event->type() == QEvent::Show)
        watch();
    // Painted before the window handles the expose, which shows the exposed
    // part from the image.
    if (event->type() == QEvent::Expose && watched == m_window->windowHandle())
        catchUp();
    // The events are only observed, so they still reach the window.
    return false;
}

void XWindowSurface::addBehind(QWidget* surface, const QRegion& region)
{
    for (Behind& behind : m_behind) {
        if (behind.surface == surface) {
            behind.region += region;
            return;
        }
    }
    // One entry for each surface: later regions are merged into it, and it stays in the list after
    // its region has been emptied.
    m_behind.push_back(Behind{surface, region});
}

void XWindowSurface::heldAgain(QWidget* surface, const QRegion& region)
{
    for (Behind& behind : m_behind) {
        if (behind.surface == surface && !region.isEmpty())
            behind.region -= region;
    }
}

// Returns false if a region is still owed because the window cannot be painted; that region is
// kept and tried again at the next expose.
bool XWindowSurface::catchUp()
{
    const QWindow* handle = m_window->windowHandle();
    const bool canPaint = m_window->isVisible() && handle != nullptr && handle->isExposed();
    bool caughtUp = true;
    for (Behind& behind : m_behind) {
        if (behind.surface == nullptr || behind.region.isEmpty())
            continue;
        // repaint() draws nothing on a hidden widget, so clearing the region here would lose it.
        if (!canPaint) {
            caughtUp = false;
            continue;
        }
        // By the surface itself: a repaint of the window's region does not
        // reach a pane's viewport from here.
        behind.surface->repaint(behind.region);
        behind.region = QRegion();
    }
    return caughtUp;
}

void XWindowSurface::watch()
{
    const auto id = std::uint32_t(m_window->winId());
    if (id == m_id || id == 0)
        return;
    // Nothing is known of the new window until its first visibility event arrives.
    m_whole = false;
    const std::uint32_t mask = XCB_EVENT_MASK_VISIBILITY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    // X keeps an event mask for each client, so selecting on the private connection leaves the
    // mask of Qt's own connection as it was.
    xcb_change_window_attributes(m_own, id, XCB_CW_EVENT_MASK, &mask);
    // The reply also says the selection was made before the window is mapped.
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_own, xcb_get_geometry(m_own, id), nullptr);
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(m_own, xcb_get_window_attributes(m_own, id), nullptr);
    // A missing reply counts as unsuitable, which keeps shownWhole() false for this window.
    m_pixelsFit = geometry != nullptr && attributes != nullptr && geometry->depth == kDepth
        && isRgb(xcb_get_setup(m_own), attributes->visual);
    std::free(geometry);
    std::free(attributes);
    if (m_gc != 0)
        xcb_free_gc(m_app, m_gc);
    // A copy within the window asks for no exposure events: a move is only
    // made while the whole window is shown.
    const std::uint32_t noExposures = 0;
    m_gc = xcb_generate_id(m_app);
    xcb_create_gc(m_app, m_gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    // Set before readEvents() runs, since that drops visibility events for other ids.
    m_id = id;
    if (QWindow* handle = m_window->windowHandle())
        handle->installEventFilter(this);
    // Waiting for the replies above may already have moved events from the socket into xcb's
    // queue, where the notifier does not see them; they are fetched here.
    readEvents();
}

void XWindowSurface::readEvents()
{
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_own)) {
        // The top bit only marks events that another client sent, so it is masked off.
        switch (event->response_type & 0x7f) {
        case XCB_VISIBILITY_NOTIFY: {
            const auto* visibility = reinterpret_cast<const xcb_visibility_notify_event_t*>(event);
            if (visibility->window == m_id)
                m_whole = visibility->state == XCB_VISIBILITY_UNOBSCURED;
            break;
        }
        case XCB_UNMAP_NOTIFY:
        case XCB_DESTROY_NOTIFY:
            m_whole = false;
            break;
        default:
            break;
        }
        std::free(event);
    }
    // A closed socket stays readable and would wake the notifier without end. With no more news of
    // visibility, the window is taken as covered.
    if (xcb_connection_has_error(m_own)) {
        m_whole = false;
        m_notifier->setEnabled(false);
    }
}

// Needs the window id and context from watch(). A source at y = 20 with dy = -20 lands at y = 0;
// the server copes with source and target overlapping.
void XWindowSurface::copy(const QRect& source, int dx, int dy)
{
    xcb_copy_area(m_app, m_id, m_id, m_gc, std::int16_t(source.x()), std::int16_t(source.y()),
                  std::int16_t(source.x() + dx), std::int16_t(source.y() + dy), std::uint16_t(source.width()),
                  std::uint16_t(source.height()));
}

void XWindowSurface::put(const QImage& image, const QRect& rect)
{
    // Clipped to the image, because the rows are read straight from its memory; a pixel has the
    // same position in image and window.
    const QRect area = rect & image.rect();
    if (area.isEmpty() || image.depth() != 32)
        return;
    const std::size_t rowBytes = std::size_t(area.width()) * kBytesPerPixel;
    // An area 1000 pixels wide has 4000 bytes a row, so a limit of 262116 bytes allows 65 rows:
    // 150 rows go out as 65, 65 and 20.
    const int rowsPerRequest = int(qMax<std::size_t>(1, m_maxImageBytes / rowBytes));
    for (int y = area.top(); y <= area.bottom(); y += rowsPerRequest) {
        const int rows = qMin(rowsPerRequest, area.bottom() + 1 - y);
        m_rows.resize(qsizetype(rowBytes) * rows);
        char* out = m_rows.data();
        // The image's rows are as long as the whole image, while the request wants those of the
        // area end to end, so they are packed first.
        for (int row = 0; row < rows; ++row)
            std::memcpy(out + row * rowBytes, image.constScanLine(y + row) + area.left() * kBytesPerPixel, rowBytes);
        xcb_put_image(m_app, XCB_IMAGE_FORMAT_Z_PIXMAP, m_id, m_gc, std::uint16_t(area.width()), std::uint16_t(rows),
                      std::int16_t(area.left()), std::int16_t(y), 0, kDepth, std::uint32_t(rowBytes * rows),
                      reinterpret_cast<const std::uint8_t*>(out));
    }
}

void XWindowSurface::flush()
{
    // xcb holds requests back in a buffer; this sends the queued copies and puts together.
    xcb_flush(m_app);
}

#else

// Built without X: no window is drawn this way.
std::unique_ptr<XWindowSurface> XWindowSurface::create(QWidget*)
{
    return nullptr;
}
XWindowSurface::~XWindowSurface() = default;
bool XWindowSurface::shownWhole() const { return false; }
bool XWindowSurface::eventFilter(QObject*, QEvent*) { return false; }
void XWindowSurface::addBehind(QWidget*, const QRegion&) {}
void XWindowSurface::heldAgain(QWidget*, const QRegion&) {}
// Nothing is ever recorded as behind in this build, so there is nothing left to catch up with.
bool XWindowSurface::catchUp() { return true; }
void XWindowSurface::copy(const QRect&, int, int) {}
void XWindowSurface::put(const QImage&, const QRect&) {}
void XWindowSurface::flush() {}

#endif

} // namespace kolmir
