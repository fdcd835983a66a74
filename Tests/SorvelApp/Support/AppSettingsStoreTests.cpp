/*
 * Checks the settings store over a JSON file of defaults: what an unset or unusable value reads
 * as, what text or number ends up in the file, and who is told of a change. The store and the
 * cases share one defaults object, so a case can plant raw values beneath the store or look at
 * what a setter left, and can parse the file to see what reached the disk. The later cases follow
 * two notifiers, a shared one for the privacy setting and one owned by the store for its settings,
 * and check the thread on which each announcement arrives.
 */
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/JsonFileUserDefaults.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QThread>

#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace sorvel {
namespace {

using nlohmann::json;

// The suffix is not always the setting's name in the code: meLabel is stored under "me",
// participantsLabel under "participants" and noteTemplate under "template".
std::string key(const std::string& suffix) {
    return "com.sorvel.app.settings." + suffix;
}

// Every case works on the real defaults file of its private HOME.
class AppSettingsStoreTest : public ::testing::Test {
protected:
    // The default meeting model is looked up in this variable at each read, so a value inherited
    // from the shell or left by another case would change what whisperModel gives.
    void SetUp() override { unsetenv("SORVEL_TEST_MODEL"); }

    // Each call makes a new object over the same file, so a store built on it knows only what was
    // saved, not what another object holds in memory.
    std::shared_ptr<JsonFileUserDefaults> openDefaults() {
        return std::make_shared<JsonFileUserDefaults>(*JsonFileUserDefaults::standardLocation());
    }
    // Parses the file anew at each call, so an expectation on it holds only if the setter had
    // already saved when it returned. A missing file makes the parse throw.
    json fileContents() {
        return json::parse(test::readTextFile(*JsonFileUserDefaults::standardLocation()));
    }

    // Must stay above the store, which is initialized from it. Cases write here directly to plant
    // values that the setters would not produce.
    std::shared_ptr<JsonFileUserDefaults> defaults = openDefaults();
    AppSettingsStore store{defaults};
};

// None of these reads may write: the last line expects that the file does not exist even after
// every default has been read. A default is therefore not saved by being read, and a later change
// of it would reach users who never chose a value.
TEST_F(AppSettingsStoreTest, AFreshStoreReadsEveryDefault) {
    EXPECT_EQ(store.vaultPath(), std::nullopt);
    EXPECT_EQ(store.outputFolder(), std::nullopt);
    EXPECT_EQ(store.micDeviceUID(), std::nullopt);
    EXPECT_EQ(store.watchFolderPath(), std::nullopt);
    EXPECT_EQ(store.whisperModel(), WhisperModel::production);
    EXPECT_EQ(store.dictationWhisperModel(), WhisperModel::turbo);
    EXPECT_EQ(store.summaryFormat(), SummaryFormat::meeting);
    EXPECT_EQ(store.summaryModel(), "claude-opus-4-8");
    EXPECT_EQ(store.customInstructions(), "");
    EXPECT_TRUE(store.includePersonalNotesInSummary());
    EXPECT_EQ(store.captureScope(), CaptureScope::allSystemAudio());
    EXPECT_EQ(store.meLabel(), "Me");
    EXPECT_EQ(store.participantsLabel(), "Participants");
    EXPECT_EQ(store.speakerLabels(), (SpeakerLabels{.me = "Me", .participants = "Participants"}));
    EXPECT_EQ(store.noteTemplate(), NoteTemplate::generic);
    EXPECT_FALSE(store.watchFolderEnabled());
    EXPECT_FALSE(store.dictationEnabled());
    EXPECT_TRUE(store.keepDictationModelWarm());
    EXPECT_EQ(store.dictationTriggerMode(), DictationTriggerMode::keyboardShortcut);
    EXPECT_FALSE(store.allowDictationDuringMeeting());
    EXPECT_FALSE(store.hasSeenNotesFirstSendNotice());
    EXPECT_FALSE(store.hasCompletedOnboarding());
    EXPECT_EQ(store.retentionDelayDays(), 0);
    EXPECT_EQ(store.providerDocumentationSite(), "https://platform.claude.com");
    EXPECT_EQ(AppSettingsStore::retentionDelayOptionsDays, (std::array<int, 4>{0, 1, 7, 30}));
    EXPECT_STREQ(AppSettingsStore::notesPrivacyDidChange, "com.sorvel.app.notesPrivacyDidChange");
    EXPECT_FALSE(std::filesystem::exists(*JsonFileUserDefaults::standardLocation()));
}

// The same store object gives tiny, then turbo, then production as the variable changes, so the
// lookup may not be cached. The variable is matched against variant names:
// "large-v3-v20240930_turbo_632MB" gives turbo, while the word "turbo" is no variant and falls
// back to production.
TEST_F(AppSettingsStoreTest, TheMeetingModelDefaultFollowsTheEnvironmentAtEachRead) {
    setenv("SORVEL_TEST_MODEL", "tiny", 1);
    EXPECT_EQ(store.whisperModel(), WhisperModel::tiny);
    setenv("SORVEL_TEST_MODEL", "large-v3-v20240930_turbo_632MB", 1);
    EXPECT_EQ(store.whisperModel(), WhisperModel::turbo);
    setenv("SORVEL_TEST_MODEL", "turbo", 1); // a selection name, not a variant name
    EXPECT_EQ(store.whisperModel(), WhisperModel::production);
    // Once a model is stored, the default from the environment is no longer used.
    store.setWhisperModel(WhisperModel::base);
    EXPECT_EQ(store.whisperModel(), WhisperModel::base);
}

// The key names and raw texts are a file format: changing one would make values saved earlier
// unreadable. Most values differ from the default, so that a setter that stored nothing would show
// in the second read as well.
TEST_F(AppSettingsStoreTest, EverySettingIsStoredUnderItsKeyAsItsRawValue) {
    store.setVaultPath("/home/me/Vault");
    store.setOutputFolder("Meetings");
    store.setMicDeviceUID("alsa_input.usb-mic");
    store.setWatchFolderPath("/home/me/Memos");
    store.setWhisperModel(WhisperModel::production);
    store.setDictationWhisperModel(WhisperModel::small);
    store.setSummaryFormat(SummaryFormat::oneOnOne);
    store.setSummaryModel("claude-x");
    store.setCustomInstructions("Be brief.");
    store.setMeLabel("Ana");
    store.setParticipantsLabel("Team");
    store.setNoteTemplate(NoteTemplate::varnistel);
    store.setWatchFolderEnabled(true);
    store.setDictationEnabled(true);
    store.setKeepDictationModelWarm(false);
    store.setDictationTriggerMode(DictationTriggerMode::fnKey);
    store.setAllowDictationDuringMeeting(true);
    store.setHasSeenNotesFirstSendNotice(true);
    store.setHasCompletedOnboarding(true);
    store.setProviderDocumentationSite("https://example.test");
    store.setCaptureScope(CaptureScope::includingApps({"org.b", "org.a"}));

    // The whole object is compared, so a surplus key fails the case as much as a missing one.
    // Settings that were not written, such as includePersonalNotesInSummary, must be absent. The
    // production model appears under its variant name, and the capture scope takes two keys with
    // the apps in the order given, not sorted.
    EXPECT_EQ(fileContents(), json::parse(R"({
        "com.sorvel.app.settings.vaultPath": "/home/me/Vault",
        "com.sorvel.app.settings.outputFolder": "Meetings",
        "com.sorvel.app.settings.micDeviceUID": "alsa_input.usb-mic",
        "com.sorvel.app.settings.watchFolderPath": "/home/me/Memos",
        "com.sorvel.app.settings.whisperModel": "large-v3-v20240930_626MB",
        "com.sorvel.app.settings.dictationWhisperModel": "small",
        "com.sorvel.app.settings.summaryFormat": "oneOnOne",
        "com.sorvel.app.settings.summaryModel": "claude-x",
        "com.sorvel.app.settings.customInstructions": "Be brief.",
        "com.sorvel.app.settings.me": "Ana",
        "com.sorvel.app.settings.participants": "Team",
        "com.sorvel.app.settings.template": "varnistel",
        "com.sorvel.app.settings.watchFolderEnabled": true,
        "com.sorvel.app.settings.dictationEnabled": true,
        "com.sorvel.app.settings.keepDictationModelWarm": false,
        "com.sorvel.app.settings.dictationTriggerMode": "fnKey",
        "com.sorvel.app.settings.allowDictationDuringMeeting": true,
        "com.sorvel.app.settings.hasSeenNotesFirstSendNotice": true,
        "com.sorvel.app.settings.hasCompletedOnboarding": true,
        "com.sorvel.app.settings.providerDocumentationSite": "https://example.test",
        "com.sorvel.app.settings.captureScope.kind": "includingApps",
        "com.sorvel.app.settings.captureScope.apps": ["org.b", "org.a"]
    })"));

    // Another store over a fresh read of the file sees every value.
    const AppSettingsStore reread(openDefaults());
    EXPECT_EQ(reread.vaultPath(), "/home/me/Vault");
    EXPECT_EQ(reread.outputFolder(), "Meetings");
    EXPECT_EQ(reread.micDeviceUID(), "alsa_input.usb-mic");
    EXPECT_EQ(reread.watchFolderPath(), "/home/me/Memos");
    EXPECT_EQ(reread.whisperModel(), WhisperModel::production);
    EXPECT_EQ(reread.dictationWhisperModel(), WhisperModel::small);
    EXPECT_EQ(reread.summaryFormat(), SummaryFormat::oneOnOne);
    EXPECT_EQ(reread.summaryModel(), "claude-x");
    EXPECT_EQ(reread.customInstructions(), "Be brief.");
    // The two labels are stored under separate keys and are put together only when read.
    EXPECT_EQ(reread.speakerLabels(), (SpeakerLabels{.me = "Ana", .participants = "Team"}));
    EXPECT_EQ(reread.noteTemplate(), NoteTemplate::varnistel);
    EXPECT_TRUE(reread.watchFolderEnabled());
    EXPECT_TRUE(reread.dictationEnabled());
    EXPECT_FALSE(reread.keepDictationModelWarm());
    EXPECT_EQ(reread.dictationTriggerMode(), DictationTriggerMode::fnKey);
    EXPECT_TRUE(reread.allowDictationDuringMeeting());
    EXPECT_TRUE(reread.hasSeenNotesFirstSendNotice());
    EXPECT_TRUE(reread.hasCompletedOnboarding());
    EXPECT_EQ(reread.providerDocumentationSite(), "https://example.test");
    EXPECT_EQ(reread.captureScope(), CaptureScope::includingApps({"org.b", "org.a"}));
}

// Raw texts are matched with exact case, so "Tiny" is not tiny and "Varnistel" is not varnistel. A
// value of the wrong type, here a boolean where text belongs, also reads as the default.
TEST_F(AppSettingsStoreTest, UnknownRawValuesReadTheDefaultAndStayStored) {
    defaults->setString(key("summaryFormat"), "standup");
    defaults->setString(key("whisperModel"), "Tiny");
    defaults->setString(key("dictationWhisperModel"), "base.en");
    defaults->setString(key("template"), "Varnistel");
    defaults->setBoolean(key("summaryModel"), true);
    EXPECT_EQ(store.summaryFormat(), SummaryFormat::meeting);
    EXPECT_EQ(store.whisperModel(), WhisperModel::production);
    EXPECT_EQ(store.dictationWhisperModel(), WhisperModel::turbo);
    EXPECT_EQ(store.noteTemplate(), NoteTemplate::generic);
    EXPECT_EQ(store.summaryModel(), "claude-opus-4-8");
    // Reading the default must not overwrite the text found, so a value this build does not know
    // is kept in the file.
    EXPECT_EQ(defaults->string(key("summaryFormat")), "standup");
    EXPECT_EQ(defaults->string(key("whisperModel")), "Tiny");
    EXPECT_EQ(defaults->string(key("template")), "Varnistel");
}

// An app list counts only if the kind is exactly "includingApps" and the list has at least one
// entry. Every other combination reads as all system audio.
TEST_F(AppSettingsStoreTest, CaptureScopeKeepsTwoKeysAndAnEmptyListMeansAllAudio) {
    // Stores an app first, so that the second call has an apps key to remove; otherwise its
    // absence below would prove nothing.
    store.setCaptureScope(CaptureScope::includingApps({"org.a"}));
    store.setCaptureScope(CaptureScope::includingApps({}));
    EXPECT_EQ(store.captureScope(), CaptureScope::allSystemAudio());
    // The kind is written out even though it is the default, while the list is dropped, so the old
    // app cannot come back with a later change of kind.
    EXPECT_EQ(defaults->string(key("captureScope.kind")), "allSystemAudio");
    EXPECT_FALSE(defaults->contains(key("captureScope.apps")));

    struct Case {
        const char* name;
        std::optional<std::string> kind;
        std::optional<std::vector<std::string>> apps;
        CaptureScope expected;
    };
    const std::vector<Case> cases = {
        {"including apps without the apps key", "includingApps", std::nullopt,
         CaptureScope::allSystemAudio()},
        {"including apps with an empty list", "includingApps", std::vector<std::string>{},
         CaptureScope::allSystemAudio()},
        {"apps beside another kind", "allSystemAudio", std::vector<std::string>{"org.a"},
         CaptureScope::allSystemAudio()},
        {"unknown kind", "IncludingApps", std::vector<std::string>{"org.a"},
         CaptureScope::allSystemAudio()},
        {"apps without a kind", std::nullopt, std::vector<std::string>{"org.a"},
         CaptureScope::allSystemAudio()},
        {"including apps in stored order", "includingApps",
         std::vector<std::string>{"org.z", "org.a"},
         CaptureScope::includingApps({"org.z", "org.a"})},
    };
    // The rows share one defaults object, so each of them sets or removes both keys. Without the
    // removal, the row that has no kind would still find "IncludingApps" from the row before it.
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.kind ? defaults->setString(key("captureScope.kind"), *testCase.kind)
                      : defaults->remove(key("captureScope.kind"));
        testCase.apps ? defaults->setStringList(key("captureScope.apps"), *testCase.apps)
                      : defaults->remove(key("captureScope.apps"));
        EXPECT_EQ(store.captureScope(), testCase.expected);
    }
}

// Only a missing value or the exact text "keyboardShortcut" reads as the shortcut; other stored
// text reads as fn, so "KeyboardShortcut" gives fnKey. This differs from the other enum settings,
// where unknown text reads as the default. Whether dictation is enabled makes no difference.
TEST_F(AppSettingsStoreTest, DictationTriggerReadsTheShortcutUnlessFnIsStored) {
    struct Case {
        const char* name;
        std::optional<std::string> trigger;
        std::optional<bool> dictationEnabled;
        DictationTriggerMode expected;
    };
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, DictationTriggerMode::keyboardShortcut},
        {"nothing stored, dictation off", std::nullopt, false,
         DictationTriggerMode::keyboardShortcut},
        {"nothing stored, dictation on", std::nullopt, true,
         DictationTriggerMode::keyboardShortcut},
        {"fn stored", "fnKey", std::nullopt, DictationTriggerMode::fnKey},
        {"fn stored, dictation on", "fnKey", true, DictationTriggerMode::fnKey},
        {"shortcut stored", "keyboardShortcut", false, DictationTriggerMode::keyboardShortcut},
        {"other text reads fn", "KeyboardShortcut", std::nullopt, DictationTriggerMode::fnKey},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        testCase.trigger ? defaults->setString(key("dictationTriggerMode"), *testCase.trigger)
                         : defaults->remove(key("dictationTriggerMode"));
        // Removed when the row has no value, since the row before may have left true behind.
        testCase.dictationEnabled
            ? defaults->setBoolean(key("dictationEnabled"), *testCase.dictationEnabled)
            : defaults->remove(key("dictationEnabled"));
        EXPECT_EQ(store.dictationTriggerMode(), testCase.expected);
    }
    EXPECT_EQ(dictationTriggerModeFromRawValue("keyboardShortcut"),
              DictationTriggerMode::keyboardShortcut);
    // The parser is stricter than the store's getter: it reports unknown text as nullopt and
    // leaves the choice of a mode to its caller.
    EXPECT_EQ(dictationTriggerModeFromRawValue("fnkey"), std::nullopt);
    EXPECT_EQ(allDictationTriggerModes,
              (std::array{DictationTriggerMode::fnKey, DictationTriggerMode::keyboardShortcut}));
}

// The zero is enforced on both sides: the setter given 7 writes 0, and the getter gives 0 even
// when 30 is in the file.
TEST_F(AppSettingsStoreTest, RetentionIsAlwaysZero) {
    store.setRetentionDelayDays(7);
    EXPECT_EQ(store.retentionDelayDays(), 0);
    EXPECT_EQ(fileContents().at(key("retentionDelayDays")), 0);
    // The JSON library treats 0 and 0.0 as equal, so the comparison above would accept a
    // floating-point zero. This pins the stored type.
    EXPECT_TRUE(fileContents().at(key("retentionDelayDays")).is_number_integer());
    // Written past the setter, which would have turned it into 0 before the getter was tested.
    defaults->setInteger(key("retentionDelayDays"), 30);
    EXPECT_EQ(store.retentionDelayDays(), 0);
}

// Empty text and no value are different states: "" stays in the file as a value, while nullopt
// removes the key and reads back as nullopt.
TEST_F(AppSettingsStoreTest, OptionalStringsStoreEmptyTextAndNothingRemovesTheKey) {
    store.setVaultPath("");
    EXPECT_EQ(store.vaultPath(), "");
    EXPECT_EQ(fileContents().at(key("vaultPath")), "");
    store.setVaultPath(std::nullopt);
    EXPECT_EQ(store.vaultPath(), std::nullopt);
    EXPECT_FALSE(fileContents().contains(key("vaultPath")));
}

// The presence of the key decides, not its type: the text "no" and the integer 0 both read as
// false, and the default of true returns only when the key is gone.
TEST_F(AppSettingsStoreTest, BooleansWithATrueDefaultReadTheStoredValueWhenThereIsOne) {
    defaults->setString(key("keepDictationModelWarm"), "no");
    EXPECT_FALSE(store.keepDictationModelWarm());
    defaults->setInteger(key("includePersonalNotesInSummary"), 0);
    EXPECT_FALSE(store.includePersonalNotesInSummary());
    defaults->remove(key("includePersonalNotesInSummary"));
    EXPECT_TRUE(store.includePersonalNotesInSummary());
    // An in-place change writes unconditionally: the default becomes explicit.
    store.setKeepDictationModelWarm(store.keepDictationModelWarm());
    // The write above stored the false that was read from "no". Removing the key brings the
    // default of true back, and the next line then stores it explicitly. The privacy setting
    // behaves differently: writing its default over nothing stores nothing.
    defaults->remove(key("keepDictationModelWarm"));
    store.setKeepDictationModelWarm(store.keepDictationModelWarm());
    EXPECT_EQ(fileContents().at(key("keepDictationModelWarm")), true);
}

TEST_F(AppSettingsStoreTest, ThePrivacyChangeIsAnnouncedOnlyWhenTheValueChanges) {
    const AppSettingsStore other(defaults); // a second holder of the same defaults
    std::vector<std::pair<const AppSettingsStore*, bool>> seen;
    // The slot reads the setting through the other store while the signal is being delivered, so
    // it sees the new value only if the setter stored it before emitting.
    const auto connection = QObject::connect(
        &AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange,
        [&](const AppSettingsStore* sender) {
            seen.emplace_back(sender, other.includePersonalNotesInSummary());
        });

    store.setIncludePersonalNotesInSummary(true); // equal to the default: nothing stored
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(defaults->contains(key("includePersonalNotesInSummary")));

    store.setIncludePersonalNotesInSummary(false);
    ASSERT_EQ(seen.size(), 1u);
    // The sender is the store that made the change, which lets an observer tell its own writes
    // from those of others.
    EXPECT_EQ(seen[0].first, &store);
    EXPECT_FALSE(seen[0].second); // the observer re-reads its own store and sees the change
    EXPECT_EQ(fileContents().at(key("includePersonalNotesInSummary")), false);

    // Repeats the stored value, so the count must stay at one.
    store.setIncludePersonalNotesInSummary(false);
    EXPECT_EQ(seen.size(), 1u);
    // The notifier is shared and outlives this case, while the slot refers to local variables.
    // Left connected, a later change would run it on variables that no longer exist.
    QObject::disconnect(connection);
}

TEST_F(AppSettingsStoreTest, ThePrivacyChangeIsEmittedOnTheWritersThread) {
    std::vector<std::thread::id> emittedOn;
    // The direct connection runs the slot on the emitting thread. The default type would queue the
    // call to the notifier's thread when a worker emits, and the recorded id would say nothing
    // about the writer.
    const auto connection = QObject::connect(
        &AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange,
        &AppSettingsNotifier::shared(),
        [&](const AppSettingsStore*) { emittedOn.push_back(std::this_thread::get_id()); },
        Qt::DirectConnection);
    std::thread::id writer;
    // The join makes the worker's writes to both variables visible here, so they need no lock. No
    // events are processed before the check: the slot must have run before the thread ended.
    std::thread([&] {
        writer = std::this_thread::get_id();
        store.setIncludePersonalNotesInSummary(false);
    }).join();
    ASSERT_EQ(emittedOn.size(), 1u);
    EXPECT_EQ(emittedOn[0], writer);
    QObject::disconnect(connection);
}

// One row a followed setting: how to write a value other than its default, and its default.
struct ChangeRow {
    // The key expected in the announcement.
    AppSettingKey key;
    const char* name;
    std::function<void(AppSettingsStore&)> writeOther;
    std::function<void(AppSettingsStore&)> writeDefault;
};

// The callers name Type explicitly, so that "/v" and std::nullopt convert to the optional string
// the setter takes; deduction from such arguments would contradict the setter's type. Both lambdas
// copy the setter and the value, so a row stays valid after this returns.
template <typename Type>
ChangeRow changeRow(AppSettingKey key, const char* name,
                    void (AppSettingsStore::*setter)(const Type&), Type other, Type fallback) {
    return {key, name, [setter, other](AppSettingsStore& s) { (s.*setter)(other); },
            [setter, fallback](AppSettingsStore& s) { (s.*setter)(fallback); }};
}

// A new setting that announces its changes needs a row here to be covered. The value written as
// the default must equal what a read gives with nothing stored, or the first expectation of the
// test that uses the table fails.
std::vector<ChangeRow> changeRows() {
    using K = AppSettingKey;
    using S = AppSettingsStore;
    using Text = std::optional<std::string>;
    // For outputFolder the other value is empty text, because its default is no value and moving
    // from nothing to "" is a real change. For customInstructions empty text is the default
    // itself, so that row needs some words.
    return {
        changeRow<Text>(K::vaultPath, "vaultPath", &S::setVaultPath, "/v", std::nullopt),
        changeRow<Text>(K::outputFolder, "outputFolder", &S::setOutputFolder, "", std::nullopt),
        changeRow<Text>(K::micDeviceUID, "micDeviceUID", &S::setMicDeviceUID, "m", std::nullopt),
        changeRow<Text>(K::watchFolderPath, "watchFolderPath", &S::setWatchFolderPath, "/w",
                        std::nullopt),
        changeRow<WhisperModel>(K::whisperModel, "whisperModel", &S::setWhisperModel,
                                WhisperModel::base, WhisperModel::production),
        changeRow<WhisperModel>(K::dictationWhisperModel, "dictationWhisperModel",
                                &S::setDictationWhisperModel, WhisperModel::small,
                                WhisperModel::turbo),
        changeRow<SummaryFormat>(K::summaryFormat, "summaryFormat", &S::setSummaryFormat,
                                 SummaryFormat::oneOnOne, SummaryFormat::meeting),
        changeRow<std::string>(K::summaryModel, "summaryModel", &S::setSummaryModel, "claude-x",
                               "claude-opus-4-8"),
        changeRow<std::string>(K::customInstructions, "customInstructions",
                               &S::setCustomInstructions, "Brief.", ""),
        changeRow<bool>(K::includePersonalNotesInSummary, "includePersonalNotesInSummary",
                        &S::setIncludePersonalNotesInSummary, false, true),
        changeRow<std::string>(K::meLabel, "meLabel", &S::setMeLabel, "Ana", "Me"),
        changeRow<std::string>(K::participantsLabel, "participantsLabel", &S::setParticipantsLabel,
                               "Team", "Participants"),
        changeRow<NoteTemplate>(K::noteTemplate, "noteTemplate", &S::setNoteTemplate,
                                NoteTemplate::varnistel, NoteTemplate::generic),
        changeRow<bool>(K::watchFolderEnabled, "watchFolderEnabled", &S::setWatchFolderEnabled,
                        true, false),
        changeRow<bool>(K::dictationEnabled, "dictationEnabled", &S::setDictationEnabled, true,
                        false),
        changeRow<bool>(K::keepDictationModelWarm, "keepDictationModelWarm",
                        &S::setKeepDictationModelWarm, false, true),
        changeRow<DictationTriggerMode>(K::dictationTriggerMode, "dictationTriggerMode",
                                        &S::setDictationTriggerMode, DictationTriggerMode::fnKey,
                                        DictationTriggerMode::keyboardShortcut),
        changeRow<bool>(K::allowDictationDuringMeeting, "allowDictationDuringMeeting",
                        &S::setAllowDictationDuringMeeting, true, false),
        changeRow<bool>(K::hasSeenNotesFirstSendNotice, "hasSeenNotesFirstSendNotice",
                        &S::setHasSeenNotesFirstSendNotice, true, false),
        changeRow<bool>(K::hasCompletedOnboarding, "hasCompletedOnboarding",
                        &S::setHasCompletedOnboarding, true, false),
        changeRow<std::string>(K::providerDocumentationSite, "providerDocumentationSite",
                               &S::setProviderDocumentationSite, "https://example.test",
                               "https://platform.claude.com"),
        {K::captureScope, "captureScope",
         [](S& s) { s.setCaptureScope(CaptureScope::includingApps({"org.a"})); },
         [](S& s) { s.setCaptureScope(CaptureScope::allSystemAudio()); }},
    };
}

// Each setting announces its own key once per real change, and nothing for a write of the value
// a read already gives (the default included); no other key is announced.
TEST_F(AppSettingsStoreTest, EachSettingAnnouncesEveryRealChangeOnceUnderItsKey) {
    std::vector<AppSettingKey> seen;
    // Connected without a context object, the slot runs directly inside the emission, so each
    // write can be checked on the next line without processing events.
    QObject::connect(&store.changes(), &AppSettingsChangeNotifier::changed,
                     [&](AppSettingKey key) { seen.push_back(key); });
    for (const ChangeRow& row : changeRows()) {
        SCOPED_TRACE(row.name);
        // The store keeps its values from row to row, but the list starts empty, so the counts are
        // those of one setting. Over a row it goes from nothing to {key}, stays so for the
        // repeated write, and becomes {key, key} when the default is written back.
        seen.clear();
        row.writeDefault(store);
        EXPECT_TRUE(seen.empty()) << "the default written over nothing is no change";
        row.writeOther(store);
        EXPECT_EQ(seen, std::vector<AppSettingKey>{row.key});
        row.writeOther(store);
        EXPECT_EQ(seen.size(), 1u) << "the same value again is no change";
        // Returning to the default is a real change now, because another value is stored, unlike
        // the same call at the start of the row.
        row.writeDefault(store);
        EXPECT_EQ(seen, (std::vector<AppSettingKey>{row.key, row.key}));
    }
}

// A change written by a worker reaches the followers once, on the GUI thread.
TEST_F(AppSettingsStoreTest, AChangeWrittenOnAWorkerIsAnnouncedOnTheGuiThread) {
    std::vector<std::pair<AppSettingKey, QThread*>> seen;
    // With the notifier as the context, Qt runs the slot on the notifier's thread, so the list is
    // filled there and needs no lock against the worker.
    QObject::connect(&store.changes(), &AppSettingsChangeNotifier::changed, &store.changes(),
                     [&](AppSettingKey key) { seen.emplace_back(key, QThread::currentThread()); });
    std::thread([&] {
        store.setWatchFolderEnabled(true);
        // Equal to the value just stored, so this write must add no second announcement.
        store.setWatchFolderEnabled(true);
    }).join();
    // The announcement may still be queued when the worker has ended, so events must be processed
    // before it can be seen.
    ASSERT_TRUE(test::waitFor([&] { return !seen.empty(); }));
    // The wait ends at the first announcement. Processing what is still pending gives a wrong
    // second one the chance to arrive before the count is checked.
    QCoreApplication::processEvents();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, AppSettingKey::watchFolderEnabled);
    EXPECT_EQ(seen[0].second, QCoreApplication::instance()->thread());
}

} // namespace
} // namespace sorvel
