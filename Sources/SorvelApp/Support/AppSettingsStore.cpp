#include "SorvelApp/Support/AppSettingsStore.hpp"

#include "SorvelApp/Support/AppSettingsNotifier.hpp"

#include <cstdlib>
#include <map>

namespace sorvel {

namespace {

// The settings, declared once: key suffix and the value a read gives when nothing usable is
// stored.
namespace Setting {
constexpr const char* vaultPath = "vaultPath";
constexpr const char* outputFolder = "outputFolder";
constexpr const char* whisperModel = "whisperModel";
constexpr const char* dictationWhisperModel = "dictationWhisperModel";
constexpr const char* summaryFormat = "summaryFormat";
constexpr const char* summaryModel = "summaryModel";
constexpr const char* customInstructions = "customInstructions";
constexpr const char* includePersonalNotesInSummary = "includePersonalNotesInSummary";
constexpr const char* captureScopeKind = "captureScope.kind";
constexpr const char* captureScopeApps = "captureScope.apps";
constexpr const char* micDeviceUID = "micDeviceUID";
constexpr const char* meLabel = "me";
constexpr const char* participantsLabel = "participants";
constexpr const char* noteTemplate = "template";
constexpr const char* watchFolderEnabled = "watchFolderEnabled";
constexpr const char* watchFolderPath = "watchFolderPath";
constexpr const char* dictationEnabled = "dictationEnabled";
constexpr const char* keepDictationModelWarm = "keepDictationModelWarm";
constexpr const char* dictationTriggerMode = "dictationTriggerMode";
constexpr const char* allowDictationDuringMeeting = "allowDictationDuringMeeting";
constexpr const char* hasSeenNotesFirstSendNotice = "hasSeenNotesFirstSendNotice";
constexpr const char* hasCompletedOnboarding = "hasCompletedOnboarding";
constexpr const char* retentionDelayDays = "retentionDelayDays";
constexpr const char* providerDocumentationSite = "providerDocumentationSite";
} // namespace Setting

namespace Default {
constexpr WhisperModel dictationWhisperModel = WhisperModel::turbo;
constexpr SummaryFormat summaryFormat = SummaryFormat::meeting;
constexpr const char* summaryModel = "claude-opus-4-8";
constexpr const char* customInstructions = "";
constexpr bool includePersonalNotesInSummary = true;
constexpr const char* meLabel = "Me";
constexpr const char* participantsLabel = "Participants";
constexpr NoteTemplate noteTemplate = NoteTemplate::generic;
constexpr bool keepDictationModelWarm = true;
constexpr DictationTriggerMode dictationTriggerMode = DictationTriggerMode::keyboardShortcut;
constexpr const char* providerDocumentationSite = "https://platform.claude.com";
} // namespace Default

constexpr const char* allSystemAudioKind = "allSystemAudio";
constexpr const char* includingAppsKind = "includingApps";

std::string key(const char* suffix) {
    return std::string(AppSettingsStore::keyPrefix) + suffix;
}

} // namespace

AppSettingsStore::AppSettingsStore(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {}

// --- optional strings -----------------------------------------------------------------------

namespace {
void writeOptional(UserDefaults& defaults, const char* suffix,
                   const std::optional<std::string>& value) {
    if (value)
        defaults.setString(key(suffix), *value);
    else
        defaults.remove(key(suffix));
}
} // namespace

std::optional<std::string> AppSettingsStore::vaultPath() const {
    return defaults_->string(key(Setting::vaultPath));
}
void AppSettingsStore::setVaultPath(const std::optional<std::string>& value) {
    writeOptional(*defaults_, Setting::vaultPath, value);
}
std::optional<std::string> AppSettingsStore::outputFolder() const {
    return defaults_->string(key(Setting::outputFolder));
}
void AppSettingsStore::setOutputFolder(const std::optional<std::string>& value) {
    writeOptional(*defaults_, Setting::outputFolder, value);
}
std::optional<std::string> AppSettingsStore::micDeviceUID() const {
    return defaults_->string(key(Setting::micDeviceUID));
}
void AppSettingsStore::setMicDeviceUID(const std::optional<std::string>& value) {
    writeOptional(*defaults_, Setting::micDeviceUID, value);
}
std::optional<std::string> AppSettingsStore::watchFolderPath() const {
    return defaults_->string(key(Setting::watchFolderPath));
}
void AppSettingsStore::setWatchFolderPath(const std::optional<std::string>& value) {
    writeOptional(*defaults_, Setting::watchFolderPath, value);
}

// --- enumerations ---------------------------------------------------------------------------

WhisperModel AppSettingsStore::meetingModelDefault() {
    std::map<std::string, std::string> environment;
    const std::string name(WhisperModel::environmentOverrideKey);
    if (const char* value = std::getenv(name.c_str()))
        environment[name] = value;
    return WhisperModel::resolved(environment);
}

WhisperModel AppSettingsStore::whisperModel() const {
    const auto text = defaults_->string(key(Setting::whisperModel));
    if (const auto model = text ? WhisperModel::fromRawValue(*text) : std::nullopt)
        return *model;
    return meetingModelDefault();
}
void AppSettingsStore::setWhisperModel(WhisperModel value) {
    defaults_->setString(key(Setting::whisperModel), std::string(value.rawValue()));
}
WhisperModel AppSettingsStore::dictationWhisperModel() const {
    const auto text = defaults_->string(key(Setting::dictationWhisperModel));
    const auto model = text ? WhisperModel::fromRawValue(*text) : std::nullopt;
    return model.value_or(Default::dictationWhisperModel);
}
void AppSettingsStore::setDictationWhisperModel(WhisperModel value) {
    defaults_->setString(key(Setting::dictationWhisperModel), std::string(value.rawValue()));
}
SummaryFormat AppSettingsStore::summaryFormat() const {
    const auto text = defaults_->string(key(Setting::summaryFormat));
    const auto format = text ? summaryFormatFromRawValue(*text) : std::nullopt;
    return format.value_or(Default::summaryFormat);
}
void AppSettingsStore::setSummaryFormat(SummaryFormat value) {
    defaults_->setString(key(Setting::summaryFormat), std::string(rawValue(value)));
}
NoteTemplate AppSettingsStore::noteTemplate() const {
    const auto text = defaults_->string(key(Setting::noteTemplate));
    const auto found = text ? noteTemplateFromRawValue(*text) : std::nullopt;
    return found.value_or(Default::noteTemplate);
}
void AppSettingsStore::setNoteTemplate(NoteTemplate value) {
    defaults_->setString(key(Setting::noteTemplate), std::string(rawValue(value)));
}

DictationTriggerMode AppSettingsStore::dictationTriggerMode() const {
    const auto text = defaults_->string(key(Setting::dictationTriggerMode));
    if (!text)
        return Default::dictationTriggerMode;
    return *text == rawValue(DictationTriggerMode::keyboardShortcut)
               ? DictationTriggerMode::keyboardShortcut
               : DictationTriggerMode::fnKey;
}
void AppSettingsStore::setDictationTriggerMode(DictationTriggerMode value) {
    defaults_->setString(key(Setting::dictationTriggerMode), std::string(rawValue(value)));
}

// --- strings --------------------------------------------------------------------------------

std::string AppSettingsStore::summaryModel() const {
    return defaults_->string(key(Setting::summaryModel)).value_or(Default::summaryModel);
}
void AppSettingsStore::setSummaryModel(const std::string& value) {
    defaults_->setString(key(Setting::summaryModel), value);
}
std::string AppSettingsStore::customInstructions() const {
    return defaults_->string(key(Setting::customInstructions))
        .value_or(Default::customInstructions);
}
void AppSettingsStore::setCustomInstructions(const std::string& value) {
    defaults_->setString(key(Setting::customInstructions), value);
}
std::string AppSettingsStore::meLabel() const {
    return defaults_->string(key(Setting::meLabel)).value_or(Default::meLabel);
}
void AppSettingsStore::setMeLabel(const std::string& value) {
    defaults_->setString(key(Setting::meLabel), value);
}
std::string AppSettingsStore::participantsLabel() const {
    return defaults_->string(key(Setting::participantsLabel)).value_or(Default::participantsLabel);
}
void AppSettingsStore::setParticipantsLabel(const std::string& value) {
    defaults_->setString(key(Setting::participantsLabel), value);
}
SpeakerLabels AppSettingsStore::speakerLabels() const {
    return SpeakerLabels{.me = meLabel(), .participants = participantsLabel()};
}
std::string AppSettingsStore::providerDocumentationSite() const {
    return defaults_->string(key(Setting::providerDocumentationSite))
        .value_or(Default::providerDocumentationSite);
}
void AppSettingsStore::setProviderDocumentationSite(const std::string& value) {
    defaults_->setString(key(Setting::providerDocumentationSite), value);
}

// --- Booleans -------------------------------------------------------------------------------

namespace {
// A Boolean whose default is true reads the stored value only when there is one; a plain
// Boolean read would give false for a missing key.
bool readDefaultingTo(bool fallback, const UserDefaults& defaults, const char* suffix) {
    return defaults.contains(key(suffix)) ? defaults.boolean(key(suffix)) : fallback;
}
} // namespace

bool AppSettingsStore::includePersonalNotesInSummary() const {
    return readDefaultingTo(Default::includePersonalNotesInSummary, *defaults_,
                            Setting::includePersonalNotesInSummary);
}
void AppSettingsStore::setIncludePersonalNotesInSummary(bool value) {
    if (value == includePersonalNotesInSummary())
        return;
    defaults_->setBoolean(key(Setting::includePersonalNotesInSummary), value);
    Q_EMIT AppSettingsNotifier::shared().notesPrivacyDidChange(this);
}
bool AppSettingsStore::keepDictationModelWarm() const {
    return readDefaultingTo(Default::keepDictationModelWarm, *defaults_,
                            Setting::keepDictationModelWarm);
}
void AppSettingsStore::setKeepDictationModelWarm(bool value) {
    defaults_->setBoolean(key(Setting::keepDictationModelWarm), value);
}
bool AppSettingsStore::watchFolderEnabled() const {
    return defaults_->boolean(key(Setting::watchFolderEnabled));
}
void AppSettingsStore::setWatchFolderEnabled(bool value) {
    defaults_->setBoolean(key(Setting::watchFolderEnabled), value);
}
bool AppSettingsStore::dictationEnabled() const {
    return defaults_->boolean(key(Setting::dictationEnabled));
}
void AppSettingsStore::setDictationEnabled(bool value) {
    defaults_->setBoolean(key(Setting::dictationEnabled), value);
}
bool AppSettingsStore::allowDictationDuringMeeting() const {
    return defaults_->boolean(key(Setting::allowDictationDuringMeeting));
}
void AppSettingsStore::setAllowDictationDuringMeeting(bool value) {
    defaults_->setBoolean(key(Setting::allowDictationDuringMeeting), value);
}
bool AppSettingsStore::hasSeenNotesFirstSendNotice() const {
    return defaults_->boolean(key(Setting::hasSeenNotesFirstSendNotice));
}
void AppSettingsStore::setHasSeenNotesFirstSendNotice(bool value) {
    defaults_->setBoolean(key(Setting::hasSeenNotesFirstSendNotice), value);
}
bool AppSettingsStore::hasCompletedOnboarding() const {
    return defaults_->boolean(key(Setting::hasCompletedOnboarding));
}
void AppSettingsStore::setHasCompletedOnboarding(bool value) {
    defaults_->setBoolean(key(Setting::hasCompletedOnboarding), value);
}

// --- capture scope and retention --------------------------------------------------------------

CaptureScope AppSettingsStore::captureScope() const {
    if (defaults_->string(key(Setting::captureScopeKind)) != std::string(includingAppsKind))
        return CaptureScope::allSystemAudio();
    auto apps =
        defaults_->stringList(key(Setting::captureScopeApps)).value_or(std::vector<std::string>{});
    if (apps.empty())
        return CaptureScope::allSystemAudio();
    return CaptureScope::includingApps(std::move(apps));
}
void AppSettingsStore::setCaptureScope(const CaptureScope& value) {
    if (value.kind() == CaptureScope::Kind::includingApps && !value.apps().empty()) {
        defaults_->setString(key(Setting::captureScopeKind), includingAppsKind);
        defaults_->setStringList(key(Setting::captureScopeApps), value.apps());
        return;
    }
    defaults_->setString(key(Setting::captureScopeKind), allSystemAudioKind);
    defaults_->remove(key(Setting::captureScopeApps));
}

int AppSettingsStore::retentionDelayDays() const {
    return 0;
}
void AppSettingsStore::setRetentionDelayDays(int) {
    defaults_->setInteger(key(Setting::retentionDelayDays), 0);
}

} // namespace sorvel
