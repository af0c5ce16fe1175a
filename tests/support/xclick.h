#pragma once

// Clicks and keys as the X server delivers them, sent to the windows another
// process shows on that server: a test drives the real program there as a
// person at its desk would. Link X11::xcb.

#include <QByteArray>
#include <QList>

#include <xcb/xcb.h>

#include <cstdlib>

namespace kolmir::test {

class XClicker
{
public:
    // The display named by DISPLAY, or the one given (":5").
    explicit XClicker(const QByteArray& display = QByteArray())
        : m_connection(xcb_connect(display.isEmpty() ? nullptr : display.constData(), nullptr))
    {
    }
    ~XClicker() { xcb_disconnect(m_connection); }
    XClicker(const XClicker&) = delete;
    XClicker& operator=(const XClicker&) = delete;

    bool ok() const { return xcb_connection_has_error(m_connection) == 0; }

    // The mapped top-level windows of that process, with their names (WM_NAME
    // as Latin-1 or _NET_WM_NAME as UTF-8, whichever the window has).
    struct Window {
        xcb_window_t id = XCB_WINDOW_NONE;
        QByteArray name;
    };
    QList<Window> windowsOf(qint64 pid)
    {
        QList<Window> found;
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        const xcb_atom_t utf8Name = atom("_NET_WM_NAME");
        const xcb_atom_t utf8 = atom("UTF8_STRING");
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root()), nullptr);
        if (tree == nullptr)
            return found;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            const xcb_window_t w = children[i];
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, w), nullptr);
            const bool mapped = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!mapped
                || property(w, pidAtom, XCB_ATOM_CARDINAL) != QByteArray(reinterpret_cast<const char*>(&pid), 4))
                continue;
            QByteArray name = property(w, utf8Name, utf8);
            if (name.isEmpty())
                name = property(w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
            found.append({w, name});
        }
        std::free(tree);
        return found;
    }

    // The mapped top-level window of that process with that name, or none.
    xcb_window_t findWindow(qint64 pid, const QByteArray& name)
    {
        for (const Window& w : windowsOf(pid)) {
            if (w.name == name)
                return w.id;
        }
        return XCB_WINDOW_NONE;
    }

    // The window that has the keyboard's focus.
    xcb_window_t focus()
    {
        xcb_get_input_focus_reply_t* reply =
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr);
        const xcb_window_t w = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return w;
    }

    // Presses and lets go of the first button at (x, y) of the window.
    void click(xcb_window_t window, int x, int y)
    {
        xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), qint16(x), qint16(y)), nullptr);
        const qint16 rootX = at ? at->dst_x : qint16(x);
        const qint16 rootY = at ? at->dst_y : qint16(y);
        std::free(at);
        for (const bool press : {true, false}) {
            xcb_button_press_event_t event {};
            event.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
            event.detail = 1;
            event.time = XCB_CURRENT_TIME;
            event.root = root();
            event.event = window;
            event.child = XCB_WINDOW_NONE;
            event.root_x = rootX;
            event.root_y = rootY;
            event.event_x = qint16(x);
            event.event_y = qint16(y);
            event.state = press ? 0 : XCB_BUTTON_MASK_1;
            event.same_screen = 1;
            // No mask: the event goes to the client that made the window.
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        }
        xcb_flush(m_connection);
    }

    // Types printable ASCII text into the window, key by key, with Shift where
    // the server's keyboard has the character on its second level; false when
    // a character has no key.
    bool type(xcb_window_t window, const QByteArray& text)
    {
        for (const char c : text) {
            if (!key(window, xcb_keysym_t(uchar(c))))
                return false;
        }
        return true;
    }

    // The Return key.
    bool pressReturn(xcb_window_t window) { return key(window, 0xff0d); }

private:
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    bool key(xcb_window_t window, xcb_keysym_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_connection);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, quint8(count)), nullptr);
        if (map == nullptr)
            return false;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
        const int perCode = map->keysyms_per_keycode;
        int code = -1;
        quint16 state = 0;
        for (int i = 0; i < count && code < 0; ++i) {
            for (int level = 0; level < qMin(perCode, 2); ++level) {
                if (syms[i * perCode + level] == keysym) {
                    code = setup->min_keycode + i;
                    state = level == 1 ? XCB_MOD_MASK_SHIFT : 0;
                    break;
                }
            }
        }
        std::free(map);
        if (code < 0)
            return false;
        for (const bool press : {true, false}) {
            xcb_key_press_event_t event {};
            event.response_type = press ? XCB_KEY_PRESS : XCB_KEY_RELEASE;
            event.detail = xcb_keycode_t(code);
            event.time = XCB_CURRENT_TIME;
            event.root = root();
            event.event = window;
            event.child = XCB_WINDOW_NONE;
            event.state = state;
            event.same_screen = 1;
            xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
        }
        xcb_flush(m_connection);
        return true;
    }

    xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, quint16(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type)
    {
        xcb_get_property_reply_t* reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, name, type, 0, 256), nullptr);
        QByteArray value;
        if (reply != nullptr)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)),
                               xcb_get_property_value_length(reply));
        std::free(reply);
        return value;
    }

    xcb_connection_t* m_connection;
};

} // namespace kolmir::test
