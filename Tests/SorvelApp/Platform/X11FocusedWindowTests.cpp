// Which window the test's X server sends keystrokes to, set up with plain X requests (no
// window manager runs): the focus on nothing, inside a top-level window, on a frame around
// one, following the pointer, on a panel, on a window manager's own window and on one of this
// process's own windows.
#include "SorvelApp/Platform/X11FocusedWindow.hpp"

#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace sorvel {
namespace {

using Focus = X11FocusedWindow::Focus;

class X11FocusedWindowOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        m_connection = xcb_connect(nullptr, nullptr);
        ASSERT_EQ(xcb_connection_has_error(m_connection), 0);
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    void TearDown() override { xcb_disconnect(m_connection); }

    // A mapped 200x200 window at (x, y) of its parent, with WM_CLASS when instance is given.
    xcb_window_t window(xcb_window_t parent, int x, int y, const char* instance = nullptr,
                        const char* className = nullptr) {
        const xcb_window_t id = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, parent, static_cast<int16_t>(x),
                          static_cast<int16_t>(y), 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
        if (instance != nullptr) {
            std::string value = std::string(instance) + '\0' + className + '\0';
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS,
                                XCB_ATOM_STRING, 8, static_cast<uint32_t>(value.size()),
                                value.data());
        }
        xcb_map_window(m_connection, id);
        return id;
    }

    // A mapped 1x1 window off the screen that no window manager would manage, the kind a
    // manager keeps for itself.
    xcb_window_t hiddenWindow() {
        const xcb_window_t id = xcb_generate_id(m_connection);
        const uint32_t overrideRedirect = 1;
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, id, m_root, -100, -100, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                          XCB_CW_OVERRIDE_REDIRECT, &overrideRedirect);
        xcb_map_window(m_connection, id);
        return id;
    }

    // Sets a WINDOW property of the root, as a window manager does.
    void setRootWindowProperty(std::string_view name, xcb_window_t value) {
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, atom(name),
                            XCB_ATOM_WINDOW, 32, 1, &value);
    }

    xcb_atom_t atom(std::string_view name) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            m_connection,
            xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(name.size()), name.data()),
            nullptr);
        const xcb_atom_t result = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
        return result;
    }

    void setFocus(xcb_window_t window) {
        xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_NONE, window, XCB_CURRENT_TIME);
        sync();
    }

    void movePointer(int x, int y) {
        xcb_warp_pointer(m_connection, XCB_WINDOW_NONE, m_root, 0, 0, 0, 0, static_cast<int16_t>(x),
                         static_cast<int16_t>(y));
        sync();
    }

    // Once this round trip returns, the server has carried out every request before it, so
    // the probe's own connection sees their effect.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};

TEST_F(X11FocusedWindowOnX11, NothingFocusedIsNothing) {
    window(m_root, 0, 0, "xterm", "XTerm");
    setFocus(XCB_WINDOW_NONE);
    EXPECT_EQ(X11FocusedWindow::current(), X11FocusedWindow{.focus = Focus::nothing});
}

TEST_F(X11FocusedWindowOnX11, AWidgetInsideAWindowNamesItsApplication) {
    const xcb_window_t top = window(m_root, 0, 0, "xterm", "XTerm");
    const xcb_window_t inner = window(window(top, 10, 10), 5, 5);
    setFocus(inner);
    EXPECT_EQ(
        X11FocusedWindow::current(),
        (X11FocusedWindow{.focus = Focus::window, .instanceName = "xterm", .className = "XTerm"}));
}

TEST_F(X11FocusedWindowOnX11, AFrameAroundAWindowNamesTheWindowInside) {
    const xcb_window_t frame = window(m_root, 0, 0);
    window(frame, 0, 20, "konsole", "konsole");
    setFocus(frame);
    EXPECT_EQ(X11FocusedWindow::current(),
              (X11FocusedWindow{
                  .focus = Focus::window, .instanceName = "konsole", .className = "konsole"}));
}

TEST_F(X11FocusedWindowOnX11, FocusFollowingThePointerIsTheWindowUnderIt) {
    window(m_root, 300, 300, "gedit", "Gedit");
    setFocus(XCB_INPUT_FOCUS_POINTER_ROOT);
    movePointer(350, 350);
    EXPECT_EQ(
        X11FocusedWindow::current(),
        (X11FocusedWindow{.focus = Focus::window, .instanceName = "gedit", .className = "Gedit"}));
    // Over the bare desktop the keystrokes reach nobody.
    movePointer(900, 900);
    EXPECT_EQ(X11FocusedWindow::current(), X11FocusedWindow{.focus = Focus::nothing});
}

TEST_F(X11FocusedWindowOnX11, APanelTakesNoText) {
    const xcb_window_t panel = window(m_root, 0, 0, "panel", "Panel");
    const xcb_atom_t dock = atom("_NET_WM_WINDOW_TYPE_DOCK");
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, panel, atom("_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &dock);
    setFocus(panel);
    const X11FocusedWindow found = X11FocusedWindow::current();
    EXPECT_EQ(found.focus, Focus::window);
    EXPECT_TRUE(found.takesNoText);
}

// Openbox keeps the focus on the window that names it when no client has it.
TEST_F(X11FocusedWindowOnX11, TheWindowManagersOwnWindowIsNothing) {
    const xcb_window_t manager = hiddenWindow();
    const std::string emptyClass(2, '\0');
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, manager, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, 2, emptyClass.data());
    setFocus(manager);
    // Without a manager naming it, it is just some window.
    EXPECT_EQ(X11FocusedWindow::current().focus, Focus::window);
    setRootWindowProperty("_NET_SUPPORTING_WM_CHECK", manager);
    setFocus(manager);
    EXPECT_EQ(X11FocusedWindow::current(), X11FocusedWindow{.focus = Focus::nothing});
}

// Other managers park the focus on a hidden window of their own and say no client is active.
TEST_F(X11FocusedWindowOnX11, AHiddenWindowWhileTheManagerSaysNoClientIsActiveIsNothing) {
    setRootWindowProperty("_NET_SUPPORTING_WM_CHECK", hiddenWindow());
    const xcb_window_t parking = hiddenWindow();
    const xcb_window_t client = window(m_root, 0, 0, "gedit", "Gedit");
    const xcb_window_t popup = hiddenWindow();
    const std::string popupClass = std::string("menu") + '\0' + "Menu" + '\0';
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, popup, XCB_ATOM_WM_CLASS,
                        XCB_ATOM_STRING, 8, static_cast<uint32_t>(popupClass.size()),
                        popupClass.data());

    setRootWindowProperty("_NET_ACTIVE_WINDOW", XCB_WINDOW_NONE);
    setFocus(parking);
    EXPECT_EQ(X11FocusedWindow::current(), X11FocusedWindow{.focus = Focus::nothing});
    // An application's own unmanaged window (a menu) takes keystrokes for that application.
    setFocus(popup);
    EXPECT_EQ(X11FocusedWindow::current().focus, Focus::window);
    // A hidden window while a client is active is not the manager saying "nothing".
    setRootWindowProperty("_NET_ACTIVE_WINDOW", client);
    setFocus(parking);
    EXPECT_EQ(X11FocusedWindow::current().focus, Focus::window);
}

// A window of this process is told apart by the process id its application put on it.
TEST_F(X11FocusedWindowOnX11, AWindowOfThisProcessIsItsOwn) {
    const xcb_atom_t pidProperty = atom("_NET_WM_PID");
    for (const uint32_t pid :
         {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(getpid()) + 1}) {
        const xcb_window_t top = window(m_root, 0, 0, "sorvel", "Sorvel");
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, top, pidProperty,
                            XCB_ATOM_CARDINAL, 32, 1, &pid);
        setFocus(window(top, 10, 10));
        const X11FocusedWindow found = X11FocusedWindow::current();
        EXPECT_EQ(found.focus, Focus::window);
        EXPECT_EQ(found.ownProcess, pid == static_cast<uint32_t>(getpid())) << pid;
    }
}

TEST_F(X11FocusedWindowOnX11, NoDisplayIsUnknown) {
    EXPECT_EQ(X11FocusedWindow::current(":4242"), X11FocusedWindow{});
}

} // namespace
} // namespace sorvel
