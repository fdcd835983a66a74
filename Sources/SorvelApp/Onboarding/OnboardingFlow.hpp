#pragma once

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

class APIKeyStoring;
class AppSettingsStore;
class LegalNoticeStore;
class PermissionGuidanceModel;

// The first-run wizard's model: the current step, the vault draft, the choice and preparation
// of the meeting speech model, saving the API key, the personal-notes consent and completion.
// Views only read its members and call its operations. Every effect outside the flow goes
// through an operation given at construction, so review mode and tests run it over their own.
//
// GUI thread only; no operation throws (failures end as the texts of the error members).
// startModelDownload suspends while the preparation runs; the preparation's state reports may
// come from any thread and are applied on the GUI thread. Observed members emit their signal
// only when a write changes the value.
class OnboardingFlow : public QObject {
    Q_OBJECT
public:
    enum class Step { welcome, vault, permissions, model, apiKey, consent };
    static constexpr std::array<Step, 6> allSteps{Step::welcome, Step::vault,  Step::permissions,
                                                  Step::model,   Step::apiKey, Step::consent};

    struct PermissionStatus {
        bool microphoneAuthorized = false;
        bool screenRecordingAuthorized = false;
        friend bool operator==(const PermissionStatus&, const PermissionStatus&) = default;
    };

    struct VaultDraft {
        std::optional<QString> path;
        std::optional<QString> outputFolder;
        NoteTemplate noteTemplate = NoteTemplate::generic;
        friend bool operator==(const VaultDraft&, const VaultDraft&) = default;
    };

    // Stores the key; throws when it could not. GUI thread.
    using SaveKey = std::function<void(const std::string& key)>;
    // Prepares the model and gives its folder; throws on failure (CancellationError when it was
    // cancelled). The state callback may be called from any thread. Runs on the GUI thread.
    using PrepareModel =
        std::function<QCoro::Task<std::filesystem::path>(WhisperModel, ModelStateCallback)>;
    // A progress-only preparation: reports download fractions, throws on failure.
    using EnsureModel = std::function<QCoro::Task<void>(WhisperModel, ProgressCallback)>;
    using AsyncAnswer = std::function<QCoro::Task<bool>()>;

    struct Dependencies {
        std::shared_ptr<AppSettingsStore> settings;
        // Reached only by the default saveAPIKey (account "default").
        std::shared_ptr<APIKeyStoring> apiKeyStore;
        // Second source of the preparation (see prepareModel).
        EnsureModel ensureModel = {};
        // Empty: livePermissionStatus.
        std::function<PermissionStatus()> permissionStatusProvider = {};
        // Empty: the notifier's query and request (RecordingNotifier).
        AsyncAnswer notificationAuthorizationQuery = {};
        AsyncAnswer notificationAuthorizationRequest = {};
        // Empty: the sound-server probes (nothing prompts here; a request re-checks).
        AsyncAnswer microphoneAuthorizationRequest = {};
        AsyncAnswer screenRecordingAuthorizationRequest = {};
        // First source of the preparation. Without it and without ensureModel, the model
        // manager prepares the model on a worker thread.
        PrepareModel prepareModel = {};
        // Empty: the key store's save with the account "default".
        SaveKey saveAPIKey = {};
        // Null: a guidance model of the flow's own over the live probes (borrowed otherwise;
        // it must outlive the flow).
        PermissionGuidanceModel* permissionGuidance = nullptr;
        // Null: finishing acknowledges nothing. Borrowed; must outlive the flow.
        LegalNoticeStore* legalNoticeStore = nullptr;
        // Whether the meeting model may be switched now. Empty: always.
        std::function<bool()> canActivateModel = {};
    };

    // Reads, once, the personal-notes choice, the vault path, output folder, template and the
    // completion flag from the settings.
    explicit OnboardingFlow(Dependencies dependencies, QObject* parent = nullptr);
    ~OnboardingFlow() override;

    static constexpr const char* gateClosedBeforeText =
        "Finish the current recording or dictation before preparing a model.";
    static constexpr const char* gateClosedAfterText =
        "Model preparation finished, but a recording or dictation is now active. Finish it, then "
        "try again to select this model.";
    static constexpr const char* cancelledText =
        "Preparation cancelled. Your previous model is unchanged; you can retry.";
    static constexpr const char* emptyKeyText =
        "Enter an API key, or continue with local transcription.";
    static constexpr const char* keySaveFailedText =
        "Could not save the key in the system keyring. Try again, or add it later in Settings.";
    static constexpr const char* apiKeyAccount = "default";

    // --- Observed members ----------------------------------------------------------------
    Step step() const { return step_; }
    double modelProgress() const { return modelProgress_; }
    std::optional<ModelPreparationState> modelPreparationState() const {
        return modelPreparationState_;
    }
    bool isPreparingModel() const { return isPreparingModel_; }
    bool includePersonalNotesInSummary() const { return includePersonalNotesInSummary_; }
    // Stores the value, then writes it through to the settings (also when it is unchanged).
    void setIncludePersonalNotesInSummary(bool value);
    std::optional<WhisperModel> attemptedModel() const { return attemptedModel_; }
    std::optional<WhisperModel> readyModel() const { return readyModel_; }
    std::optional<QString> modelDownloadError() const { return modelDownloadError_; }
    bool apiKeyWasSet() const { return apiKeyWasSet_; }
    std::optional<QString> apiKeySaveError() const { return apiKeySaveError_; }
    bool permissionsSkipped() const { return permissionsSkipped_; }
    bool isComplete() const { return isComplete_; }
    bool notificationsAuthorized() const { return notificationsAuthorized_; }

    PermissionGuidanceModel& permissionGuidance() const { return *permissionGuidance_; }
    LegalNoticeStore* legalNoticeStore() const { return legalNoticeStore_; }
    AppSettingsStore& settings() const { return *settings_; }

    // --- Derived members, computed at each read ----------------------------------------------
    // The settings' meeting model.
    WhisperModel selectedModel() const;
    VaultDraft vaultDraft() const;
    // A folder the user chose or gave is being asked about on a worker (a share that does not
    // answer must not hold the window); the vault step cannot go on until the answer.
    bool isCheckingVault() const { return isCheckingVault_; }
    // What is known of a folder the user chose, once asked: the warning when it stands in for a
    // vault whose drive or share is away (the user is asked before it is taken); none when it
    // may simply be taken. `superseded` when a newer choice came before the answer: drop it.
    struct VaultChoiceCheck {
        bool superseded = false;
        std::optional<QString> warning;
    };
    QCoro::Task<VaultChoiceCheck> checkVaultChoice(QString path);
    // The user's answer about such a folder: taken all the same, it is learned as the vault on
    // Next; else ("Keep Waiting") nothing is learned from the folder, and on Next Sorvel waits
    // there for the drive or share, which is the vault once mounted, empty or not.
    void answerVaultQuestion(const QString& path, bool taken);
    // Where a folder dialog for the typed path opens, asked on a worker: never inside a folder
    // standing in for a vault. None when a newer choice came before the answer.
    QCoro::Task<std::optional<QString>> vaultDialogStart(QString typedPath);
    bool modelReady() const;
    bool canAdvance() const;
    QString modelPreparationCaption() const;
    PermissionStatus permissionStatus() const;

    // --- Navigation ----------------------------------------------------------------------
    // Next (and the consent page's finish): only when canAdvance. The vault step asks about the
    // draft's folder on a worker, then, unless the draft changed or the step was left meanwhile,
    // learns it as the user's choice, stores the draft and goes on; the consent step finishes
    // (repeatable, the step stays consent).
    void next();
    void back();
    // On the permissions and API-key steps only.
    void skip();

    // --- Vault draft ---------------------------------------------------------------------
    // Replaces the draft, untrimmed. A new vault path drops the answer still awaited for the
    // older one.
    void setVault(const std::optional<QString>& path, const std::optional<QString>& folder,
                  NoteTemplate noteTemplate);
    // The draft folder when it holds more than white space (as given), else "library" for the
    // varnistel template and nothing for the others.
    static std::optional<QString> effectiveOutputFolder(NoteTemplate noteTemplate,
                                                        const std::optional<QString>& draft);

    // --- Model ---------------------------------------------------------------------------
    // Ignored while preparing.
    void selectModelDraft(WhisperModel model);
    // Prepares the model, guarded by canActivateModel before and after; ignored while a
    // preparation runs. A stop requested on `cancel` by the time the preparation succeeds
    // counts as a cancellation. Never throws.
    QCoro::Task<> startModelDownload(WhisperModel model, std::stop_token cancel = {});
    // 0 for a non-finite value, else the value limited to 0…1.
    static double clampedProgress(double value);
    // The caption for a preparation state (none: the prompt to prepare).
    static QString captionFor(const std::optional<ModelPreparationState>& state);

    // --- API key and consent -------------------------------------------------------------
    // Trims white space and line breaks; saves a non-empty key through saveKey. The key is
    // never kept.
    void saveAPIKey(const QString& key);
    void refreshPrivacyPreference();

    // --- Permission and notification operations ---------------------------------------------
    // The sound server's answers now, decided like the guidance's probes. Blocks on the sound
    // server; nothing prompts.
    static PermissionStatus livePermissionStatus();
    QCoro::Task<> refreshNotificationStatus();
    QCoro::Task<> requestNotificationAuthorization();
    QCoro::Task<bool> requestMicrophoneAuthorization();
    QCoro::Task<bool> requestScreenRecordingAuthorization();

Q_SIGNALS:
    void stepChanged();
    void modelProgressChanged();
    void modelPreparationStateChanged();
    void isPreparingModelChanged();
    void preparationIDChanged();
    void includePersonalNotesInSummaryChanged();
    void attemptedModelChanged();
    void readyModelChanged();
    void modelDownloadErrorChanged();
    void apiKeyWasSetChanged();
    void apiKeySaveErrorChanged();
    void permissionsSkippedChanged();
    void isCompleteChanged();
    void notificationsAuthorizedChanged();
    void vaultDraftChanged();
    void isCheckingVaultChanged();

private:
    struct OwnGuidance;

    void advance();
    // The vault step's Next: the folder asked about and learned on a worker, then stored.
    QCoro::Task<> takeVaultDraft();
    void persistVaultDraft();
    // Starts asking about the vault for the user; the ask's number. A later ask, a new vault
    // path or a step change makes it stale.
    std::uint64_t beginVaultCheck();
    // Whether the ask is still the latest; if so, the user waits for it no longer.
    bool endVaultCheck(std::uint64_t ask);
    void dropVaultCheck();
    void setIsCheckingVault(bool value);
    void finish();
    void applyReport(const QUuid& preparation, const ModelPreparationState& state);
    void failPreparation(const QString& message);

    void setStep(Step value);
    void setModelProgress(double value);
    void setModelPreparationState(const std::optional<ModelPreparationState>& value);
    void setIsPreparingModel(bool value);
    void setAttemptedModel(const std::optional<WhisperModel>& value);
    void setReadyModel(const std::optional<WhisperModel>& value);
    void setModelDownloadError(const std::optional<QString>& value);
    void setApiKeyWasSet(bool value);
    void setApiKeySaveError(const std::optional<QString>& value);
    void setPermissionsSkipped(bool value);
    void setIsComplete(bool value);
    void setNotificationsAuthorized(bool value);

    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<APIKeyStoring> apiKeyStore_;
    BackgroundWorkers workers_;
    PrepareModel prepareModel_;
    SaveKey saveKey_;
    std::function<bool()> canActivateModel_;
    std::function<PermissionStatus()> permissionStatusProvider_;
    AsyncAnswer notificationAuthorizationQuery_;
    AsyncAnswer notificationAuthorizationRequest_;
    AsyncAnswer microphoneAuthorizationRequest_;
    AsyncAnswer screenRecordingAuthorizationRequest_;
    std::unique_ptr<OwnGuidance> ownGuidance_;
    PermissionGuidanceModel* permissionGuidance_ = nullptr;
    LegalNoticeStore* legalNoticeStore_ = nullptr;

    Step step_ = Step::welcome;
    double modelProgress_ = 0;
    std::optional<ModelPreparationState> modelPreparationState_;
    bool isPreparingModel_ = false;
    QUuid preparationID_ = QUuid::createUuid();
    bool includePersonalNotesInSummary_ = true;
    std::optional<WhisperModel> attemptedModel_;
    std::optional<WhisperModel> readyModel_;
    std::optional<QString> modelDownloadError_;
    bool apiKeyWasSet_ = false;
    std::optional<QString> apiKeySaveError_;
    bool permissionsSkipped_ = false;
    bool isComplete_ = false;
    bool notificationsAuthorized_ = false;
    std::optional<QString> pendingVaultPath_;
    bool isCheckingVault_ = false;
    // Shared with the asks, which may outlive the flow.
    std::shared_ptr<std::uint64_t> latestVaultAsk_ = std::make_shared<std::uint64_t>(0);
    std::optional<QString> confirmedVaultPath_;
    std::optional<QString> awaitedVaultPath_;
    std::optional<QString> pendingOutputFolder_;
    NoteTemplate pendingTemplate_ = NoteTemplate::generic;
};

} // namespace sorvel
