/*
 * Drives the recording tab's widgets the way a user would and compares the settings file with what
 * each change should leave there. The fixture hands the view a fixed device list, waits for the
 * asynchronous listing, and the tests then find widgets by object name, change them and read the
 * JSON back. A missing key (nullopt) and a stored empty or zero value are kept apart throughout.
 * One test holds the device query back to check threading, and another leaves the list out so that
 * a test sound server supplies it.
 */
#include "SorvelApp/Settings/RecordingSettingsView.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/ThreadLatch.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SettingsTestSupport.hpp"
#include "Support/PulseAudioTestServer.hpp"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace sorvel::test {
namespace {

using json = nlohmann::json;

// Two entries share a display name, so only the UID can tell them apart. The picker puts "System
// Default" at row 0, which moves device i to row i + 1: "usb-headset" is devices[2] and row 3.
const std::vector<InputDevice> devices{{"alsa_input.desk-b", "Desk Mic"},
                                       {"alsa_input.desk-a", "Desk Mic"},
                                       {"usb-headset", "Headset"}};

class RecordingSettingsViewTest : public ::testing::Test {
protected:
    // Returns a view whose picker is already filled. The listing arrives later than construction,
    // so a test that looked at the rows without this wait could find them incomplete. Anything a
    // test wants stored beforehand must be written before this call. The callback captures the
    // fixture, so the view must not outlive it.
    std::unique_ptr<RecordingSettingsView> makeView() {
        auto view = std::make_unique<RecordingSettingsView>(RecordingSettingsView::Request{
            .store = &file.store(),
            .onOpenModels = [this] { ++openModels; },
            .inputDevices = [] { return devices; },
        });
        view->resize(tabSize);
        view->show();
        const RecordingSettingsView* listing = view.get();
        EXPECT_TRUE(waitFor([listing] { return listing->hasListedDevices(); }));
        return view;
    }

    // GoogleTest builds a new fixture for each test, so neither the settings file object nor the
    // counter carries over from one to the next.
    SettingsFile file;
    int openModels = 0;
};

QComboBox& picker(QWidget& view, const char* name) {
    return findByName<QComboBox>(view, QString::fromLatin1(name));
}

TEST_F(RecordingSettingsViewTest, MicrophonePickerStoresUIDsAndSystemDefaultRemovesTheKey) {
    auto view = makeView();
    QComboBox& mic = picker(*view, "inputDevicePicker");
    // Three devices plus "System Default". This is an ASSERT because the lines below address rows
    // by number.
    ASSERT_EQ(mic.count(), 4);
    EXPECT_EQ(mic.itemText(0), "System Default");
    EXPECT_EQ(mic.currentIndex(), 0);
    EXPECT_EQ(mic.itemText(1), "Desk Mic");
    EXPECT_EQ(mic.itemText(2), "Desk Mic");
    EXPECT_EQ(file.setting("micDeviceUID"), std::nullopt); // building writes nothing

    const struct {
        int pick;
        std::optional<json> stored;
    } steps[] = {
        {1, json("alsa_input.desk-b")}, // two devices with one name keep their own UIDs
        {2, json("alsa_input.desk-a")},
        {3, json("usb-headset")},
        {0, std::nullopt},
    };
    // The steps build on each other. Row 0 comes last so that it is a real change, from 3 to 0,
    // with "usb-headset" stored and therefore a key to remove.
    for (const auto& step : steps) {
        mic.setCurrentIndex(step.pick);
        EXPECT_EQ(file.setting("micDeviceUID"), step.stored) << step.pick;
    }
    // Picking the entry already selected writes nothing.
    const auto before = file.inode();
    mic.setCurrentIndex(0);
    // A replaced file gets another inode even when its contents are identical, so this notices a
    // needless save that comparing settings would miss.
    EXPECT_EQ(file.inode(), before);
}

TEST_F(RecordingSettingsViewTest, AStoredDeviceThatIsNotConnectedSelectsNothingAndStaysStored) {
    file.store().setMicDeviceUID("unplugged-mic");
    auto view = makeView();
    QComboBox& mic = picker(*view, "inputDevicePicker");
    // -1 is Qt's "no selection". Showing row 0 instead would claim the system default while
    // another UID is still stored.
    EXPECT_EQ(mic.currentIndex(), -1);
    EXPECT_EQ(file.setting("micDeviceUID"), json("unplugged-mic"));
    // Moving from -1 to 0 counts as an index change, so the pick reaches the store and removes the
    // stale UID.
    mic.setCurrentIndex(0);
    EXPECT_EQ(file.setting("micDeviceUID"), std::nullopt);
}

TEST_F(RecordingSettingsViewTest, ScopePickerSnapsBackWhenNoApplicationsAreStored) {
    // One round: what to store first, the row shown on opening, the row picked, then the stored
    // kind, the stored list (nullopt when the key must be absent) and the row shown at the end.
    struct Step {
        std::function<void()> seed;
        int shownAtStart;
        int pick;
        json kind;
        std::optional<json> apps;
        int shownAfter;
    };
    const Step cases[] = {
        // All system audio stored, "Selected apps only" picked: nothing to include, snaps back.
        {[this] { file.store().setCaptureScope(CaptureScope::allSystemAudio()); }, 0, 1,
         "allSystemAudio", std::nullopt, 0},
        // Two applications stored: "All system audio" drops them.
        {[this] {
             file.store().setCaptureScope(CaptureScope::includingApps({"a.app", "b.app"}));
         },
         1, 0, "allSystemAudio", std::nullopt, 0},
        // Picking "Selected apps only" keeps the stored list.
        {[this] { file.store().setCaptureScope(CaptureScope::includingApps({"a.app"})); }, 1, 1,
         "includingApps", json::array({"a.app"}), 1},
    };
    // The rounds share one settings file. Each seed replaces the scope left by the round before,
    // and it has to run before makeView because the starting row is checked right after building.
    for (const Step& step : cases) {
        step.seed();
        auto view = makeView();
        QComboBox& scope = picker(*view, "captureScopePicker");
        EXPECT_EQ(scope.itemText(0), "All system audio");
        EXPECT_EQ(scope.itemText(1), "Selected apps only");
        EXPECT_EQ(scope.currentIndex(), step.shownAtStart);
        scope.setCurrentIndex(step.pick);
        EXPECT_EQ(file.setting("captureScope.kind"), step.kind);
        EXPECT_EQ(file.setting("captureScope.apps"), step.apps);
        // In the first case row 1 was picked but row 0 must show again, so the picker agrees with
        // the stored kind.
        EXPECT_EQ(scope.currentIndex(), step.shownAfter);
    }
}

TEST_F(RecordingSettingsViewTest, ChoosingAllSystemAudioThenSelectedAppsSnapsBackToo) {
    file.store().setCaptureScope(CaptureScope::includingApps({"a.app", "b.app"}));
    auto view = makeView();
    QComboBox& scope = picker(*view, "captureScopePicker");
    // Both picks go through one view. The first drops the two stored applications, so the second
    // has nothing to include; a list remembered from building would wrongly bring them back.
    scope.setCurrentIndex(0);
    scope.setCurrentIndex(1);
    EXPECT_EQ(scope.currentIndex(), 0);
    EXPECT_EQ(file.setting("captureScope.kind"), json("allSystemAudio"));
    EXPECT_EQ(file.setting("captureScope.apps"), std::nullopt);
}

TEST_F(RecordingSettingsViewTest, SpeakerLabelsAreStoredAsTypedAtEveryEdit) {
    auto view = makeView();
    QLineEdit& me = findByName<QLineEdit>(*view, "meLabelField");
    QLineEdit& participants = findByName<QLineEdit>(*view, "participantsLabelField");
    EXPECT_EQ(me.text(), "Me");
    EXPECT_EQ(participants.text(), "Participants");
    // The default labels are only displayed; opening the tab does not store them.
    EXPECT_EQ(file.setting("me"), std::nullopt);

    me.clear();
    EXPECT_EQ(file.setting("me"), json("")); // empty is stored, not restored to "Me"
    // No Enter and no focus change follows, so the value must be stored from the edit itself. The
    // second batch continues at the cursor, turning "Ho" into "Host".
    QTest::keyClicks(&me, "Ho");
    EXPECT_EQ(file.setting("me"), json("Ho"));
    QTest::keyClicks(&me, "st");
    EXPECT_EQ(file.setting("me"), json("Host"));

    participants.setText(" Team ");
    EXPECT_EQ(file.setting("participants"), json(" Team ")); // not trimmed
    participants.clear();
    EXPECT_EQ(file.setting("participants"), json(""));
}

TEST_F(RecordingSettingsViewTest, RetentionShowsFourChoicesOnlyImmediatelyEnabledAndStoresZero) {
    auto view = makeView();
    QComboBox& retention = picker(*view, "retentionPicker");
    ASSERT_EQ(retention.count(), 4);
    // Whether a single row is enabled is kept in the item model, not in QComboBox, hence the cast.
    auto* items = qobject_cast<QStandardItemModel*>(retention.model());
    ASSERT_NE(items, nullptr);
    const struct {
        const char* label;
        bool enabled;
    } expected[] = {{"Immediately", true}, {"1 day", false}, {"7 days", false}, {"30 days", false}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(retention.itemText(row), expected[row].label);
        EXPECT_EQ(items->item(row)->isEnabled(), expected[row].enabled) << row;
    }
    EXPECT_EQ(retention.currentIndex(), 0);

    // A disabled row stops user picks but not setCurrentIndex. Row 2 is "7 days", yet 0 must be
    // stored and row 0 shown again.
    retention.setCurrentIndex(2); // as if a disabled entry got through
    EXPECT_EQ(file.setting("retentionDelayDays"), json(0));
    EXPECT_EQ(retention.currentIndex(), 0);
    EXPECT_EQ(view->retentionDelayDays(), 0);
}

TEST(RecordingSettingsRetentionLabel, NamesTheDelay) {
    const struct {
        int days;
        // 2 is not among the picker's choices; it checks that other counts also get a label, with
        // the singular kept for 1.
        const char* label;
    } cases[] = {{0, "Immediately"}, {1, "1 day"}, {7, "7 days"}, {30, "30 days"}, {2, "2 days"}};
    for (const auto& c : cases)
        EXPECT_EQ(RecordingSettingsView::retentionLabel(c.days), c.label) << c.days;
}

TEST_F(RecordingSettingsViewTest, ModelsButtonOnlyAsksForTheModelsTab) {
    auto view = makeView();
    const auto before = file.inode();
    QTest::mouseClick(&findByName<QPushButton>(*view, "openModelsButton"), Qt::LeftButton);
    EXPECT_EQ(openModels, 1);
    EXPECT_EQ(file.inode(), before);
    saveScreenshot(*view, "RecordingSettingsView");
}

// The query blocks: building the tab must not hold the GUI thread, which keeps delivering
// events meanwhile; the devices fill in when the answer arrives, the stored one selected.
TEST_F(RecordingSettingsViewTest, TheDeviceQueryRunsOffTheGUIThreadAndFillsThePickerLater) {
    file.store().setMicDeviceUID("usb-headset");
    // Shared by the test, the queued call and the query, so it stays alive until the last of them
    // is done with it.
    auto latch = std::make_shared<ThreadLatch>();
    bool queuedCallRan = false;
    // Queued before the view exists, this runs only once the event loop turns, which happens in
    // waitFor below. A query run inside the constructor would hold the GUI thread before this call
    // could open the latch.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&queuedCallRan, latch] {
            queuedCallRan = !latch->passed();
            latch->open();
        },
        Qt::QueuedConnection);
    RecordingSettingsView view(
        {.store = &file.store(), .onOpenModels = {}, .inputDevices = [latch] {
             latch->hold();
             return devices;
         }});
    view.show();
    ASSERT_TRUE(waitFor([&] { return view.hasListedDevices(); }));
    EXPECT_TRUE(queuedCallRan) << "the GUI thread ran an event while the query was held";
    EXPECT_FALSE(latch->gaveUp());
    EXPECT_NE(latch->heldThread(), QThread::currentThread());
    QComboBox& mic = picker(view, "inputDevicePicker");
    ASSERT_EQ(mic.count(), 4);
    EXPECT_EQ(mic.currentText(), "Headset");
    EXPECT_EQ(file.setting("micDeviceUID"), json("usb-headset")) << "filling in writes nothing";
}

// Without an injected list the tab asks the sound server, once, when it is built.
TEST(RecordingSettingsDeviceList, ListsTheSoundServersInputsWhenBuilt) {
    PulseAudioTestServer server;
    server.addPipeSource("desk_mic", "Desk Microphone", 48000, 1);
    // The source must exist before the view is built, because the list is requested then.
    server.waitForSource("desk_mic");
    SettingsFile file;
    RecordingSettingsView view({.store = &file.store(), .onOpenModels = {}, .inputDevices = {}});
    ASSERT_TRUE(waitFor([&] { return view.hasListedDevices(); }));
    QComboBox& mic = picker(view, "inputDevicePicker");
    // The UID sits in each row's item data, while the visible text is the description. Starting at
    // 1 skips "System Default".
    QStringList uids;
    for (int index = 1; index < mic.count(); ++index)
        uids << mic.itemData(index).toString();
    EXPECT_TRUE(uids.contains("desk_mic")) << uids.join(", ").toStdString();
    EXPECT_FALSE(uids.contains("speakers.monitor")); // monitors are no microphones
    const int desk = mic.findText("Desk Microphone");
    // findText gives -1 when nothing matches and row 0 is the default entry, so only a positive
    // row is a device.
    ASSERT_GT(desk, 0);
    mic.setCurrentIndex(desk);
    EXPECT_EQ(file.setting("micDeviceUID"), json("desk_mic"));
}

} // namespace
} // namespace sorvel::test
