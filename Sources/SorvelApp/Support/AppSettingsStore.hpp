#pragma once

#include "SorvelApp/Support/AppSettingsChangeNotifier.hpp"
#include "SorvelApp/Support/DictationTriggerMode.hpp"
#include "SorvelApp/Support/UserDefaults.hpp"
#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/Contracts/SpeakerLabels.hpp"
#include "SorvelCore/Summarizer/SummaryFormat.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"
#include "SorvelCore/VaultWriter/VaultPlace.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// The settings with one stored value each: type, name, setter, key suffix, the value a read
// gives when nothing usable is stored, and whether a write equal to the current value is
// stored (always) or skipped (onChange). Optional strings: writing nothing removes the key;
// an empty string is stored as such. Booleans read the stored value only when there is one.
// Enumerations are stored as their raw values; the dictation trigger reads fnKey for any
// stored text but "keyboardShortcut". The meeting model's default is computed at each read.
#define SORVEL_APP_SETTINGS(X)                                                                     \
    X(std::optional<std::string>, vaultPath, setVaultPath, "vaultPath", std::nullopt, always)      \
    X(std::optional<std::string>, outputFolder, setOutputFolder, "outputFolder", std::nullopt,     \
      always)                                                                                      \
    X(std::optional<std::string>, micDeviceUID, setMicDeviceUID, "micDeviceUID", std::nullopt,     \
      always)                                                                                      \
    X(std::optional<std::string>, watchFolderPath, setWatchFolderPath, "watchFolderPath",          \
      std::nullopt, always)                                                                        \
    X(WhisperModel, whisperModel, setWhisperModel, "whisperModel", meetingModelDefault(), always)  \
    X(WhisperModel, dictationWhisperModel, setDictationWhisperModel, "dictationWhisperModel",      \
      WhisperModel::turbo, always)                                                                 \
    X(SummaryFormat, summaryFormat, setSummaryFormat, "summaryFormat", SummaryFormat::meeting,     \
      always)                                                                                      \
    X(std::string, summaryModel, setSummaryModel, "summaryModel", "claude-opus-4-8", always)       \
    X(std::string, customInstructions, setCustomInstructions, "customInstructions", "", always)    \
    X(bool, includePersonalNotesInSummary, setIncludePersonalNotesInSummary,                       \
      "includePersonalNotesInSummary", true, onChange)                                             \
    X(std::string, meLabel, setMeLabel, "me", "Me", always)                                        \
    X(std::string, participantsLabel, setParticipantsLabel, "participants", "Participants",        \
      always)                                                                                      \
    X(NoteTemplate, noteTemplate, setNoteTemplate, "template", NoteTemplate::generic, always)      \
    X(bool, watchFolderEnabled, setWatchFolderEnabled, "watchFolderEnabled", false, always)        \
    X(bool, dictationEnabled, setDictationEnabled, "dictationEnabled", false, always)              \
    X(bool, keepDictationModelWarm, setKeepDictationModelWarm, "keepDictationModelWarm", true,     \
      always)                                                                                      \
    X(DictationTriggerMode, dictationTriggerMode, setDictationTriggerMode, "dictationTriggerMode", \
      DictationTriggerMode::keyboardShortcut, always)                                              \
    X(bool, allowDictationDuringMeeting, setAllowDictationDuringMeeting,                           \
      "allowDictationDuringMeeting", false, always)                                                \
    X(bool, hasSeenNotesFirstSendNotice, setHasSeenNotesFirstSendNotice,                           \
      "hasSeenNotesFirstSendNotice", false, always)                                                \
    X(bool, hasCompletedOnboarding, setHasCompletedOnboarding, "hasCompletedOnboarding", false,    \
      always)                                                                                      \
    X(std::string, providerDocumentationSite, setProviderDocumentationSite,                        \
      "providerDocumentationSite", "https://platform.claude.com", always)

// The name of each setting whose changes can be followed: the table's, then the capture scope.
enum class AppSettingKey {
#define SORVEL_APP_SETTING_KEY(Type, name, setter, suffix, fallback, writes) name,
    SORVEL_APP_SETTINGS(SORVEL_APP_SETTING_KEY)
#undef SORVEL_APP_SETTING_KEY
        captureScope,
};

// Every user setting, stored in the user defaults under "com.sorvel.app.settings." + a fixed
// suffix. The store keeps no copy: each read asks the defaults at that moment and each write
// goes there at once, so every holder sees the current value. A missing or unusable stored
// value reads as the setting's fixed default and is left as it is until the next write.
//
// Any thread, no lock of its own (the defaults make each read and write atomic). Every write
// that changes what a read gives makes changes() emit changed(key) once, on the thread the store
// was made on (the GUI thread): at once when written there, queued otherwise; a write of the
// value already read emits nothing. Changing includePersonalNotesInSummary also emits
// AppSettingsNotifier::notesPrivacyDidChange synchronously on the writing thread, with this
// store as the sender.
//
// The store also carries the vault's place and identity (what is remembered of every vault the
// user chose, kept with the application's data, not among these settings), so every holder of
// the vault path asks the same one: the composition root passes the file-backed one; without
// it, the memory lives in this process alone.
class AppSettingsStore {
public:
    explicit AppSettingsStore(std::shared_ptr<UserDefaults> defaults,
                              std::shared_ptr<VaultPlace> vaultPlace = nullptr);

    static constexpr const char* keyPrefix = "com.sorvel.app.settings.";
    // The name of the privacy notification (AppSettingsNotifier::notesPrivacyDidChange).
    static constexpr const char* notesPrivacyDidChange = "com.sorvel.app.notesPrivacyDidChange";
    // The audio-retention choices the settings window offers.
    static constexpr std::array<int, 4> retentionDelayOptionsDays{0, 1, 7, 30};

    UserDefaults& defaults() const { return *defaults_; }
    VaultPlace& vaultPlace() const { return *vaultPlace_; }
    // The same, for work on a worker that may outlive its caller.
    std::shared_ptr<VaultPlace> sharedVaultPlace() const { return vaultPlace_; }

#define SORVEL_APP_SETTING_ACCESSORS(Type, name, setter, suffix, fallback, writes)                 \
    Type name() const;                                                                             \
    void setter(const Type& value);
    SORVEL_APP_SETTINGS(SORVEL_APP_SETTING_ACCESSORS)
#undef SORVEL_APP_SETTING_ACCESSORS

    // The model SORVEL_TEST_MODEL names (a variant name) in this process, else production.
    static WhisperModel meetingModelDefault();

    // Kind at "captureScope.kind", apps at "captureScope.apps"; an empty app list is stored
    // and read as allSystemAudio.
    CaptureScope captureScope() const;
    void setCaptureScope(const CaptureScope& value);

    SpeakerLabels speakerLabels() const;

    // Always 0: processed audio is never kept. A write stores 0 whatever it is given.
    int retentionDelayDays() const;
    void setRetentionDelayDays(int value);

    // Where the changes of this store's settings are announced; lives as long as the store.
    AppSettingsChangeNotifier& changes() const {
        return *changes_;
    }

private:
    void announce(AppSettingKey key) const;

    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<VaultPlace> vaultPlace_;
    std::unique_ptr<AppSettingsChangeNotifier> changes_;
};

} // namespace sorvel
