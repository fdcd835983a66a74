#pragma once

#include "SorvelApp/Support/DictationTriggerMode.hpp"
#include "SorvelApp/Support/UserDefaults.hpp"
#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/Contracts/SpeakerLabels.hpp"
#include "SorvelCore/Summarizer/SummaryFormat.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace sorvel {

// Every user setting, stored in the user defaults under "com.sorvel.app.settings." + a fixed
// suffix. The store keeps no copy: each read asks the defaults at that moment and each write
// goes there at once, so every holder sees the current value. A missing or unusable stored
// value reads as the setting's fixed default and is left as it is until the next write.
//
// Any thread, no lock of its own (the defaults make each read and write atomic). Changing
// includePersonalNotesInSummary emits AppSettingsNotifier::notesPrivacyDidChange synchronously
// on the writing thread, with this store as the sender.
class AppSettingsStore {
public:
    explicit AppSettingsStore(std::shared_ptr<UserDefaults> defaults);

    static constexpr const char* keyPrefix = "com.sorvel.app.settings.";
    // The name of the privacy notification (AppSettingsNotifier::notesPrivacyDidChange).
    static constexpr const char* notesPrivacyDidChange = "com.sorvel.app.notesPrivacyDidChange";
    // The audio-retention choices the settings window offers.
    static constexpr std::array<int, 4> retentionDelayOptionsDays{0, 1, 7, 30};

    UserDefaults& defaults() const { return *defaults_; }

    // Optional strings: writing nothing removes the key; an empty string is stored as such.
    std::optional<std::string> vaultPath() const;
    void setVaultPath(const std::optional<std::string>& value);
    std::optional<std::string> outputFolder() const;
    void setOutputFolder(const std::optional<std::string>& value);
    std::optional<std::string> micDeviceUID() const;
    void setMicDeviceUID(const std::optional<std::string>& value);
    std::optional<std::string> watchFolderPath() const;
    void setWatchFolderPath(const std::optional<std::string>& value);

    // Default: meetingModelDefault(), computed at each read.
    WhisperModel whisperModel() const;
    // The model SORVEL_TEST_MODEL names (a variant name) in this process, else production.
    static WhisperModel meetingModelDefault();
    void setWhisperModel(WhisperModel value);
    WhisperModel dictationWhisperModel() const; // default turbo
    void setDictationWhisperModel(WhisperModel value);
    SummaryFormat summaryFormat() const; // default meeting
    void setSummaryFormat(SummaryFormat value);
    std::string summaryModel() const; // default "claude-opus-4-8"
    void setSummaryModel(const std::string& value);
    std::string customInstructions() const; // default empty
    void setCustomInstructions(const std::string& value);

    // Default true. A write equal to the current value stores and announces nothing.
    bool includePersonalNotesInSummary() const;
    void setIncludePersonalNotesInSummary(bool value);

    // Kind at "captureScope.kind", apps at "captureScope.apps"; an empty app list is stored
    // and read as allSystemAudio.
    CaptureScope captureScope() const;
    void setCaptureScope(const CaptureScope& value);

    std::string meLabel() const; // "me", default "Me"
    void setMeLabel(const std::string& value);
    std::string participantsLabel() const; // "participants", default "Participants"
    void setParticipantsLabel(const std::string& value);
    SpeakerLabels speakerLabels() const;

    NoteTemplate noteTemplate() const; // key suffix "template", default generic
    void setNoteTemplate(NoteTemplate value);

    bool watchFolderEnabled() const; // default false
    void setWatchFolderEnabled(bool value);
    bool dictationEnabled() const; // default false
    void setDictationEnabled(bool value);
    bool keepDictationModelWarm() const; // default true
    void setKeepDictationModelWarm(bool value);
    // Stored "keyboardShortcut" reads keyboardShortcut, any other text fnKey; with nothing
    // stored, keyboardShortcut (most PC keyboards never report Fn).
    DictationTriggerMode dictationTriggerMode() const;
    void setDictationTriggerMode(DictationTriggerMode value);
    bool allowDictationDuringMeeting() const; // default false
    void setAllowDictationDuringMeeting(bool value);
    bool hasSeenNotesFirstSendNotice() const; // default false
    void setHasSeenNotesFirstSendNotice(bool value);
    bool hasCompletedOnboarding() const; // default false
    void setHasCompletedOnboarding(bool value);

    // Always 0: processed audio is never kept. A write stores 0 whatever it is given.
    int retentionDelayDays() const;
    void setRetentionDelayDays(int value);

    std::string providerDocumentationSite() const; // default "https://platform.claude.com"
    void setProviderDocumentationSite(const std::string& value);

private:
    std::shared_ptr<UserDefaults> defaults_;
};

} // namespace sorvel
