#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"
#include "SorvelApp/Support/DictationHistoryMode.hpp"
#include "SorvelApp/Support/DictationTriggerMode.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class AppSettingsStore;
class DictationFailurePresenter;
class DictationHistoryStore;
class DictationModelPreparation;
class FnKeyMonitor;
class GlobalShortcutRegistry;
class InputMonitoringPreflight;
class ShortcutRecorder;

// The Dictation tab of the settings window: turns push-to-talk dictation on and off, picks its
// trigger (the Fn key or the "dictate" shortcut, recorded here), sets the two memory options,
// turns the history on and off, and shows the model preparation, the last dictation problem and
// the Input Monitoring state with the actions that repair them.
//
// The four options are seeded from the store when the tab is built and written back on every
// change (never re-read while the tab lives); dictation follows the store itself. The
// history mode is re-read each time the tab is shown and after each history action. The
// preparation, failure presenter, preflight and Fn-key monitor are followed live.
//
// GUI thread only. Every service must outlive the tab; the history actions do their file work
// synchronously (a turn-off moves the entries to the Trash before the dialog's action returns).
class DictationSettingsView : public QWidget {
    Q_OBJECT
public:
    struct Request {
        AppSettingsStore* store;
        InputMonitoringPreflight* inputMonitoringPreflight;
        FnKeyMonitor* fnKeyMonitor;
        DictationFailurePresenter* dictationFailurePresenter;
        DictationModelPreparation* dictationModelPreparation;
        DictationHistoryStore* historyStore;
        // The "dictate" and "toggleRecording" shortcuts live here.
        GlobalShortcutRegistry* shortcuts;
        // "Retry Fn listener": the trigger settings are applied again.
        std::function<void()> onRetryFnListener = {};
        std::function<void()> onRetryPreparation = {};
        std::function<void()> onOpenModels = {};
        std::function<void()> onShowSetup = {};
    };

    explicit DictationSettingsView(Request request, QWidget* parent = nullptr);
    ~DictationSettingsView() override;

    // True only for `on`.
    static bool historyToggleIsOn(const DictationHistoryMode& mode);
    // "Turning off — 2 entries still to move to the Trash. …"
    static QString turningOffCaption(int remaining);

    static constexpr const char* collisionResetText =
        "That shortcut is already used by meeting recording -- reset to the default.";
    static constexpr const char* enableFailedText = "Couldn't turn history on \u2014 try again.";
    static constexpr const char* disableFailedText = "Couldn't turn history off \u2014 try again.";

    // The tab's copy of the history mode and its messages (for tests and accessibility).
    const DictationHistoryMode& historyMode() const { return historyMode_; }
    const std::optional<QString>& shortcutCollisionMessage() const {
        return shortcutCollisionMessage_;
    }
    const std::optional<QString>& historyToggleErrorMessage() const {
        return historyToggleErrorMessage_;
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildFlowSection();
    void addPreparationRows(QWidget* section, QVBoxLayout* layout);
    QHBoxLayout* buildModelAndSetupButtons(QWidget* section);
    QWidget* buildTriggerPicker(QWidget* section);
    QWidget* buildShortcutPart(QWidget* section);
    QWidget* buildFnKeyPart(QWidget* section);
    QWidget* buildPerformanceSection();
    QWidget* buildHistorySection();
    QWidget* buildStatusSection();
    QWidget* buildPermissionsSection();

    void setDictationEnabled(bool value);
    void setTriggerMode(DictationTriggerMode mode);
    void requestInputMonitoringIfNeeded();
    void resolveShortcutCollisionIfNeeded();
    std::optional<QString> validateDictationShortcut(const std::optional<GlobalShortcut>& proposed);

    void turnHistoryOn();
    void askToTurnHistoryOff(bool recoveringFromInvalidMode);
    void confirmTurnHistoryOff();
    void rereadHistoryMode();

    // Brings every part that depends on state up to date.
    void render();
    void renderPreparation();
    void renderTrigger();
    void renderHistory();
    void renderStatus();
    void renderPermissions();

    Request request_;

    bool dictationEnabled_;
    DictationTriggerMode dictationTriggerMode_;
    bool keepDictationModelWarm_;
    bool allowDictationDuringMeeting_;
    std::optional<QString> shortcutCollisionMessage_;
    DictationHistoryMode historyMode_;
    bool isRecoveringFromInvalidMode_ = false;
    std::optional<QString> historyToggleErrorMessage_;

    QCheckBox* enableToggle_ = nullptr;
    QWidget* preparationRow_ = nullptr;
    QProgressBar* preparationProgress_ = nullptr;
    QLabel* preparationStatus_ = nullptr;
    QLabel* preparationError_ = nullptr;
    QPushButton* retryPreparation_ = nullptr;
    QButtonGroup* triggerGroup_ = nullptr;
    QWidget* shortcutPart_ = nullptr;
    ShortcutRecorder* recorder_ = nullptr;
    QLabel* collisionLabel_ = nullptr;
    QWidget* fnKeyPart_ = nullptr;
    QWidget* historyToggleGroup_ = nullptr;
    QCheckBox* historyToggle_ = nullptr;
    QLabel* turningOffLabel_ = nullptr;
    QWidget* historyInvalidGroup_ = nullptr;
    QLabel* historyErrorLabel_ = nullptr;
    QPointer<QMessageBox> historyOffConfirmation_;
    QWidget* statusSection_ = nullptr;
    QLabel* lastIssueLabel_ = nullptr;
    QWidget* inputMonitoringRequiredRow_ = nullptr;
    QWidget* fnListenerFailedRow_ = nullptr;
    QWidget* inputMonitoringEnabledRow_ = nullptr;
};

} // namespace sorvel
