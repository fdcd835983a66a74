#include "SorvelApp/Platform/X11FocusedWindow.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace sorvel {

namespace {

// xcb rather than Xlib: a request about a window that has just gone returns an error reply
// here, where Xlib would call the process-wide error handler (whose default exits).
struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct ReplyFree {
    void operator()(void* reply) const { std::free(reply); }
};
template <typename T> using Reply = std::unique_ptr<T, ReplyFree>;

// At most this many windows are looked at going up or down the tree, so a deep or changing tree
// cannot keep the caller waiting.
constexpr int maxWindowsVisited = 64;

xcb_window_t rootOfScreen(xcb_connection_t* connection, int screenNumber) {
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; screens.rem > 0; ++index, xcb_screen_next(&screens))
        if (index == screenNumber)
            return screens.data->root;
    return XCB_WINDOW_NONE;
}

xcb_atom_t existingAtom(xcb_connection_t* connection, const char* name) {
    const auto cookie =
        xcb_intern_atom(connection, 1, static_cast<std::uint16_t>(std::strlen(name)), name);
    const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection, cookie, nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// WM_CLASS: the instance name and the class name, each ended by a NUL.
std::optional<std::pair<std::string, std::string>> windowClass(xcb_connection_t* connection,
                                                               xcb_window_t window) {
    const auto cookie =
        xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256);
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_STRING || reply->format != 8)
        return std::nullopt;
    const std::string bytes(static_cast<const char*>(xcb_get_property_value(reply.get())),
                            static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    const std::size_t end = bytes.find('\0');
    std::string instance = bytes.substr(0, end);
    std::string className = end == std::string::npos ? std::string() : bytes.substr(end + 1);
    className = className.substr(0, className.find('\0'));
    return std::pair{std::move(instance), std::move(className)};
}

struct TreeLinks {
    xcb_window_t parent = XCB_WINDOW_NONE;
    std::vector<xcb_window_t> children;
};

std::optional<TreeLinks> treeLinks(xcb_connection_t* connection, xcb_window_t window) {
    const Reply<xcb_query_tree_reply_t> reply(
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
    if (!reply)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    return TreeLinks{.parent = reply->parent,
                     .children = std::vector<xcb_window_t>(
                         children, children + xcb_query_tree_children_length(reply.get()))};
}

// The window carrying WM_CLASS for the focused one: the focus usually sits on the client's
// top-level window or inside it; under a window manager it may sit on the frame around it.
std::optional<xcb_window_t> clientWindow(xcb_connection_t* connection, xcb_window_t root,
                                         xcb_window_t focused) {
    xcb_window_t window = focused;
    for (int step = 0; step < maxWindowsVisited && window != root && window != XCB_WINDOW_NONE;
         ++step) {
        if (windowClass(connection, window))
            return window;
        const std::optional<TreeLinks> links = treeLinks(connection, window);
        if (!links)
            return std::nullopt;
        window = links->parent;
    }
    std::deque<xcb_window_t> pending{focused};
    for (int visited = 0; !pending.empty() && visited < maxWindowsVisited; ++visited) {
        const xcb_window_t next = pending.front();
        pending.pop_front();
        if (next != focused && windowClass(connection, next))
            return next;
        if (const std::optional<TreeLinks> links = treeLinks(connection, next))
            pending.insert(pending.end(), links->children.begin(), links->children.end());
    }
    return std::nullopt;
}

// The single WINDOW or CARDINAL value of a property; nullopt when the window has none.
std::optional<std::uint32_t> single32(xcb_connection_t* connection, xcb_window_t window,
                                      const char* property, xcb_atom_t type) {
    const xcb_atom_t name = existingAtom(connection, property);
    if (name == XCB_ATOM_NONE)
        return std::nullopt;
    const Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, name, type, 0, 1), nullptr));
    if (!reply || reply->type != type || reply->format != 32 ||
        xcb_get_property_value_length(reply.get()) != 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

bool isOverrideRedirect(xcb_connection_t* connection, xcb_window_t window) {
    const Reply<xcb_get_window_attributes_reply_t> reply(xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr));
    return reply && reply->override_redirect != 0;
}

// A window of the window manager itself, where it parks the keyboard focus when no client has
// it: keystrokes sent there reach no application. Openbox and others park it on the window
// that names the manager (_NET_SUPPORTING_WM_CHECK on the root). Others park it on a hidden
// window of their own: one the manager does not manage (override-redirect), of no application
// (no WM_CLASS), while the manager says no client is active (_NET_ACTIVE_WINDOW unset or
// None). Without a manager nothing here applies.
bool isManagerWindow(xcb_connection_t* connection, xcb_window_t root, xcb_window_t focused,
                     bool hasClass) {
    const std::optional<std::uint32_t> manager =
        single32(connection, root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (!manager || *manager == XCB_WINDOW_NONE)
        return false;
    if (*manager == focused)
        return true;
    if (hasClass || !isOverrideRedirect(connection, focused))
        return false;
    const std::optional<std::uint32_t> active =
        single32(connection, root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return !active || *active == XCB_WINDOW_NONE;
}

bool isDesktopOrDock(xcb_connection_t* connection, xcb_window_t window) {
    const xcb_atom_t typeProperty = existingAtom(connection, "_NET_WM_WINDOW_TYPE");
    if (typeProperty == XCB_ATOM_NONE)
        return false;
    const xcb_atom_t desktop = existingAtom(connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
    const xcb_atom_t dock = existingAtom(connection, "_NET_WM_WINDOW_TYPE_DOCK");
    const auto cookie = xcb_get_property(connection, 0, window, typeProperty, XCB_ATOM_ATOM, 0, 32);
    const Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(connection, cookie, nullptr));
    if (!reply || reply->type != XCB_ATOM_ATOM || reply->format != 32)
        return false;
    const auto* types = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get()));
    const int count = xcb_get_property_value_length(reply.get()) / 4;
    for (int index = 0; index < count; ++index)
        if (types[index] != XCB_ATOM_NONE && (types[index] == desktop || types[index] == dock))
            return true;
    return false;
}

} // namespace

X11FocusedWindow X11FocusedWindow::current(const QString& displayName) {
    const QByteArray name = displayName.toLocal8Bit();
    int screenNumber = 0;
    const Connection connection(
        xcb_connect(displayName.isEmpty() ? nullptr : name.constData(), &screenNumber));
    xcb_connection_t* c = connection.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0)
        return {};
    const xcb_window_t root = rootOfScreen(c, screenNumber);
    const Reply<xcb_get_input_focus_reply_t> focusReply(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    if (!focusReply || root == XCB_WINDOW_NONE)
        return {};

    xcb_window_t focused = focusReply->focus;
    if (focused == XCB_WINDOW_NONE)
        return {.focus = Focus::nothing};
    if (focused == XCB_INPUT_FOCUS_POINTER_ROOT || focused == root) {
        // Keystrokes go to the top-level window under the pointer; over the bare root, nowhere.
        const Reply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr));
        if (!pointer)
            return {};
        if (!pointer->same_screen || pointer->child == XCB_WINDOW_NONE)
            return {.focus = Focus::nothing};
        focused = pointer->child;
    }

    X11FocusedWindow result{.focus = Focus::window};
    const xcb_window_t client = clientWindow(c, root, focused).value_or(focused);
    if (auto names = windowClass(c, client)) {
        result.instanceName = std::move(names->first);
        result.className = std::move(names->second);
    }
    const bool hasClass = !result.instanceName.empty() || !result.className.empty();
    if (isManagerWindow(c, root, focused, hasClass))
        return {.focus = Focus::nothing};
    result.takesNoText = isDesktopOrDock(c, client);
    const std::optional<std::uint32_t> pid = single32(c, client, "_NET_WM_PID", XCB_ATOM_CARDINAL);
    result.ownProcess = pid && *pid == static_cast<std::uint32_t>(getpid());
    return result;
}

} // namespace sorvel
