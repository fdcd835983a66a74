/*
 * Drives a real GeneralSettingsView through its child widgets, found by object name, with
 * simulated key presses and mouse clicks. A recorded chord goes from the key field through the
 * shortcut registry into the settings file, so the shortcut tests check both the shown text and
 * the stored JSON. The login switch works on the autostart entry on disk instead, unless a test
 * passes its own functions. The view uses the fixture's store and registry by pointer, so each
 * test keeps it in a local that is destroyed before the fixture.
 */
#include "SorvelApp/Settings/GeneralSettingsView.hpp"

#include "AppSupport/WidgetLookup.hpp"
#include "SettingsTestSupport.hpp"
#include "SorvelApp/Platform/GlobalShortcutRegistry.hpp"
#include "SorvelApp/Settings/SettingsForm.hpp"
#include "SorvelApp/Settings/ShortcutRecorder.hpp"
#include "SorvelApp/Support/LaunchAtLogin.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <filesystem>
#include <stdexcept>

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Compared for exact equality with both the label and hotkeyCollisionMessage(), so a change of
// wording in the view has to be made here too.
constexpr const char* collisionText =
    "This shortcut is already used by Sorvel Flow dictation, so it was not saved.";
const Qt::KeyboardModifiers ctrlAlt = Qt::ControlModifier | Qt::AltModifier;

class GeneralSettingsViewTest : public ::testing::Test {
protected:
    // With the default LoginItem the switch reads and writes the real autostart entry. A test that
    // needs other behaviour passes its own isEnabled and setEnabled.
    std::unique_ptr<GeneralSettingsView> makeView(GeneralSettingsView::LoginItem loginItem = {}) {
        auto view = std::make_unique<GeneralSettingsView>(GeneralSettingsView::Request{
            .store = &file.store(),
            .registry = &registry,
            .onShowSetup = [this] { ++setupRequests; },
            .onShowPrivacy = [this] { ++privacyRequests; },
            .loginItem = std::move(loginItem),
        });
        view->resize(tabSize);
        view->show();
        return view;
    }
    // The autostart entry lies outside the settings file, so it would otherwise outlast the test.
    // The second removal is for a plain file put in the folder's place; a real folder stays.
    // Errors go into `ignored` because in most tests there is nothing to remove.
    void TearDown() override {
        std::error_code ignored;
        fs::remove(autostartFolder / LaunchAtLogin::entryFileName, ignored);
        if (!fs::is_directory(autostartFolder))
            fs::remove(autostartFolder, ignored);
    }

    // What is stored for a shortcut name; nothing while the default is in force.
    std::optional<json> storedShortcut(const char* name) const {
        // A cleared shortcut is a stored empty string and comes back as json(""), which is
        // different from nullopt for a missing key.
        const auto all = file.read();
        const auto found = all.find(std::string("com.sorvel.app.shortcuts.") + name);
        return found == all.end() ? std::nullopt : std::optional<json>(*found);
    }
    static void press(QWidget& view, Qt::Key key, Qt::KeyboardModifiers modifiers) {
        QTest::keyClick(&findByName<QKeySequenceEdit>(view, "shortcutField"), key, modifiers);
    }
    // PortableText gives the same spelling in every locale, such as "Ctrl+Alt+R", and an empty
    // string when no chord is set.
    static QString shownChord(QWidget& view) {
        return findByName<QKeySequenceEdit>(view, "shortcutField")
            .keySequence()
            .toString(QKeySequence::PortableText);
    }
    static QLabel& collision(QWidget& view) {
        return findByName<QLabel>(view, "hotkeyCollisionMessage");
    }

    // Declared before the registry, which is built from file.defaults() and is destroyed first.
    SettingsFile file;
    GlobalShortcutRegistry registry{file.defaults(), [](const std::string&) {}};
    int setupRequests = 0;
    int privacyRequests = 0;
    fs::path autostartFolder = LaunchAtLogin::entryPath()->parent_path();
};

TEST_F(GeneralSettingsViewTest, TheDictationShortcutIsRefusedAndAnotherModifierSetAccepted) {
    auto view = makeView();
    EXPECT_EQ(shownChord(*view), "Ctrl+Alt+R");
    // isVisibleTo asks whether the label would show whenever the view does, so the result doesn't
    // depend on the window being on screen yet.
    EXPECT_FALSE(collision(*view).isVisibleTo(view.get()));

    press(*view, Qt::Key_D, ctrlAlt); // the stored "dictate" chord (its default)
    EXPECT_EQ(collision(*view).text(), collisionText);
    EXPECT_TRUE(collision(*view).isVisibleTo(view.get()));
    EXPECT_EQ(view->hotkeyCollisionMessage(), collisionText);
    EXPECT_EQ(storedShortcut("toggleRecording"), std::nullopt);
    EXPECT_EQ(shownChord(*view), "Ctrl+Alt+R"); // the old one stays shown

    // The same key with other modifiers is a different chord. Storing it also takes down the
    // message left by the refused one.
    press(*view, Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(storedShortcut("toggleRecording"), json("Ctrl+Shift+D"));
    EXPECT_EQ(shownChord(*view), "Ctrl+Shift+D");
    EXPECT_FALSE(collision(*view).isVisibleTo(view.get()));
    EXPECT_EQ(view->hotkeyCollisionMessage(), std::nullopt);
}

TEST_F(GeneralSettingsViewTest, WithoutADictationShortcutEveryChordIsAccepted) {
    // Removes the dictation chord before the view exists, so the Ctrl+Alt+D refused in the test
    // above has nothing to collide with.
    registry.setShortcut(GlobalShortcutName::dictate(), std::nullopt);
    auto view = makeView();
    press(*view, Qt::Key_D, ctrlAlt);
    EXPECT_EQ(storedShortcut("toggleRecording"), json("Ctrl+Alt+D"));
    EXPECT_FALSE(collision(*view).isVisibleTo(view.get()));
}

TEST_F(GeneralSettingsViewTest, RecorderRefusesPlainKeysCancelsOnEscapeAndClears) {
    auto view = makeView();
    auto& recorder = findByName<ShortcutRecorder>(*view, "shortcutRecorder_toggleRecording");
    auto& refusal = findByName<QLabel>(*view, "shortcutRefusal");

    // Shift doesn't count as a modifier here, so Shift+D is refused just like D, and a function
    // key gets no exception.
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } plain[] = {{Qt::Key_D, Qt::NoModifier}, {Qt::Key_D, Qt::ShiftModifier}, {Qt::Key_F5, {}}};
    for (const auto& chord : plain) {
        press(*view, chord.key, chord.modifiers);
        EXPECT_EQ(refusal.text(), ShortcutRecorder::missingModifierReason);
        EXPECT_TRUE(refusal.isVisibleTo(view.get()));
        EXPECT_EQ(storedShortcut("toggleRecording"), std::nullopt);
        EXPECT_EQ(shownChord(*view), "Ctrl+Alt+R");
    }
    // A lone modifier waits for the key; Escape ends the recording with nothing stored.
    press(*view, Qt::Key_Control, Qt::ControlModifier);
    press(*view, Qt::Key_Escape, Qt::NoModifier);
    EXPECT_EQ(storedShortcut("toggleRecording"), std::nullopt);

    press(*view, Qt::Key_F5, Qt::MetaModifier); // Super alone is enough
    EXPECT_EQ(storedShortcut("toggleRecording"), json("Meta+F5"));
    EXPECT_TRUE(recorder.refusalText().isEmpty());
    EXPECT_FALSE(refusal.isVisibleTo(view.get()));

    auto& clear = findByName<QPushButton>(*view, "shortcutClearButton");
    QTest::mouseClick(&clear, Qt::LeftButton);
    // Clearing has to store an empty string: with the key merely missing, the default Ctrl+Alt+R
    // would be in force again.
    EXPECT_EQ(storedShortcut("toggleRecording"), json(""));
    EXPECT_EQ(shownChord(*view), "");
    EXPECT_FALSE(clear.isEnabled());
}

TEST_F(GeneralSettingsViewTest, TheShownChordFollowsTheRegistry) {
    auto view = makeView();
    // Changed behind the view's back and checked without running the event loop, so the view has
    // to update during this call.
    registry.setShortcut(GlobalShortcutName::toggleRecording(),
                         GlobalShortcut(Qt::Key_M, Qt::ControlModifier | Qt::AltModifier));
    EXPECT_EQ(shownChord(*view), "Ctrl+Alt+M");
}

TEST_F(GeneralSettingsViewTest, LaunchAtLoginWritesTheAutostartEntryAndShowsWhatItReads) {
    auto view = makeView();
    auto& toggle = findByName<QCheckBox>(*view, "launchAtLoginToggle");
    auto& error = findByName<QLabel>(*view, "launchAtLoginError");
    const fs::path entry = *LaunchAtLogin::entryPath();
    EXPECT_FALSE(toggle.isChecked());

    toggle.click();
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_FALSE(error.isVisibleTo(view.get()));

    toggle.click();
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(file.read(), json::object()); // nothing of this tab goes into the defaults
}

TEST_F(GeneralSettingsViewTest, AFailedLoginItemShowsTheSystemsTextAndTheSwitchStaysOff) {
    // A plain file where the autostart folder belongs: the entry cannot be written.
    fs::create_directories(autostartFolder.parent_path());
    writeTextFile(autostartFolder, "not a folder");
    auto view = makeView();
    auto& toggle = findByName<QCheckBox>(*view, "launchAtLoginToggle");
    auto& error = findByName<QLabel>(*view, "launchAtLoginError");

    // Makes the same failing call directly to learn the system's wording, which keeps the expected
    // text free of any fixed message. If the call didn't throw, the assertion below ends the test.
    std::string systemText;
    try {
        LaunchAtLogin::set(true);
    } catch (const LaunchAtLogin::Error& failure) {
        systemText = failure.what();
    }
    ASSERT_FALSE(systemText.empty());

    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_TRUE(error.isVisibleTo(view.get()));
    EXPECT_EQ(error.text().toStdString(), "Could not update login item: " + systemText);
    EXPECT_EQ(SettingsForm::captionTone(&error), SettingsForm::CaptionTone::error);
    saveScreenshot(*view, "GeneralSettingsView-loginItemError");

    // With the file gone the folder can be created. The failed attempt left the switch off, so
    // this second click asks for "on" again.
    fs::remove(autostartFolder);
    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    EXPECT_FALSE(error.isVisibleTo(view.get()));
}

TEST_F(GeneralSettingsViewTest, ALoginItemThatReadsAsOffAfterASuccessfulSetShowsOffWithoutError) {
    std::vector<bool> asked;
    // The setter succeeds without any effect and the getter keeps answering false, so the switch
    // must show what is read back, not what was clicked.
    auto view = makeView(
        {.isEnabled = [] { return false; }, .setEnabled = [&](bool on) { asked.push_back(on); }});
    auto& toggle = findByName<QCheckBox>(*view, "launchAtLoginToggle");
    toggle.click();
    // Exactly one request: putting the switch back to off must not call setEnabled(false), which
    // would add a second element.
    EXPECT_EQ(asked, std::vector<bool>{true});
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(findByName<QLabel>(*view, "launchAtLoginError").isVisibleTo(view.get()));
}

TEST_F(GeneralSettingsViewTest, HelpButtonsOnlyAskForTheSheets) {
    auto view = makeView();
    QTest::mouseClick(&findByName<QPushButton>(*view, "permissionWalkthroughButton"),
                      Qt::LeftButton);
    QTest::mouseClick(&findByName<QPushButton>(*view, "privacyButton"), Qt::LeftButton);
    EXPECT_EQ(setupRequests, 1);
    EXPECT_EQ(privacyRequests, 1);
    // An empty object means that no setting was written by either click.
    EXPECT_EQ(file.read(), json::object());
    saveScreenshot(*view, "GeneralSettingsView");
}

} // namespace
} // namespace sorvel::test
