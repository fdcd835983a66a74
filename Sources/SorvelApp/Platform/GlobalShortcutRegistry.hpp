#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace sorvel {

class UserDefaults;
class X11KeyGrabber;

// Named system-wide keyboard shortcuts. Each name has a default chord; the user's choice is
// stored in the user defaults under the name's key as QKeySequence portable text, the empty
// text meaning no shortcut. A name with a key-down or key-up handler is grabbed on X11 while
// it is enabled and has a chord; several names may share a chord and then all fire.
//
// Handlers run on the GUI thread, posted from the X11 event filter, key-down before its
// key-up; a held chord gives one key-down and, when it is released, one key-up. A chord
// another application has grabbed is logged once and fires nothing until a retry finds it
// free (the X server tells no one when a grab ends, so the owner retries). Without an X11
// connection (a Wayland session, the offscreen platform) nothing is grabbed and that is
// logged once; storing and reading shortcuts still works.
//
// GUI thread only, except that the user defaults may be shared with other threads.
// Grabbing and releasing blocks for a round trip to the X server.
class GlobalShortcutRegistry : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<void()>;

    // Uses Qt's X11 connection when there is one.
    explicit GlobalShortcutRegistry(UserDefaults& defaults, LogSink log = standardErrorLogSink(),
                                    QObject* parent = nullptr);
    ~GlobalShortcutRegistry() override;

    // The chord in force: the stored choice, none when the stored text is empty, the default
    // when nothing (or no readable chord) is stored.
    std::optional<GlobalShortcut> shortcut(const GlobalShortcutName& name) const;
    // The chord in force as the user reads it ("Ctrl+Alt+R"); nothing when there is none.
    std::optional<QString> displayText(const GlobalShortcutName& name) const;

    // Stores the user's choice (nothing stores "no shortcut") and moves the grab.
    void setShortcut(const GlobalShortcutName& name, std::optional<GlobalShortcut> shortcut);
    // Forgets the user's choice, so the default is in force again, and moves the grab.
    void reset(const GlobalShortcutName& name);

    // Installs (replacing an earlier one) the handler for the name and grabs its chord.
    void onKeyDown(const GlobalShortcutName& name, Handler handler);
    void onKeyUp(const GlobalShortcutName& name, Handler handler);

    // Enabled names fire; a disabled name's chord is released unless another name holds it.
    // Names start enabled.
    void setEnabled(const GlobalShortcutName& name, bool enabled);
    void enable(const GlobalShortcutName& name) { setEnabled(name, true); }
    void disable(const GlobalShortcutName& name) { setEnabled(name, false); }
    bool isEnabled(const GlobalShortcutName& name) const;

    // Whether shortcuts can be grabbed at all (an X11 connection exists).
    bool isAvailable() const { return grabber_ != nullptr; }
    // Whether the name's chord was to be grabbed and the X server refused it (another
    // application holds it, or no key gives it): the chord then does nothing here.
    bool isRefused(const GlobalShortcutName& name) const;
    // Tries the refused grabs again; a chord that is free now is grabbed and fires from here
    // on. Cheap when nothing is refused.
    void retryRefused();

signals:
    // The chord in force for the name changed (set or reset).
    void shortcutChanged(const QString& name);
    // Whether the name's chord is refused changed (see isRefused).
    void refusalChanged(const QString& name);

private:
    struct Registration {
        GlobalShortcutName name;
        Handler keyDown;
        Handler keyUp;
    };

    void install(const GlobalShortcutName& name, Handler keyDown, Handler keyUp, bool down);
    void storeChoice(const GlobalShortcutName& name, const std::function<void()>& write);
    // Moves the grabs to the wanted chords and tells whose refusal changed.
    void updateGrabs();
    void grabWanted();
    std::set<QString> refusedNames() const;
    void deliver(const GlobalShortcut& shortcut, bool pressed);

    UserDefaults& defaults_;
    LogSink log_;
    std::unique_ptr<X11KeyGrabber> grabber_;
    std::map<QString, Registration> registrations_;
    std::set<QString> disabled_;
    std::vector<GlobalShortcut> grabbed_;
    // Wanted chords whose grab the X server refused at the last update.
    std::vector<GlobalShortcut> refused_;
    std::vector<GlobalShortcut> refusalsLogged_;
    // Names that received a key-down of the chord, so its key-up reaches the same names.
    std::vector<std::pair<GlobalShortcut, std::vector<QString>>> pressed_;
    bool unavailableLogged_ = false;
};

} // namespace sorvel
