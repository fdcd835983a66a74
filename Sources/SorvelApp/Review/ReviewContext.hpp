#pragma once

#include "SorvelApp/RecordingSettings.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/BundleInformationTable.hpp"
#include "SorvelCore/Support/MonotonicClock.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

namespace sorvel {

class AppSettingsStore;
class FirstRecordingChecklistModel;
class ReviewDefaults;
class LegalNoticeStore;
class ModelCenterViewModel;
class OnboardingFlow;
class PermissionGuidanceModel;
class PersonalNotesController;
class RecordingCoordinator;
class ReviewModelState;
class ReviewPermissions;
struct ReviewRecordingBox;

// Review mode's composition root: the product's view models over synthetic back ends. Settings
// live in memory only; permissions are granted when asked; model preparation is simulated;
// sample recordings make session folders without audio below `root`/Sessions and file a short
// note from the typed notes into `root`/TestVault. Nothing reaches the keyring, the network,
// a sound device or the user's files.
//
// GUI thread only (the simulated preparation and the sample note run on workers). The
// constructor throws std::system_error when the test vault cannot be created; nothing else
// fails. Observed flags signal only on a real change; their write-through happens every time.
class ReviewContext : public QObject {
    Q_OBJECT
public:
    struct Request {
        std::filesystem::path root;
        // For the permission guidance's application identity.
        BundleInformationTable bundleInformation = {};
        // The simulated preparation's clock; null: the steady clock.
        std::shared_ptr<const MonotonicClock> preparationClock = nullptr;
    };

    static constexpr const char* sampleTitle = "Planning our first Sorvel release";
    static const QString& sampleNotes();

    explicit ReviewContext(Request request, QObject* parent = nullptr);
    ~ReviewContext() override;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path vaultFolder() const { return root_ / "TestVault"; }
    ReviewDefaults& defaults() const { return *defaults_; }
    const std::shared_ptr<AppSettingsStore>& settings() const { return settings_; }
    ModelCenterViewModel& models() const { return *models_; }
    PermissionGuidanceModel& permissions() const { return *permissions_; }
    ReviewPermissions& grantedPermissions() const { return *grantedPermissions_; }
    LegalNoticeStore& legal() const { return *legal_; }
    OnboardingFlow& onboarding() const { return *onboarding_; }
    PersonalNotesController& notes() const { return *notes_; }
    RecordingCoordinator& coordinator() const { return *coordinator_; }
    ReviewModelState& modelState() const { return *modelState_; }
    // Over the review's own defaults; fed every state of the coordinator.
    FirstRecordingChecklistModel& checklist() const { return *checklist_; }
    // The settings every sample recording uses, whatever the settings store holds.
    RecordingSettings recordingSettings() const;

    bool failModelPreparation() const { return failModelPreparation_; }
    void setFailModelPreparation(bool value);
    bool includePersonalNotes() const { return includePersonalNotes_; }
    void setIncludePersonalNotes(bool value);
    const std::optional<QString>& notePreview() const { return notePreview_; }
    void setNotePreview(std::optional<QString> value);

    // Starts a sample recording; once it records, sets the sample title and notes through
    // their owners. A refused or failed start seeds nothing. Never throws.
    QCoro::Task<void> startSample();

Q_SIGNALS:
    void failModelPreparationChanged();
    void includePersonalNotesChanged();
    void notePreviewChanged();

private:
    void buildRecordingPath();

    bool failModelPreparation_ = false;
    bool includePersonalNotes_ = true;
    std::optional<QString> notePreview_;
    std::filesystem::path root_;
    std::shared_ptr<ReviewDefaults> defaults_;
    std::shared_ptr<AppSettingsStore> settings_;
    std::shared_ptr<ReviewModelState> modelState_;
    std::unique_ptr<ModelCenterViewModel> models_;
    std::unique_ptr<ReviewPermissions> grantedPermissions_;
    std::unique_ptr<PermissionGuidanceModel> permissions_;
    std::unique_ptr<LegalNoticeStore> legal_;
    std::unique_ptr<OnboardingFlow> onboarding_;
    std::shared_ptr<ReviewRecordingBox> box_;
    std::unique_ptr<PersonalNotesController> notes_;
    std::unique_ptr<RecordingCoordinator> coordinator_;
    std::unique_ptr<FirstRecordingChecklistModel> checklist_;
    RecordingSettings recordingSettings_;
    BackgroundWorkers workers_;
};

} // namespace sorvel
