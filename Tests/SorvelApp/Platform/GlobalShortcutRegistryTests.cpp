// The shortcut registry: stored choices in the defaults file, and real X11 grabs on the test's
// own Xvfb server driven by xdotool (XTEST), the way a user's keyboard reaches it.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <memory>
#include <string>
#include <vector>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Another X client that grabs Ctrl+Alt+R, then creates `ready`, and holds the grab until
// it is ended.
std::string holdCtrlAltR(const fs::path& ready) {
    // With exec the Python process replaces the shell, so ending the child ends the X client that
    // holds the grab. The key and modifiers go over as decimal numbers: XK_r is 114, and
    // ControlMask | Mod1Mask is 4 | 8 = 12.
    return "exec /usr/bin/python3 '" SORVEL_TEST_DIR "/hold_key_grab.py' " + std::to_string(XK_r) +
           " " + std::to_string(ControlMask | Mod1Mask) + " '" + ready.string() + "'";
}

const GlobalShortcutName recording = GlobalShortcutName::toggleRecording();
const GlobalShortcutName dictate = GlobalShortcutName::dictate();
// A third name used as a marker: once its press and release have arrived, every key event sent
// before it has been handled too.
const GlobalShortcutName marker{QStringLiteral("marker"),
                                GlobalShortcut(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier)};

struct LogLines {
    std::vector<std::string> lines;
    // The sink keeps a pointer to this object, so the object must stay in place and outlive
    // whoever holds the sink.
    LogSink sink() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// --- stored choices -------------------------------------------------------------------------

TEST(GlobalShortcutRegistryTest, StoredChoicesRoundTripThroughTheDefaultsFile) {
    const fs::path file = *JsonFileUserDefaults::standardLocation();
    {
        // Store and registry live only in this block, so whatever the second pair reads below can
        // have come only from the file.
        JsonFileUserDefaults defaults(file);
        GlobalShortcutRegistry registry(defaults);
        EXPECT_EQ(registry.shortcut(recording), recording.defaultShortcut);
        EXPECT_EQ(registry.displayText(recording), "Ctrl+Alt+R");

        registry.setShortcut(recording,
                             GlobalShortcut(Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier));
        // No shortcut is a choice of its own and is stored as an empty string. That keeps it apart
        // from a missing key, which means the default.
        registry.setShortcut(dictate, std::nullopt);
    }
    const auto json = nlohmann::json::parse(readTextFile(file));
    EXPECT_EQ(json.at("com.sorvel.app.shortcuts.toggleRecording"), "Ctrl+Shift+F5");
    EXPECT_EQ(json.at("com.sorvel.app.shortcuts.dictate"), "");

    JsonFileUserDefaults reread(file);
    GlobalShortcutRegistry registry(reread);
    EXPECT_EQ(registry.shortcut(recording),
              GlobalShortcut(Qt::Key_F5, Qt::ControlModifier | Qt::ShiftModifier));
    EXPECT_EQ(registry.displayText(recording), "Ctrl+Shift+F5");
    EXPECT_EQ(registry.shortcut(dictate), std::nullopt); // none, not the default
    EXPECT_EQ(registry.displayText(dictate), std::nullopt);

    // Unlike setting std::nullopt, a reset removes the key from the file, and the name falls back
    // to its default.
    registry.reset(dictate);
    EXPECT_EQ(registry.shortcut(dictate), dictate.defaultShortcut);
    EXPECT_FALSE(
        nlohmann::json::parse(readTextFile(file)).contains("com.sorvel.app.shortcuts.dictate"));
}

TEST(GlobalShortcutRegistryTest, UnreadableStoredTextReadsAsTheDefault) {
    // Two kinds of unusable value: a text with two chords, and a boolean where a text belongs.
    // Both give the default rather than no shortcut.
    InMemoryUserDefaults defaults(
        {{"com.sorvel.app.shortcuts.toggleRecording", std::string("Ctrl+A, Ctrl+B")},
         {"com.sorvel.app.shortcuts.dictate", true}});
    GlobalShortcutRegistry registry(defaults);
    EXPECT_EQ(registry.shortcut(recording), recording.defaultShortcut);
    EXPECT_EQ(registry.shortcut(dictate), dictate.defaultShortcut);
}

TEST(GlobalShortcutRegistryTest, ChangeSignalOnlyWhenTheChordInForceChanges) {
    InMemoryUserDefaults defaults;
    GlobalShortcutRegistry registry(defaults);
    std::vector<QString> changes;
    QObject::connect(&registry, &GlobalShortcutRegistry::shortcutChanged,
                     [&](const QString& name) { changes.push_back(name); });

    registry.setShortcut(recording, recording.defaultShortcut); // stored, same chord
    registry.setShortcut(recording, GlobalShortcut(Qt::Key_T, Qt::ControlModifier));
    registry.setShortcut(dictate, std::nullopt);
    registry.reset(recording);
    registry.reset(recording);

    // Five calls give three signals. The first call stores the chord already in force, and the
    // last reset finds the default in force again, so neither is reported.
    EXPECT_THAT(changes, ElementsAre("toggleRecording", "dictate", "toggleRecording"));
}

// --- without X11 ----------------------------------------------------------------------------

TEST(GlobalShortcutRegistryHeadless, WithoutX11NothingIsGrabbedAndThatIsLoggedOnce) {
    InMemoryUserDefaults defaults;
    LogLines log;
    GlobalShortcutRegistry registry(defaults, log.sink());
    EXPECT_FALSE(registry.isAvailable());
    // Construction alone logs nothing; the line comes once the registry is first asked to do
    // something.
    EXPECT_THAT(log.lines, IsEmpty());

    registry.onKeyDown(recording, [] {});
    registry.onKeyDown(dictate, [] {});
    registry.onKeyUp(dictate, [] {});
    registry.setShortcut(recording, GlobalShortcut(Qt::Key_T, Qt::ControlModifier));

    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_EQ(log.lines[0], "[GlobalShortcutRegistry] Global shortcuts are unavailable without "
                            "an X11 connection (a Wayland session or no display).");
    // The choice is still kept and displayed, even though no key can trigger it.
    EXPECT_EQ(registry.displayText(recording), "Ctrl+T");
}

// --- on X11 ---------------------------------------------------------------------------------

Display* qtDisplay() {
    // The interface is null when Qt runs on a platform other than X11, and the null is passed on
    // for the caller to test.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->display() : nullptr;
}

// Counts the raw key events of one keycode as the X server sends them, before the registry
// sees them (filters installed later run first).
class RawKeyCounter : public QAbstractNativeEventFilter {
public:
    // Build it after the registry, so that it is the filter installed later. The application keeps
    // only a pointer to it, which is why the destructor has to remove it.
    explicit RawKeyCounter(unsigned keycode) : keycode_(keycode) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~RawKeyCounter() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The message is an xcb event only under this type name, so the cast below depends on this
        // check.
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_key_press_event_t*>(message);
        // The top bit marks an event made by another client with SendEvent and is masked off: 0x82
        // & 0x7f gives 2, which is XCB_KEY_PRESS. The type byte comes first in every xcb event, so
        // it can be read before the kind is known.
        const uint8_t kind = event->response_type & 0x7f;
        if ((kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) && event->detail == keycode_)
            ++(kind == XCB_KEY_PRESS ? presses : releases);
        // Returning false lets the event travel on to the registry; true would swallow it.
        return false;
    }

    int presses = 0;
    int releases = 0;

private:
    unsigned keycode_;
};

// A failed ASSERT leaves only this helper, not the test that called it, so the caller's own waits
// still run.
void xdotool(const std::string& arguments) {
    const CommandResult result = runCommand("xdotool " + arguments);
    ASSERT_EQ(result.exitCode, 0) << "xdotool " << arguments;
}

// Runs a registry against a real X server. Handlers installed by watch() fill counts_, order_ and
// offGuiThread_; a test sends keys with xdotool, waits for a key up or calls sync(), and only then
// reads the counts.
class GlobalShortcutRegistryOnX11 : public ::testing::Test {
protected:
    struct Counts {
        int downs = 0;
        int ups = 0;
    };

    void SetUp() override {
        ASSERT_NE(qtDisplay(), nullptr) << "Qt is not on the X server";
        registry_ = std::make_unique<GlobalShortcutRegistry>(defaults_, log_.sink());
        ASSERT_TRUE(registry_->isAvailable());
        // The marker is watched in every test, since sync() would otherwise wait for a key up that
        // no handler counts.
        watch(marker);
    }

    void TearDown() override {
        // Leave no key down on the server for the next case's chords.
        runCommand("xdotool keyup ctrl alt r t d m");
    }

    // Installs counting handlers for the name.
    void watch(const GlobalShortcutName& name) {
        // The handler copies the name's text, because it runs long after the reference passed to
        // watch() may have ended.
        registry_->onKeyDown(name, [this, key = name.name] {
            ++counts_[key].downs;
            order_.push_back(key + " down");
            offGuiThread_ |= QThread::currentThread() != QCoreApplication::instance()->thread();
        });
        registry_->onKeyUp(name, [this, key = name.name] {
            ++counts_[key].ups;
            order_.push_back(key + " up");
            offGuiThread_ |= QThread::currentThread() != QCoreApplication::instance()->thread();
        });
    }

    // Types the marker chord and waits until it has come through.
    void sync() {
        // Waiting for more than the earlier count lets sync() be called repeatedly: after one
        // marker, before is 1 and the wait ends at 2.
        const int before = counts_["marker"].ups;
        xdotool("key ctrl+alt+m");
        ASSERT_TRUE(waitFor([&] { return counts_["marker"].ups > before; }));
    }

    Counts count(const GlobalShortcutName& name) { return counts_[name.name]; }

    // The registry is built on defaults_ and the sink of log_. Declared after both, it is
    // destroyed before them.
    InMemoryUserDefaults defaults_;
    LogLines log_;
    std::unique_ptr<GlobalShortcutRegistry> registry_;
    std::map<QString, Counts> counts_;
    std::vector<QString> order_;
    // Set by the first handler call outside the GUI thread and not cleared again, so one stray
    // call is enough to show.
    bool offGuiThread_ = false;
};

TEST_F(GlobalShortcutRegistryOnX11, TheChordGivesOneKeyDownAndOneKeyUpOnTheGuiThread) {
    watch(recording);

    xdotool("key ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 1; }));
    // The wait above ends at the first key up; the marker then flushes out any surplus event
    // before the exact counts are checked.
    sync();

    EXPECT_EQ(count(recording).downs, 1);
    EXPECT_EQ(count(recording).ups, 1);
    EXPECT_EQ(order_.front(), "toggleRecording down");
    EXPECT_FALSE(offGuiThread_);
    EXPECT_THAT(log_.lines, IsEmpty());
}

TEST_F(GlobalShortcutRegistryOnX11, OtherModifiersGiveNothing) {
    watch(recording);

    xdotool("key ctrl+r");
    xdotool("key alt+r");
    xdotool("key ctrl+alt+shift+r");
    xdotool("key r");
    // Nothing is expected to arrive, so there is no event to wait for. The marker, sent last,
    // shows that the four chords have been handled.
    sync();

    EXPECT_EQ(count(recording).downs, 0);
    EXPECT_EQ(count(recording).ups, 0);
}

TEST_F(GlobalShortcutRegistryOnX11, NumLockAndCapsLockStillTrigger) {
    watch(recording);
    Display* display = qtDisplay();

    // X reports the lock keys as modifier bits and matches a grab on the exact set, so a grab of
    // Ctrl+Alt alone would miss the chord while a lock is on.
    xdotool("key Num_Lock");
    unsigned state = 0;
    XkbGetIndicatorState(display, XkbUseCoreKbd, &state);
    // Without this check the test could pass with the lock off and prove nothing.
    ASSERT_NE(state, 0u) << "Num Lock did not turn on";
    xdotool("key ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 1; }));

    // Num Lock is still on, so this round covers both locks together.
    xdotool("key Caps_Lock");
    xdotool("key ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 2; }));
    // Lock state lives in the X server and would carry over into the next test, so both are
    // switched off again.
    xdotool("key Caps_Lock Num_Lock");
    sync();

    EXPECT_EQ(count(recording).downs, 2);
}

TEST_F(GlobalShortcutRegistryOnX11, AHeldChordGivesOnePressAndOneRelease) {
    watch(recording);
    // Raw events carry keycodes, not keysyms, so the key is translated for the server's current
    // layout.
    RawKeyCounter raw(XKeysymToKeycode(qtDisplay(), XK_r));

    xdotool("keydown ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).downs == 1; }));
    // The key goes down again while it is held, as the keyboard's auto-repeat does.
    xdotool("keydown r");
    xdotool("keydown r");
    // One real press and two repeats make three. Waiting for them shows that the repeats did reach
    // the application, so a single key down means that the registry held them back.
    ASSERT_TRUE(waitFor([&] { return raw.presses >= 3; }));
    xdotool("keyup ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 1; }));
    sync();

    EXPECT_EQ(raw.releases, 1); // detectable auto-repeat: no release between the repeats
    EXPECT_EQ(count(recording).downs, 1);
    EXPECT_EQ(count(recording).ups, 1);
}

TEST_F(GlobalShortcutRegistryOnX11, AChordHeldByAnotherApplicationIsLoggedOnce) {
    TemporaryDirectory folder("grab");
    const fs::path ready = folder / "ready";
    ChildProcess holder(holdCtrlAltR(ready));
    // The helper must have its grab before the registry tries, or the registry would win the
    // chord.
    ASSERT_TRUE(waitFor([&] { return fs::exists(ready); })) << "the helper did not grab";

    watch(recording);
    watch(dictate);
    // This makes the registry try the grab again while the chord is still taken. The second
    // refusal must not add a second log line.
    registry_->disable(recording);
    registry_->enable(recording);

    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_EQ(log_.lines[0], "[GlobalShortcutRegistry] Ctrl+Alt+R is already taken by another "
                             "application; the toggleRecording shortcut does nothing until that "
                             "application releases it.");
    EXPECT_TRUE(registry_->isRefused(recording));
    EXPECT_FALSE(registry_->isRefused(dictate));
    // The marker, grabbed by us alone, still works.
    sync();
    EXPECT_EQ(count(recording).downs, 0);

    // Released by the other application (once the server has seen it go), the chord is ours at
    // the next grab.
    holder.stop();
    // The condition does the work itself: each poll grabs anew, because the server may still be
    // dropping the old client when stop() returns.
    EXPECT_TRUE(waitFor([&] {
        registry_->disable(recording);
        registry_->enable(recording);
        return !registry_->isRefused(recording);
    }));
}

TEST_F(GlobalShortcutRegistryOnX11, ARefusedChordIsTakenByTheRetryAfterItsHolderEnds) {
    TemporaryDirectory folder("grab");
    const fs::path ready = folder / "ready";
    ChildProcess holder(holdCtrlAltR(ready));
    ASSERT_TRUE(waitFor([&] { return fs::exists(ready); })) << "the helper did not grab";
    std::vector<QString> refusals;
    // Connected before watch(), since the first refusal is reported while the handlers are being
    // installed.
    QObject::connect(registry_.get(), &GlobalShortcutRegistry::refusalChanged,
                     [&](const QString& name) { refusals.push_back(name); });

    watch(recording);
    ASSERT_TRUE(registry_->isRefused(recording));
    // Retried while still held: nothing changes, nothing more is logged.
    registry_->retryRefused();
    registry_->retryRefused();
    EXPECT_TRUE(registry_->isRefused(recording));
    EXPECT_EQ(log_.lines.size(), 1u);
    EXPECT_THAT(refusals, ElementsAre("toggleRecording"));

    holder.stop();
    ASSERT_TRUE(waitFor([&] {
        registry_->retryRefused();
        return !registry_->isRefused(recording);
    }));
    // The second entry reports the end of the refusal. The signal carries only the name, so a
    // listener has to ask isRefused() which way it changed.
    EXPECT_THAT(refusals, ElementsAre("toggleRecording", "toggleRecording"));
    EXPECT_EQ(log_.lines.size(), 1u);
    // The handlers from watch() are still in place, so the chord works without installing them
    // again.
    xdotool("key ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 1; }));
    EXPECT_EQ(count(recording).downs, 1);
}

TEST_F(GlobalShortcutRegistryOnX11, AChangedChoiceMovesTheGrab) {
    watch(recording);
    registry_->setShortcut(recording,
                           GlobalShortcut(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier));

    // The old chord is tried first and flushed with the marker, to show that its grab went away
    // with the change.
    xdotool("key ctrl+alt+r");
    sync();
    EXPECT_EQ(count(recording).downs, 0);

    xdotool("key ctrl+alt+t");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 1; }));
    EXPECT_EQ(count(recording).downs, 1);

    // Another client can take the released chord now.
    TemporaryDirectory folder("grab");
    const fs::path ready = folder / "ready";
    ChildProcess holder(holdCtrlAltR(ready));
    ASSERT_TRUE(waitFor([&] { return fs::exists(ready); }));

    // Back to the default: the other client holds Ctrl+Alt+R now.
    EXPECT_FALSE(registry_->isRefused(recording));
    // The reset moves the grab back to Ctrl+Alt+R, which now fails, so both the log line and the
    // refusal appear at this point.
    registry_->reset(recording);
    ASSERT_EQ(log_.lines.size(), 1u);
    EXPECT_THAT(log_.lines[0], HasSubstr("Ctrl+Alt+R is already taken"));
    EXPECT_TRUE(registry_->isRefused(recording));
}

TEST_F(GlobalShortcutRegistryOnX11, ADisabledShortcutDeliversNothing) {
    watch(recording);
    watch(dictate);
    registry_->disable(dictate);

    xdotool("key ctrl+alt+d");
    xdotool("key ctrl+alt+r");
    sync();
    EXPECT_EQ(count(dictate).downs, 0);
    EXPECT_EQ(count(recording).downs, 1);

    // Enabling is enough to bring the shortcut back; disabling did not discard the handlers.
    registry_->enable(dictate);
    xdotool("key ctrl+alt+d");
    ASSERT_TRUE(waitFor([&] { return count(dictate).ups == 1; }));
    EXPECT_EQ(count(dictate).downs, 1);
}

TEST_F(GlobalShortcutRegistryOnX11, NamesSharingAChordBothFire) {
    watch(recording);
    watch(dictate);
    // Both names now stand for Ctrl+Alt+R, so one press has to reach the handlers of each.
    registry_->setShortcut(dictate, recording.defaultShortcut);

    xdotool("key ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return count(recording).ups == 1 && count(dictate).ups == 1; }));
    EXPECT_EQ(count(recording).downs, 1);
    EXPECT_EQ(count(dictate).downs, 1);
}

TEST_F(GlobalShortcutRegistryOnX11, AKeyUpReachesANameDisabledWhileItsChordWasHeld) {
    watch(dictate);

    xdotool("keydown ctrl+alt+d");
    ASSERT_TRUE(waitFor([&] { return count(dictate).downs == 1; }));
    // Disabled between press and release. The key up must still arrive, or whatever the key down
    // began would never be told to end.
    registry_->disable(dictate);
    xdotool("keyup ctrl+alt+d");
    ASSERT_TRUE(waitFor([&] { return count(dictate).ups == 1; }));
}

} // namespace
} // namespace sorvel::test
