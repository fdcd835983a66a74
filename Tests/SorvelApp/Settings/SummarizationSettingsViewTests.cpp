// The Summarization tab against a real gnome-keyring on the test's private session bus. The
// cases run without a display, so a locked collection fails at once instead of prompting.
#include "SorvelApp/Settings/SummarizationSettingsView.hpp"

#include "AppSupport/PrivateKeyring.hpp"
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/WidgetLookup.hpp"
#include "SettingsTestSupport.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Platform/KeychainAPIKeyStore.hpp"
#include "SorvelApp/Settings/SettingsForm.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <cstdlib>
#include <filesystem>

namespace sorvel::test {
namespace {

using json = nlohmann::json;
using Tone = SettingsForm::CaptionTone;

// The key store, the lookups and the keyring searches all use this one name, so they look at the
// same item.
constexpr const char* service = KeychainAPIKeyStore::applicationService;

// Reads the key with a separate tool and not through the key store under test, so a mistake in the
// store's own reading cannot hide one in its writing. Any failed lookup gives "(none)", whatever
// the cause.
std::string lookupKey() {
    const auto found = secretTool(std::string("lookup service ") + service + " account default");
    return found.exitCode == 0 ? found.output : std::string("(none)");
}

// The private keyring is declared before the key store that talks to it. The views point at these
// members, so a test keeps its view in a local variable, which is gone before the fixture is.
class SummarizationSettingsViewHeadless : public ::testing::Test {
protected:
    // A fatal failure in SetUp skips the test body, so with a display set no case gets as far as a
    // locked collection.
    void SetUp() override { ASSERT_EQ(std::getenv("DISPLAY"), nullptr); }

    // The view reads the stored key while it is being built, so whatever a test wants it to find,
    // or to fail on, has to be arranged before this call.
    std::unique_ptr<SummarizationSettingsView> makeView() {
        auto view = std::make_unique<SummarizationSettingsView>(SummarizationSettingsView::Request{
            .store = &file.store(), .keychain = &keychain, .opener = &opener});
        view->resize(tabSize);
        view->show();
        return view;
    }
    static QLineEdit& keyField(QWidget& view) { return findByName<QLineEdit>(view, "apiKeyField"); }
    static QPushButton& keyButton(QWidget& view) {
        return findByName<QPushButton>(view, "apiKeyButton");
    }
    static QLabel& message(QWidget& view) { return findByName<QLabel>(view, "apiKeyMessage"); }

    PrivateKeyring keyring;
    SettingsFile file;
    KeychainAPIKeyStore keychain{service};
    InertDesktopOpener opener;
};

TEST_F(SummarizationSettingsViewHeadless, TheKeyButtonSavesTheTrimmedKeyAndRemovesIt) {
    // Captured from before the view exists until after the last click, so the search for the key
    // further down covers the output of saving and of removing.
    testing::internal::CaptureStderr();
    auto view = makeView();
    EXPECT_EQ(keyField(*view).echoMode(), QLineEdit::Password);
    EXPECT_EQ(keyField(*view).text(), "");
    // The button goes by the field alone: an empty field offers removal even though no key is
    // stored.
    EXPECT_EQ(keyButton(*view).text(), "Remove API key");
    EXPECT_FALSE(message(*view).isVisibleTo(view.get()));

    // The space and the line break test the trimming: " sk-test\n" is stored as "sk-test", while
    // the field keeps its text.
    keyField(*view).setText(" sk-test\n");
    EXPECT_EQ(keyButton(*view).text(), "Save API key");
    EXPECT_EQ(lookupKey(), "(none)"); // typing writes nothing
    QTest::mouseClick(&keyButton(*view), Qt::LeftButton);
    EXPECT_EQ(lookupKey(), "sk-test");
    EXPECT_EQ(message(*view).text(), "API key saved. No request was sent.");
    EXPECT_TRUE(message(*view).isVisibleTo(view.get()));
    EXPECT_EQ(SettingsForm::captionTone(&message(*view)), Tone::secondary);
    EXPECT_EQ(keyField(*view).text(), " sk-test\n"); // kept as typed
    saveScreenshot(*view, "SummarizationSettingsView");

    keyField(*view).clear();
    EXPECT_EQ(keyButton(*view).text(), "Remove API key");
    QTest::mouseClick(&keyButton(*view), Qt::LeftButton);
    EXPECT_EQ(lookupKey(), "(none)");
    // Counts the items themselves, which shows that the item is gone and was not merely left with
    // an empty secret.
    EXPECT_EQ(keyring.search(service, "default").unlocked, 0);
    EXPECT_EQ(message(*view).text(), "API key removed. Local transcription remains available.");
    QTest::mouseClick(&keyButton(*view), Qt::LeftButton); // nothing stored: the same answer
    EXPECT_EQ(message(*view).text(), "API key removed. Local transcription remains available.");
    EXPECT_EQ(SettingsForm::captionTone(&message(*view)), Tone::secondary);

    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors.find("sk-test"), std::string::npos) << errors;
    EXPECT_EQ(file.read().dump().find("sk-test"), std::string::npos);
    // Nor in any file of this test's private home (the keyring's own file is encrypted).
    for (const auto& entry : std::filesystem::recursive_directory_iterator(testRoot())) {
        // Directories and special files such as sockets have no text to read.
        if (entry.is_regular_file()) {
            EXPECT_EQ(readTextFile(entry.path()).find("sk-test"), std::string::npos)
                << entry.path();
        }
    }
}

TEST_F(SummarizationSettingsViewHeadless, WhiteSpaceOnlyRemovesTheStoredKey) {
    // Saved before the view is built, so that the field is seeded with it.
    keychain.save("sk-old", "default");
    auto view = makeView();
    EXPECT_EQ(keyField(*view).text(), "sk-old"); // seeded from the keyring, masked
    EXPECT_EQ(keyButton(*view).text(), "Save API key");
    keyField(*view).setText("   ");
    // The label follows the trimmed text, so three spaces count as an empty field and the click
    // removes the key instead of storing blanks.
    EXPECT_EQ(keyButton(*view).text(), "Remove API key");
    QTest::mouseClick(&keyButton(*view), Qt::LeftButton);
    EXPECT_EQ(lookupKey(), "(none)");
    EXPECT_EQ(message(*view).text(), "API key removed. Local transcription remains available.");
    EXPECT_EQ(keyField(*view).text(), "   ");
}

TEST_F(SummarizationSettingsViewHeadless, ALockedKeyringShowsItsErrorInRedAndKeepsTheOldKey) {
    keychain.save("sk-old", "default");
    auto view = makeView();
    // Locked after the view has read the old key, so it is the save that fails here and not the
    // first read.
    keyring.lockLoginCollection();
    keyField(*view).setText("sk-new");
    QTest::mouseClick(&keyButton(*view), Qt::LeftButton);
    EXPECT_EQ(message(*view).text(),
              "Could not save the API key: Cannot create an item in a locked collection");
    EXPECT_EQ(SettingsForm::captionTone(&message(*view)), Tone::error);
    EXPECT_TRUE(view->apiKeySaveFailed());
    // The typed key stays in the field, so the user can try again without entering it a second
    // time.
    EXPECT_EQ(keyField(*view).text(), "sk-new");
    const auto items = keyring.search(service, "default");
    // One locked item and no unlocked one also means that the failed save left no second item
    // behind.
    EXPECT_EQ(items.locked, 1); // the old item, untouched
    EXPECT_EQ(items.unlocked, 0);
    saveScreenshot(*view, "SummarizationSettingsView-saveFailed");
}

TEST_F(SummarizationSettingsViewHeadless, AnUnreadableKeyLeavesTheFieldEmpty) {
    keychain.save("sk-old", "default");
    // Locked before the view is built, the reverse of the case above, so the read at construction
    // is what fails.
    keyring.lockLoginCollection();
    testing::internal::CaptureStderr();
    auto view = makeView();
    const std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(keyField(*view).text(), "");
    EXPECT_EQ(keyButton(*view).text(), "Remove API key");
    // A failed read is not told in the tab: it looks just as it does when no key is stored.
    EXPECT_FALSE(message(*view).isVisibleTo(view.get()));
    EXPECT_EQ(errors.find("sk-old"), std::string::npos) << errors;
}

TEST_F(SummarizationSettingsViewHeadless, ModelFormatAndInstructionsAreWrittenAtEveryChange) {
    auto view = makeView();
    EXPECT_EQ(file.read(), json::object()); // building writes nothing
    auto& model = findByName<QLineEdit>(*view, "summaryModelField");
    EXPECT_EQ(model.text(), "claude-opus-4-8");
    model.clear();
    // Clearing the field stores an empty string and does not drop the entry, so the default model
    // name does not come back.
    EXPECT_EQ(file.setting("summaryModel"), json(""));
    QTest::keyClicks(&model, "claude-x");
    EXPECT_EQ(file.setting("summaryModel"), json("claude-x"));

    auto& format = findByName<QComboBox>(*view, "summaryFormatPicker");
    ASSERT_EQ(format.count(), 4);
    const struct {
        const char* title;
        const char* stored;
    } formats[] = {{"Meeting", "meeting"},
                   {"Stand-up", "standUp"},
                   {"1:1", "oneOnOne"},
                   {"Sales call", "salesCall"}};
    // Setting the index a picker already has emits no change signal in Qt. Going down makes each
    // step from 2 to 0 a real change from the row before, so each has to write its own value.
    for (int index = 3; index >= 0; --index) {
        EXPECT_EQ(format.itemText(index), formats[index].title);
        format.setCurrentIndex(index);
        EXPECT_EQ(file.setting("summaryFormat"), json(formats[index].stored));
    }

    auto& instructions = findByName<QPlainTextEdit>(*view, "customInstructionsField");
    EXPECT_EQ(instructions.placeholderText(), "e.g. Focus on risks and open questions");
    // The height of the empty field is the lower bound for the checks below. One line of text
    // keeps it, five lines exceed it, and both six and twelve lines give the same upper bound.
    const int threeLines = instructions.height();
    QTest::keyClicks(&instructions, "Risks");
    EXPECT_EQ(file.setting("customInstructions"), json("Risks"));
    EXPECT_EQ(instructions.height(), threeLines); // at least three lines
    instructions.setPlainText("1\n2\n3\n4\n5");
    const int fiveLines = instructions.height();
    EXPECT_GT(fiveLines, threeLines);
    instructions.setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9");
    EXPECT_GT(instructions.height(), fiveLines);
    instructions.setPlainText("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12");
    const int sixLines = instructions.height();
    instructions.setPlainText("1\n2\n3\n4\n5\n6");
    EXPECT_EQ(instructions.height(), sixLines); // at most six, then it scrolls
    instructions.clear();
    EXPECT_EQ(file.setting("customInstructions"), json(""));
    EXPECT_EQ(instructions.height(), threeLines);
}

// This format is not among the picker's four rows, so no row is selected. Building the tab must
// also leave the stored value alone and not replace it with one the picker can show.
TEST_F(SummarizationSettingsViewHeadless, AStoredVoiceNoteFormatSelectsNothing) {
    file.store().setSummaryFormat(SummaryFormat::voiceNote);
    auto view = makeView();
    EXPECT_EQ(findByName<QComboBox>(*view, "summaryFormatPicker").currentIndex(), -1);
    EXPECT_EQ(file.setting("summaryFormat"), json("voiceNote"));
}

TEST_F(SummarizationSettingsViewHeadless, TheNotesToggleWritesOnceAndFollowsOtherWriters) {
    auto view = makeView();
    auto& toggle = findByName<QCheckBox>(*view, "includeNotesToggle");
    EXPECT_TRUE(toggle.isChecked());
    // Connected before the click, so the count starts at zero and includes the tab's own write.
    QSignalSpy announced(&AppSettingsNotifier::shared(),
                         &AppSettingsNotifier::notesPrivacyDidChange);

    toggle.click();
    EXPECT_EQ(file.setting("includePersonalNotesInSummary"), json(false));
    EXPECT_EQ(announced.count(), 1);
    QCoreApplication::processEvents(); // the queued signal reaches the tab, which writes nothing
    // Still one: had the tab answered its own signal with another write, a second announcement
    // would follow and the two could go round without end.
    EXPECT_EQ(announced.count(), 1);
    EXPECT_FALSE(toggle.isChecked());

    // Another store over the same defaults (the privacy sheet, onboarding) turns it back on.
    AppSettingsStore elsewhere(
        std::shared_ptr<UserDefaults>(&file.defaults(), [](UserDefaults*) {}));
    // The shared pointer given to this second store has a deleter that does nothing, because the
    // defaults object belongs to the fixture's file and would otherwise be freed twice.
    elsewhere.setIncludePersonalNotesInSummary(true);
    // Taken after the other store's write and before the event loop runs, so an equal inode
    // afterwards shows that the tab moved its checkbox without writing the value back.
    const auto written = file.inode();
    ASSERT_TRUE(waitFor([&] { return toggle.isChecked(); }));
    EXPECT_EQ(file.inode(), written);
    EXPECT_EQ(announced.count(), 2);

    // A change nobody announced shows the next time the tab is shown.
    file.defaults().setBoolean("com.sorvel.app.settings.includePersonalNotesInSummary", false);
    // The value was set directly in the defaults, past the store that announces changes, so the
    // count stays at two and the tab has to read the setting again when it is shown.
    view->hide();
    view->show();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_EQ(announced.count(), 2);
}

TEST_F(SummarizationSettingsViewHeadless, TheLinkOpensTheConsoleKeysPage) {
    auto view = makeView();
    auto& link = findByName<QPushButton>(*view, "apiKeyLink");
    EXPECT_EQ(link.text(), "Get an Anthropic API key");
    QTest::mouseClick(&link, Qt::LeftButton);
    using Request = InertDesktopOpener::Request;
    // The opener records requests instead of starting a browser. Comparing the whole list also
    // proves that one click makes exactly one request.
    EXPECT_EQ(opener.requests(), (QList<Request>{{Request::Kind::openUrl,
                                                  "https://console.anthropic.com/settings/keys"}}));
}

} // namespace
} // namespace sorvel::test
