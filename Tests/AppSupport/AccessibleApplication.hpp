#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel::test {

// Another process's user interface as an assistive tool sees it on the AT-SPI bus of a
// ...WithAccessibility private desktop: elements found by role and accessible name, pressed and
// filled through their accessibility interfaces rather than at screen positions.
//
// Every lookup reads the tree afresh (nothing cached from an earlier call) and walks only
// elements that are showing, so hidden pages and closed dialogs never match. A lookup that
// finds nothing answers empty or false; callers wait for the element with test::waitFor.
class AccessibleApplication {
public:
    enum class Role { frame, dialog, pushButton, listItem, label, passwordText };

    struct Extents {
        int x;
        int y;
        int width;
        int height;
    };

    // Waits until the process has put its application on the bus; throws when it has not
    // within the timeout.
    AccessibleApplication(pid_t pid, std::chrono::milliseconds timeout);
    ~AccessibleApplication();
    AccessibleApplication(const AccessibleApplication&) = delete;
    AccessibleApplication& operator=(const AccessibleApplication&) = delete;

    bool showing(Role role, std::string_view name) const;
    // Runs the element's press (or click) action; false when it is not there or not enabled.
    bool press(Role role, std::string_view name) const;
    // Replaces the whole text of an editable element; an empty name takes the first showing
    // element of the role.
    bool setText(Role role, std::string_view name, std::string_view text) const;
    // Where the element lies on the screen, for pointer clicks where no action exists.
    std::optional<Extents> screenExtents(Role role, std::string_view name) const;
    // The showing elements, one "role: name" line each, indented by depth: for failure messages.
    std::string describe() const;

private:
    struct Found;
    std::optional<Found> find(Role role, std::string_view name) const;

    void* application_ = nullptr; // AtspiAccessible*, owned
};

} // namespace sorvel::test
