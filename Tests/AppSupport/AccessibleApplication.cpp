/*
 * Finds and operates the widgets of another process through the AT-SPI library. The constructor
 * connects to the bus and keeps a reference to the application object whose process id matches.
 * Each query or action then goes through find, which searches the tree below that object and
 * returns an owned element, and asks it for the interface it needs. Library errors are collected
 * in an ErrorSlot and end as a false or empty answer or a skipped element, while failing to
 * connect or to find the process throws.
 */
#include "AppSupport/AccessibleApplication.hpp"

#include "AppSupport/QtWaiting.hpp"

#include <atspi/atspi.h>

#include <deque>
#include <memory>
#include <stdexcept>

namespace sorvel::test {

namespace {

// Drops one GObject reference. unique_ptr does not call its deleter for null, so a Ref may hold a
// null result.
struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using Ref = std::unique_ptr<T, Unref>;

// Owns the GError a library call may set. GLib expects the error pointer to be null on entry, so a
// slot must be reset after a failure before it is passed on again.
struct ErrorSlot {
    ~ErrorSlot() { reset(); }
    void reset() {
        if (error != nullptr)
            g_error_free(error);
        error = nullptr;
    }
    explicit operator bool() const { return error != nullptr; }
    GError* error = nullptr;
};

// Takes ownership of the string and frees it; null becomes an empty string.
std::string takeText(gchar* text) {
    std::string result = text != nullptr ? text : "";
    g_free(text);
    return result;
}

// An element whose state set cannot be read counts as not having the state.
bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    Ref<AtspiStateSet> states(atspi_accessible_get_state_set(accessible));
    return states && atspi_state_set_contains(states.get(), state);
}

AtspiRole atspiRole(AccessibleApplication::Role role) {
    using Role = AccessibleApplication::Role;
    switch (role) {
    case Role::frame:
        return ATSPI_ROLE_FRAME;
    case Role::dialog:
        return ATSPI_ROLE_DIALOG;
    case Role::pushButton:
        return ATSPI_ROLE_PUSH_BUTTON;
    case Role::listItem:
        return ATSPI_ROLE_LIST_ITEM;
    case Role::label:
        return ATSPI_ROLE_LABEL;
    case Role::passwordText:
        return ATSPI_ROLE_PASSWORD_TEXT;
    }
    return ATSPI_ROLE_INVALID;
}

AtspiAccessible* asAccessible(void* object) {
    return static_cast<AtspiAccessible*>(object);
}

} // namespace

// Holds its own reference, so the element object stays valid while the caller queries its
// interfaces.
struct AccessibleApplication::Found {
    Ref<AtspiAccessible> element;
};

AccessibleApplication::AccessibleApplication(pid_t pid, std::chrono::milliseconds timeout) {
    // 0: connected now, 1: already connected; anything else means no bus to ask.
    if (atspi_init() > 1)
        throw std::runtime_error("no AT-SPI bus; the test needs a ...WithAccessibility suite");
    // A loaded machine answers slowly; the library's default gives up after 0.8 s.
    atspi_set_timeout(10000, 30000);
    // One pass over the applications now on the bus. A failed child count skips the loop and
    // answers false, so waitFor can ask again.
    const auto registered = [&] {
        Ref<AtspiAccessible> desktop(atspi_get_desktop(0));
        ErrorSlot error;
        const gint count = atspi_accessible_get_child_count(desktop.get(), &error.error);
        for (gint index = 0; !error && index < count; ++index) {
            Ref<AtspiAccessible> candidate(
                atspi_accessible_get_child_at_index(desktop.get(), index, &error.error));
            // An application may leave between the count and this call; it is skipped and the
            // search goes on.
            if (error || !candidate) {
                error.reset();
                continue;
            }
            const guint owner = atspi_accessible_get_process_id(candidate.get(), &error.error);
            if (!error && owner == static_cast<guint>(pid)) {
                // The reference passes from the Ref to application_, and the destructor drops it.
                application_ = candidate.release();
                return true;
            }
            error.reset();
        }
        return false;
    };
    if (waitFor(registered, timeout))
        return;
    throw std::runtime_error("process " + std::to_string(pid) +
                             " did not appear on the AT-SPI bus");
}

AccessibleApplication::~AccessibleApplication() {
    if (application_ != nullptr)
        g_object_unref(application_);
}

// Searches breadth first, so of several matches the one nearest the root wins, and on one level
// the one queued first. An empty name matches any element of the role.
std::optional<AccessibleApplication::Found>
AccessibleApplication::find(Role role, std::string_view name) const {
    AtspiAccessible* application = asAccessible(application_);
    // States and names change between calls; the library would otherwise answer from its cache.
    atspi_accessible_clear_cache(application);
    const AtspiRole wanted = atspiRole(role);
    std::deque<Ref<AtspiAccessible>> pending;
    // The queue drops a reference for each node it finishes with, so the root needs an extra one
    // to leave application_ valid.
    pending.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(application)));
    while (!pending.empty()) {
        Ref<AtspiAccessible> node = std::move(pending.front());
        pending.pop_front();
        const bool isApplication = node.get() == application;
        // Skipping a node that is not showing drops its whole subtree. The application object is
        // exempt, otherwise the search could end at the root.
        if (!isApplication && !hasState(node.get(), ATSPI_STATE_SHOWING))
            continue;
        ErrorSlot error;
        if (!isApplication && atspi_accessible_get_role(node.get(), &error.error) == wanted &&
            !error) {
            const std::string text = takeText(atspi_accessible_get_name(node.get(), &error.error));
            if (!error && (name.empty() || text == name))
                return Found{std::move(node)};
        }
        // A failed role or name query rules out this node as a match, but its children are still
        // searched.
        error.reset();
        const gint count = atspi_accessible_get_child_count(node.get(), &error.error);
        for (gint index = 0; !error && index < count; ++index) {
            AtspiAccessible* child =
                atspi_accessible_get_child_at_index(node.get(), index, &error.error);
            if (child != nullptr)
                pending.emplace_back(child);
            // Cleared so that one unreadable child does not stop the loop before its siblings.
            error.reset();
        }
    }
    return std::nullopt;
}

bool AccessibleApplication::showing(Role role, std::string_view name) const {
    return find(role, name).has_value();
}

// True means the action was found and the library reported that it ran, not that the interface has
// finished reacting to it.
bool AccessibleApplication::press(Role role, std::string_view name) const {
    const auto found = find(role, name);
    if (!found || !hasState(found->element.get(), ATSPI_STATE_SENSITIVE))
        return false;
    Ref<AtspiAction> action(atspi_accessible_get_action_iface(found->element.get()));
    if (!action)
        return false;
    ErrorSlot error;
    const gint count = atspi_action_get_n_actions(action.get(), &error.error);
    for (gint index = 0; !error && index < count; ++index) {
        const std::string actionName =
            takeText(atspi_action_get_action_name(action.get(), index, &error.error));
        if (error)
            break;
        // Action names are compared without regard to case, so "Press" matches too. The first
        // match decides the answer.
        if (g_ascii_strcasecmp(actionName.c_str(), "press") == 0 ||
            g_ascii_strcasecmp(actionName.c_str(), "click") == 0)
            return atspi_action_do_action(action.get(), index, &error.error) && !error;
    }
    return false;
}

bool AccessibleApplication::setText(Role role, std::string_view name, std::string_view text) const {
    const auto found = find(role, name);
    if (!found)
        return false;
    Ref<AtspiEditableText> editable(atspi_accessible_get_editable_text_iface(found->element.get()));
    if (!editable)
        return false;
    ErrorSlot error;
    // The library needs a null-terminated string, which a string_view does not promise.
    const std::string contents(text);
    return atspi_editable_text_set_text_contents(editable.get(), contents.c_str(), &error.error) &&
           !error;
}

std::optional<AccessibleApplication::Extents>
AccessibleApplication::screenExtents(Role role, std::string_view name) const {
    const auto found = find(role, name);
    if (!found)
        return std::nullopt;
    Ref<AtspiComponent> component(atspi_accessible_get_component_iface(found->element.get()));
    if (!component)
        return std::nullopt;
    ErrorSlot error;
    // The library allocates the rectangle, so each path below frees it; g_free accepts null.
    AtspiRect* rect =
        atspi_component_get_extents(component.get(), ATSPI_COORD_TYPE_SCREEN, &error.error);
    if (error || rect == nullptr) {
        g_free(rect);
        return std::nullopt;
    }
    // Copied out before the rectangle is freed.
    const Extents extents{rect->x, rect->y, rect->width, rect->height};
    g_free(rect);
    return extents;
}

std::string AccessibleApplication::describe() const {
    AtspiAccessible* application = asAccessible(application_);
    atspi_accessible_clear_cache(application);
    std::string lines;
    // A lambda cannot name itself, so it receives itself as its first argument in order to
    // recurse. The root is printed without a showing test, which applies to children alone.
    const auto visit = [&](const auto& self, AtspiAccessible* node, int depth) -> void {
        ErrorSlot error;
        const std::string role = takeText(atspi_accessible_get_role_name(node, &error.error));
        error.reset();
        const std::string name = takeText(atspi_accessible_get_name(node, &error.error));
        error.reset();
        // A failed query leaves its part empty but still prints the line. At depth 2 a button
        // named Save is indented by four spaces.
        lines += std::string(static_cast<std::size_t>(depth) * 2, ' ') + role + ": " + name + "\n";
        const gint count = atspi_accessible_get_child_count(node, &error.error);
        for (gint index = 0; !error && index < count; ++index) {
            Ref<AtspiAccessible> child(
                atspi_accessible_get_child_at_index(node, index, &error.error));
            // Cleared before the next round, so that a child that cannot be read is left out and
            // its siblings still appear.
            error.reset();
            if (child && hasState(child.get(), ATSPI_STATE_SHOWING))
                self(self, child.get(), depth + 1);
        }
    };
    visit(visit, application, 0);
    return lines;
}

} // namespace sorvel::test
