#include "SorvelApp/Support/AppSettingsStore.hpp"

#include "SorvelApp/Support/AppSettingsNotifier.hpp"

#include <QCoreApplication>

#include <cstdlib>
#include <map>
#include <string_view>

namespace sorvel {

namespace {

constexpr const char* captureScopeKindSuffix = "captureScope.kind";
constexpr const char* captureScopeAppsSuffix = "captureScope.apps";
constexpr const char* retentionDelayDaysSuffix = "retentionDelayDays";

constexpr const char* allSystemAudioKind = "allSystemAudio";
constexpr const char* includingAppsKind = "includingApps";

std::string key(const char* suffix) {
    return std::string(AppSettingsStore::keyPrefix) + suffix;
}

// How each type of the table is read from and written to the defaults. A read gives the
// fallback when nothing usable is stored.
template <typename Type> struct SettingCodec;

template <> struct SettingCodec<std::optional<std::string>> {
    static std::optional<std::string> read(const UserDefaults& defaults, const std::string& key,
                                           const std::optional<std::string>&) {
        return defaults.string(key);
    }
    static void write(UserDefaults& defaults, const std::string& key,
                      const std::optional<std::string>& value) {
        if (value)
            defaults.setString(key, *value);
        else
            defaults.remove(key);
    }
};

template <> struct SettingCodec<std::string> {
    static std::string read(const UserDefaults& defaults, const std::string& key,
                            std::string fallback) {
        return defaults.string(key).value_or(std::move(fallback));
    }
    static void write(UserDefaults& defaults, const std::string& key, const std::string& value) {
        defaults.setString(key, value);
    }
};

template <> struct SettingCodec<bool> {
    // A plain Boolean read would give false for a missing key, whatever the default.
    static bool read(const UserDefaults& defaults, const std::string& key, bool fallback) {
        return defaults.contains(key) ? defaults.boolean(key) : fallback;
    }
    static void write(UserDefaults& defaults, const std::string& key, bool value) {
        defaults.setBoolean(key, value);
    }
};

// An enumeration stored as its raw value; `parse` gives none for text it does not know.
template <typename Type, auto parse, auto format> struct RawValueCodec {
    static Type read(const UserDefaults& defaults, const std::string& key, Type fallback) {
        const auto text = defaults.string(key);
        const std::optional<Type> value = text ? parse(*text) : std::nullopt;
        return value.value_or(fallback);
    }
    static void write(UserDefaults& defaults, const std::string& key, Type value) {
        defaults.setString(key, format(value));
    }
};

std::optional<WhisperModel> parseWhisperModel(const std::string& text) {
    return WhisperModel::fromRawValue(text);
}
std::string formatWhisperModel(WhisperModel model) {
    return std::string(model.rawValue());
}
std::optional<SummaryFormat> parseSummaryFormat(const std::string& text) {
    return summaryFormatFromRawValue(text);
}
std::string formatSummaryFormat(SummaryFormat format) {
    return std::string(rawValue(format));
}
std::optional<NoteTemplate> parseNoteTemplate(const std::string& text) {
    return noteTemplateFromRawValue(text);
}
std::string formatNoteTemplate(NoteTemplate noteTemplate) {
    return std::string(rawValue(noteTemplate));
}
// Any stored text but the shortcut's raw value chooses the Fn key.
std::optional<DictationTriggerMode> parseTrigger(const std::string& text) {
    return text == rawValue(DictationTriggerMode::keyboardShortcut)
               ? DictationTriggerMode::keyboardShortcut
               : DictationTriggerMode::fnKey;
}
std::string formatTrigger(DictationTriggerMode mode) {
    return std::string(rawValue(mode));
}

template <>
struct SettingCodec<WhisperModel>
    : RawValueCodec<WhisperModel, &parseWhisperModel, &formatWhisperModel> {};
template <>
struct SettingCodec<SummaryFormat>
    : RawValueCodec<SummaryFormat, &parseSummaryFormat, &formatSummaryFormat> {};
template <>
struct SettingCodec<NoteTemplate>
    : RawValueCodec<NoteTemplate, &parseNoteTemplate, &formatNoteTemplate> {};
template <>
struct SettingCodec<DictationTriggerMode>
    : RawValueCodec<DictationTriggerMode, &parseTrigger, &formatTrigger> {};

enum class WriteRule { always, onChange };

} // namespace

AppSettingsStore::AppSettingsStore(std::shared_ptr<UserDefaults> defaults,
                                   std::shared_ptr<VaultPlace> vaultPlace)
    : defaults_(std::move(defaults)),
      vaultPlace_(vaultPlace ? std::move(vaultPlace)
                             : std::make_shared<VaultPlace>(VaultPlace::Request{})),
      changes_(std::make_unique<AppSettingsChangeNotifier>()) {
    // Earlier versions kept one sighting of the vault here, by its device number: no identity
    // of a drive (another loop device, USB port or boot changes it), so it is dropped; the
    // vault's filesystem is learned anew when it is chosen or first seen holding something.
    if (defaults_->value(std::string(keyPrefix) + "vaultLastSeen"))
        defaults_->remove(std::string(keyPrefix) + "vaultLastSeen");
    // The store may be made before the GUI thread runs its loop, or on a worker; its changes are
    // announced on the application's thread all the same.
    if (const auto* application = QCoreApplication::instance())
        changes_->moveToThread(application->thread());
}

void AppSettingsStore::announce(AppSettingKey key) const {
    changes_->announce(key);
    if (key == AppSettingKey::includePersonalNotesInSummary)
        Q_EMIT AppSettingsNotifier::shared().notesPrivacyDidChange(this);
}

WhisperModel AppSettingsStore::meetingModelDefault() {
    std::map<std::string, std::string> environment;
    const std::string name(WhisperModel::environmentOverrideKey);
    if (const char* value = std::getenv(name.c_str()))
        environment[name] = value;
    return WhisperModel::resolved(environment);
}

// Each setting of the table: its read, and a write that announces a change of what reads give.
#define SORVEL_APP_SETTING_DEFINITIONS(Type, name, setter, suffix, fallback, writes)               \
    Type AppSettingsStore::name() const {                                                          \
        return SettingCodec<Type>::read(*defaults_, key(suffix), fallback);                        \
    }                                                                                              \
    void AppSettingsStore::setter(const Type& value) {                                             \
        const Type before = name();                                                                \
        if (WriteRule::writes == WriteRule::onChange && before == value)                           \
            return;                                                                                \
        SettingCodec<Type>::write(*defaults_, key(suffix), value);                                 \
        if (name() != before)                                                                      \
            announce(AppSettingKey::name);                                                         \
    }
SORVEL_APP_SETTINGS(SORVEL_APP_SETTING_DEFINITIONS)
#undef SORVEL_APP_SETTING_DEFINITIONS

SpeakerLabels AppSettingsStore::speakerLabels() const {
    return SpeakerLabels{.me = meLabel(), .participants = participantsLabel()};
}

// --- capture scope and retention --------------------------------------------------------------

CaptureScope AppSettingsStore::captureScope() const {
    if (defaults_->string(key(captureScopeKindSuffix)) != std::string(includingAppsKind))
        return CaptureScope::allSystemAudio();
    auto apps =
        defaults_->stringList(key(captureScopeAppsSuffix)).value_or(std::vector<std::string>{});
    if (apps.empty())
        return CaptureScope::allSystemAudio();
    return CaptureScope::includingApps(std::move(apps));
}
void AppSettingsStore::setCaptureScope(const CaptureScope& value) {
    const CaptureScope before = captureScope();
    if (value.kind() == CaptureScope::Kind::includingApps && !value.apps().empty()) {
        defaults_->setString(key(captureScopeKindSuffix), includingAppsKind);
        defaults_->setStringList(key(captureScopeAppsSuffix), value.apps());
    } else {
        defaults_->setString(key(captureScopeKindSuffix), allSystemAudioKind);
        defaults_->remove(key(captureScopeAppsSuffix));
    }
    if (captureScope() != before)
        announce(AppSettingKey::captureScope);
}

int AppSettingsStore::retentionDelayDays() const {
    return 0;
}
void AppSettingsStore::setRetentionDelayDays(int) {
    defaults_->setInteger(key(retentionDelayDaysSuffix), 0);
}

} // namespace sorvel
