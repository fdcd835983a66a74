#pragma once

#include "SorvelApp/MainWindow/MainWindowEnvironment.hpp"

namespace sorvel {

class AppEnvironment;

// The main window's environment over the composition root: the recording is its coordinator's,
// the rest its settings, vault presenter and routes. GUI thread only; the root outlives it.
class MainWindowEnvironmentHost final : public MainWindowEnvironment {
    Q_OBJECT
public:
    explicit MainWindowEnvironmentHost(AppEnvironment& environment, QObject* parent = nullptr);

    RecordingState recordingState() const override;
    float recordingLevelDBFS() const override;
    int recordingElapsedSeconds() const override;
    void toggleRecording() override;

    bool vaultReachable() const override;
    VaultReachabilityResult::Away vaultAway() const override;
    bool outputFolderAway() const override;
    std::vector<std::filesystem::path> vaultFolders() const override;
    std::filesystem::path notePathNow(const std::filesystem::path& note) const override;
    bool isNoteQueued(const std::string& filename) const override;
    WhisperModel meetingModel() const override;
    bool watchFolderOn() const override;
    bool watchFolderWaitingForVault() const override;
    std::optional<std::filesystem::path> watchFolderLedgerDirectory() const override;
    std::shared_ptr<VaultNoteIndex> noteIndex() const override;
    void openGeneralSettings() override;

    DictationTriggerMode dictationTriggerMode() const override;
    bool fnKeyReadable() const override;

    bool pendingNotesPaneRoute() const override;
    void setPendingNotesPaneRoute(bool value) override;

private:
    AppEnvironment& environment_;
};

} // namespace sorvel
