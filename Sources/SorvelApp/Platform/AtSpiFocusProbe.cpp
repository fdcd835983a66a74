/*
 * Walks the accessibility tree from the desktop down to the focused element and sorts that element
 * into editable, not editable or unknown. The walk takes the first other application with an
 * active window, searches below it for the focused node, then hands role and settable state to
 * classify, which makes no bus calls. One deadline covers the application, window and descendant
 * searches, so time spent in one is gone for the others. GLib objects are held in ObjectRef so
 * that early returns release them.
 */
#include "SorvelApp/Platform/AtSpiFocusProbe.hpp"

#include <atspi/atspi.h>
#include <unistd.h>

#include <deque>

namespace sorvel {

namespace {

using Clock = std::chrono::steady_clock;

// Drops a GLib reference when it goes out of scope.
struct ObjectRef {
    explicit ObjectRef(gpointer object) : object(object) {}
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    // Moving empties the source, so a node taken out of the queue or returned is unreferenced
    // once, by its last holder.
    ObjectRef(ObjectRef&& other) noexcept : object(other.object) { other.object = nullptr; }
    ObjectRef& operator=(ObjectRef&&) = delete;
    ~ObjectRef() {
        if (object != nullptr)
            g_object_unref(object);
    }
    AtspiAccessible* accessible() const { return static_cast<AtspiAccessible*>(object); }
    gpointer object;
};

// GLib calls expect the error variable to be null on entry, so it is reset after freeing; a null
// error is accepted, which lets callers clear without testing.
void clear(GError*& error) {
    if (error != nullptr)
        g_error_free(error);
    error = nullptr;
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    ObjectRef states(atspi_accessible_get_state_set(accessible));
    return states.object != nullptr &&
           atspi_state_set_contains(static_cast<AtspiStateSet*>(states.object), state);
}

// An application counts as active when one of its direct children has the ACTIVE state; a failed
// count or a spent deadline reads as not active, and a child that fails is skipped.
bool isActiveApplication(AtspiAccessible* application, Clock::time_point deadline) {
    GError* error = nullptr;
    const gint windows = atspi_accessible_get_child_count(application, &error);
    if (error != nullptr) {
        clear(error);
        return false;
    }
    for (gint index = 0; index < windows && Clock::now() < deadline; ++index) {
        ObjectRef window(atspi_accessible_get_child_at_index(application, index, &error));
        if (error != nullptr) {
            clear(error);
            continue;
        }
        if (window.object != nullptr && hasState(window.accessible(), ATSPI_STATE_ACTIVE))
            return true;
    }
    return false;
}

// Breadth first, since the focus usually sits a few levels below the window.
std::optional<ObjectRef> focusedDescendant(AtspiAccessible* root, Clock::time_point deadline) {
    std::deque<ObjectRef> pending;
    // ObjectRef releases what it holds, but the caller keeps its own reference to root, so an
    // extra one is taken here.
    pending.emplace_back(g_object_ref(root));
    while (!pending.empty() && Clock::now() < deadline) {
        ObjectRef node = std::move(pending.front());
        pending.pop_front();
        // The root is the application itself and is not accepted as the result; its children are
        // still queued.
        if (node.accessible() != root && hasState(node.accessible(), ATSPI_STATE_FOCUSED))
            return node;
        GError* error = nullptr;
        const gint children = atspi_accessible_get_child_count(node.accessible(), &error);
        if (error != nullptr) {
            clear(error);
            continue;
        }
        for (gint index = 0; index < children; ++index) {
            gpointer child = atspi_accessible_get_child_at_index(node.accessible(), index, &error);
            if (error != nullptr) {
                clear(error);
                continue;
            }
            if (child != nullptr)
                pending.emplace_back(child);
        }
    }
    return std::nullopt;
}

} // namespace

AtSpiFocusProbe::AtSpiFocusProbe(Limits limits) : m_limits(limits) {}

// The order decides: password first so that it is marked secure, then the text roles, then
// settable, and the non-text roles last. A settable table is therefore editable, a table that is
// not settable is notEditable, and an unread role without settable stays unknown.
FocusedElement AtSpiFocusProbe::classify(std::optional<int> role, bool settable, bool queryFailed) {
    if (role == ATSPI_ROLE_PASSWORD_TEXT)
        return {.editability = FocusEditability::editable, .secureInput = true};
    const bool terminal = role == ATSPI_ROLE_TERMINAL;
    if (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_TEXT || role == ATSPI_ROLE_COMBO_BOX ||
        terminal)
        return {.editability = FocusEditability::editable, .terminal = terminal};
    if (!queryFailed && settable)
        return {.editability = FocusEditability::editable};
    if (role == ATSPI_ROLE_PUSH_BUTTON || role == ATSPI_ROLE_IMAGE || role == ATSPI_ROLE_FRAME ||
        role == ATSPI_ROLE_SCROLL_PANE || role == ATSPI_ROLE_TREE || role == ATSPI_ROLE_TABLE)
        return {.editability = FocusEditability::notEditable};
    return {};
}

FocusedElement AtSpiFocusProbe::focusedElement() const {
    // 0: connected now, 1: already connected; anything else means no bus to ask.
    if (atspi_init() > 1)
        return {};
    const auto timeout = static_cast<gint>(m_limits.perCallTimeout.count());
    atspi_set_timeout(timeout, timeout);
    const Clock::time_point deadline = Clock::now() + m_limits.totalBudget;

    ObjectRef desktop(atspi_get_desktop(0));
    if (desktop.object == nullptr)
        return {};
    GError* error = nullptr;
    const gint applications = atspi_accessible_get_child_count(desktop.accessible(), &error);
    if (error != nullptr) {
        clear(error);
        return {};
    }
    const guint ownPid = static_cast<guint>(getpid());
    for (gint index = 0; index < applications && Clock::now() < deadline; ++index) {
        ObjectRef application(
            atspi_accessible_get_child_at_index(desktop.accessible(), index, &error));
        if (error != nullptr || application.object == nullptr) {
            clear(error);
            continue;
        }
        const guint pid = atspi_accessible_get_process_id(application.accessible(), &error);
        if (error != nullptr || pid == ownPid) {
            clear(error);
            continue;
        }
        if (!isActiveApplication(application.accessible(), deadline))
            continue;
        const std::optional<ObjectRef> focused =
            focusedDescendant(application.accessible(), deadline);
        // The first active application settles the answer; when no focus is found in it, later
        // applications are not asked.
        if (!focused)
            return {};
        const AtspiRole role = atspi_accessible_get_role(focused->accessible(), &error);
        // The role returned alongside an error is not used; an empty role leaves classify to
        // decide from settable alone.
        std::optional<int> knownRole;
        if (error == nullptr)
            knownRole = static_cast<int>(role);
        clear(error);
        const bool editableState = hasState(focused->accessible(), ATSPI_STATE_EDITABLE);
        ObjectRef editableText(atspi_accessible_get_editable_text_iface(focused->accessible()));
        const bool settable = editableState || editableText.object != nullptr;
        return classify(knownRole, settable, false);
    }
    return {};
}

} // namespace sorvel
