/*
 * Resolves each name to a chord, from the stored choice or the default, and keeps the X11 grabs in
 * step with the chords that registered, enabled names want. Changes of choice, handler or enabled
 * state lead to updateGrabs(), which works out the wanted chords afresh. Key events travel the
 * other way: the grabber's callback queues them and deliver() finds the handlers for the chord.
 * Grabs and refusals are kept per chord, not per name, so names sharing a chord share one grab.
 */
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"

#include "SorvelApp/Platform/X11KeyGrabber.hpp"
#include "SorvelApp/Support/UserDefaults.hpp"

#include <QPointer>

#include <algorithm>

namespace sorvel {

namespace {

bool contains(const std::vector<GlobalShortcut>& shortcuts, const GlobalShortcut& shortcut) {
    return std::find(shortcuts.begin(), shortcuts.end(), shortcut) != shortcuts.end();
}

} // namespace

GlobalShortcutRegistry::GlobalShortcutRegistry(UserDefaults& defaults, LogSink log, QObject* parent)
    : QObject(parent), defaults_(defaults), log_(std::move(log)) {
    grabber_ = X11KeyGrabber::forApplication(
        [self = QPointer<GlobalShortcutRegistry>(this)](const GlobalShortcut& shortcut,
                                                        X11KeyGrabber::Transition transition) {
            // Handlers never run inside the native event filter: they may open windows or
            // spin event loops of their own.
            const bool pressed = transition == X11KeyGrabber::Transition::pressed;
            // Posted events for one object keep their order, which is what puts a key-down before
            // its key-up.
            QMetaObject::invokeMethod(
                self.data(),
                [self, shortcut, pressed] {
                    if (self)
                        self->deliver(shortcut, pressed);
                },
                Qt::QueuedConnection);
        });
}

// Defined here because the header only forward-declares X11KeyGrabber, and unique_ptr needs the
// complete type to delete it.
GlobalShortcutRegistry::~GlobalShortcutRegistry() = default;

std::optional<GlobalShortcut>
GlobalShortcutRegistry::shortcut(const GlobalShortcutName& name) const {
    const std::optional<std::string> stored = defaults_.string(name.defaultsKey());
    if (!stored)
        return name.defaultShortcut;
    // Has to come before the parse: empty text does not parse either, and would bring back the
    // default the user switched off.
    if (stored->empty())
        return std::nullopt;
    if (auto parsed = GlobalShortcut::fromPortableText(QString::fromStdString(*stored)))
        return parsed;
    return name.defaultShortcut;
}

std::optional<QString> GlobalShortcutRegistry::displayText(const GlobalShortcutName& name) const {
    if (const auto current = shortcut(name))
        return current->displayText();
    return std::nullopt;
}

void GlobalShortcutRegistry::setShortcut(const GlobalShortcutName& name,
                                         std::optional<GlobalShortcut> shortcut) {
    const std::string text = shortcut ? shortcut->portableText().toStdString() : std::string();
    storeChoice(name, [&] { defaults_.setString(name.defaultsKey(), text); });
}

void GlobalShortcutRegistry::reset(const GlobalShortcutName& name) {
    storeChoice(name, [&] { defaults_.remove(name.defaultsKey()); });
}

void GlobalShortcutRegistry::storeChoice(const GlobalShortcutName& name,
                                         const std::function<void()>& write) {
    // The chord in force is compared, not the stored text: storing Ctrl+Alt+R for toggleRecording
    // while that default applies moves no grab and emits nothing.
    const std::optional<GlobalShortcut> before = shortcut(name);
    write();
    if (shortcut(name) == before)
        return;
    // The grabs move first, so a slot that calls isRefused() gets the answer for the new chord.
    updateGrabs();
    emit shortcutChanged(name.name);
}

void GlobalShortcutRegistry::onKeyDown(const GlobalShortcutName& name, Handler handler) {
    install(name, std::move(handler), nullptr, true);
}

void GlobalShortcutRegistry::onKeyUp(const GlobalShortcutName& name, Handler handler) {
    install(name, nullptr, std::move(handler), false);
}

void GlobalShortcutRegistry::install(const GlobalShortcutName& name, Handler keyDown, Handler keyUp,
                                     bool down) {
    // An existing entry is kept, so installing a key-up handler leaves the key-down handler in
    // place, and the other way round.
    const auto entry = registrations_.try_emplace(name.name, Registration{name, {}, {}}).first;
    entry->second.name = name;
    if (down)
        entry->second.keyDown = std::move(keyDown);
    else
        entry->second.keyUp = std::move(keyUp);
    updateGrabs();
}

// The disabled set is separate from the registrations, so a name can be disabled before it has a
// handler.
void GlobalShortcutRegistry::setEnabled(const GlobalShortcutName& name, bool enabled) {
    if (enabled == isEnabled(name))
        return;
    if (enabled)
        disabled_.erase(name.name);
    else
        disabled_.insert(name.name);
    updateGrabs();
}

bool GlobalShortcutRegistry::isEnabled(const GlobalShortcutName& name) const {
    return !disabled_.contains(name.name);
}

bool GlobalShortcutRegistry::isRefused(const GlobalShortcutName& name) const {
    const std::optional<GlobalShortcut> current = shortcut(name);
    return current && contains(refused_, *current);
}

void GlobalShortcutRegistry::retryRefused() {
    if (!refused_.empty())
        updateGrabs();
}

std::set<QString> GlobalShortcutRegistry::refusedNames() const {
    std::set<QString> names;
    for (const auto& [key, registration] : registrations_)
        if (isRefused(registration.name))
            names.insert(key);
    return names;
}

void GlobalShortcutRegistry::updateGrabs() {
    const std::set<QString> before = refusedNames();
    grabWanted();
    const std::set<QString> after = refusedNames();
    for (const auto& [key, registration] : registrations_)
        if (before.contains(key) != after.contains(key))
            emit refusalChanged(key);
}

void GlobalShortcutRegistry::grabWanted() {
    // Filled in the map's key order. When dictate and toggleRecording share a refused chord, the
    // log therefore names dictate.
    std::vector<std::pair<GlobalShortcut, QString>> wanted;
    for (const auto& [key, registration] : registrations_) {
        if (disabled_.contains(key))
            continue;
        if (const auto current = shortcut(registration.name))
            wanted.emplace_back(*current, key);
    }
    if (grabber_ == nullptr) {
        // Without a grabber the log line waits until some name wants a chord, and is written once.
        if (!wanted.empty() && !unavailableLogged_) {
            unavailableLogged_ = true;
            log_("[GlobalShortcutRegistry] Global shortcuts are unavailable without an X11 "
                 "connection (a Wayland session or no display).");
        }
        return;
    }

    // Chords still wanted keep their grab untouched. The predicate also ungrabs, which relies on
    // erase_if applying it exactly once to each element.
    std::erase_if(grabbed_, [&](const GlobalShortcut& held) {
        const bool stillWanted = std::any_of(wanted.begin(), wanted.end(),
                                             [&](const auto& want) { return want.first == held; });
        if (!stillWanted)
            grabber_->ungrab(held);
        return !stillWanted;
    });
    // Rebuilt from nothing, so every update is also a new attempt at the chords refused before.
    refused_.clear();
    for (const auto& [chord, owner] : wanted) {
        // Asks the X server once per chord, even when several names want it.
        if (contains(grabbed_, chord) || contains(refused_, chord))
            continue;
        const X11KeyGrabber::GrabResult result = grabber_->grab(chord);
        if (result != X11KeyGrabber::GrabResult::grabbed)
            refused_.push_back(chord);
        switch (result) {
        case X11KeyGrabber::GrabResult::grabbed:
            grabbed_.push_back(chord);
            // Taken away again later, it is worth a line again.
            std::erase(refusalsLogged_, chord);
            break;
        case X11KeyGrabber::GrabResult::heldByAnotherClient:
            // Unlike refused_, this list survives updates, so repeated retries do not repeat the
            // line; a successful grab removes the chord.
            if (!contains(refusalsLogged_, chord)) {
                refusalsLogged_.push_back(chord);
                log_("[GlobalShortcutRegistry] " + chord.displayText().toStdString() +
                     " is already taken by another application; the " + owner.toStdString() +
                     " shortcut does nothing until that application releases it.");
            }
            break;
        case X11KeyGrabber::GrabResult::noKeyForShortcut:
            // Uses the same list as the case above: a chord already logged as taken is not logged
            // again if its key then disappears.
            if (!contains(refusalsLogged_, chord)) {
                refusalsLogged_.push_back(chord);
                log_("[GlobalShortcutRegistry] No key on this keyboard gives " +
                     chord.displayText().toStdString() + "; the " + owner.toStdString() +
                     " shortcut does nothing.");
            }
            break;
        }
    }
}

void GlobalShortcutRegistry::deliver(const GlobalShortcut& chord, bool pressed) {
    std::vector<Handler> handlers;
    if (pressed) {
        std::vector<QString> names;
        for (const auto& [key, registration] : registrations_) {
            // Checked at delivery: a name disabled or given another chord while the event was
            // queued does not fire.
            if (disabled_.contains(key) || shortcut(registration.name) != chord)
                continue;
            // Recorded even without a key-down handler, so a name that has only a key-up handler
            // is still called on release.
            names.push_back(key);
            if (registration.keyDown)
                handlers.push_back(registration.keyDown);
        }
        // Replaces an entry whose key-up never arrived, which keeps at most one entry per chord.
        std::erase_if(pressed_, [&](const auto& entry) { return entry.first == chord; });
        pressed_.emplace_back(chord, std::move(names));
    } else {
        // The release goes to the names recorded at the press, not to those that have the chord
        // now. A push-to-talk name disabled or changed while held thus still gets the key-up that
        // ends it.
        const auto entry = std::find_if(pressed_.begin(), pressed_.end(),
                                        [&](const auto& item) { return item.first == chord; });
        // A key-up with no recorded key-down fires nothing.
        if (entry == pressed_.end())
            return;
        for (const QString& key : entry->second)
            if (const auto found = registrations_.find(key);
                found != registrations_.end() && found->second.keyUp)
                handlers.push_back(found->second.keyUp);
        pressed_.erase(entry);
    }
    // Copies: a handler may replace handlers or change shortcuts while we run them.
    for (const Handler& handler : handlers)
        handler();
}

} // namespace sorvel
