#pragma once

#include "SorvelApp/Panel/PanelViewModel.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/InputDeviceChangeSource.hpp"

#include <QCoro/QCoroTask>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileDialog;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace sorvel {

class LastNoteButton;
class LevelMeterView;
class PulsingDot;
class RetrySheetView;

// One entry of the microphone menu; lists identify it by uid alone.
struct MicDevice {
    std::string uid;
    std::string name;
    const std::string& id() const { return uid; }
    friend bool operator==(const MicDevice&, const MicDevice&) = default;
};

// The tray panel's card, 340 px wide and as tall as its content: the mark and status badge,
// the start/stop button with the shortcut chip, the running meeting's title and format, the
// microphone and system-audio choices, the pending-summary row, the after-recording area and
// the footer. The regenerate-summary sheet is a page over the card (a modal dialog would take
// the focus and close the tray popup). Every decision is the model's; the view re-reads it on
// each of its change signals. The quit confirmations and the note chooser are window-modal
// children of the panel, opened without a nested event loop.
//
// GUI thread only. The model must outlive the view.
class PanelView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        PanelViewModel& vm;
        std::function<void()> onOpenSettings = {};
        // The watch-folder progress line of the moment; none while no import runs.
        std::function<std::optional<QString>()> watchFolderStatusLine = {};
        std::function<void()> onCheckForUpdates = {};
        // The quit gate's entry; every quit goes through it.
        std::function<void()> requestQuit = {};
        // The display text of the recording shortcut; none: "Ctrl+Alt+R".
        std::function<std::optional<QString>()> hotkeyText = {};
        // Whether the recording shortcut works in this session (shortcuts can be grabbed and no
        // other application holds its chord); false hides the chip (no chord is advertised
        // that does nothing). Empty: it works.
        std::function<bool()> hotkeyAvailable = {};
        // The input devices; asked on a worker thread each time the panel is shown (the query
        // blocks), so it must be safe to call from any thread.
        std::function<std::vector<MicDevice>()> micDevices = {};
        // Tells when the input devices change: while the panel is shown they are asked for
        // again, so the microphone menu and its line follow a device plugged in or unplugged.
        // Null: asked only at each showing.
        std::shared_ptr<InputDeviceChangeSource> micDeviceChanges = nullptr;
        // Opens the Obsidian link and reports, possibly later, whether an application took it.
        std::function<void(const QUrl&, std::function<void(bool opened)>)> openURL = {};
        // Shows the note in its folder and reports, possibly later, whether anything showed
        // it. Empty: the model's reveal, which reports nothing.
        std::function<void(const std::filesystem::path&, std::function<void(bool shown)>)>
            revealNote = {};
        QIcon panelMark = {};
        // Off: no pulse and no meter slide (stable screenshots).
        bool animated = true;
    };

    static constexpr int panelWidth = 340;
    static constexpr const char* defaultHotkeyText = "Ctrl+Alt+R";

    explicit PanelView(Inputs inputs, QWidget* parent = nullptr);
    ~PanelView() override;

    // Re-reads the pending count and the watch-folder line, and starts a new device query whose
    // answer fills the microphone menu when it arrives (each opening). Until then the menu keeps
    // the devices of the last answer; an answer overtaken by a later query is dropped.
    void refreshOnAppearance();
    // Re-reads the watch-folder line.
    void refreshWatchFolderLine();
    // Fits the window holding the panel (the panel itself when it stands alone) to what its
    // rows need now, shrinking it as well as growing it.
    void fitWindowToContents();

    static QString scopeTitle(const CaptureScope& scope);
    static QString scopeCaption(const CaptureScope& scope);
    // The chosen device's name; "Microphone not connected" once `listed` devices lack it.
    static QString selectedMicDeviceName(const std::optional<std::string>& uid,
                                         const std::vector<MicDevice>& devices, bool listed);

    // Whether one of the panel's own menus, popups or dialogs is open (the tray window then
    // stays open when it loses focus).
    bool hasOpenChildWindow() const;

    // The app checklist popup; shows it under the system-audio menu and reloads its list.
    void showAppChecklist();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildContent();
    QWidget* buildPrimaryButton();
    QWidget* buildFormatField();
    QWidget* buildWatchFolderRow();
    QWidget* buildSettingsGroup();
    QWidget* buildPendingRow();
    QWidget* buildPostStopArea();
    QWidget* buildNoteActions();
    QWidget* buildNoteActionFailureRow();
    QWidget* buildSummaryHintRow();
    QWidget* buildFooter();
    void buildAppChecklist();
    QCoro::Task<> listMicDevices();
    void rebuildMicMenu();
    void rebuildAppList();
    void refresh();
    void quitPressed();
    void showQuitConfirmation();
    void showNotesQuitConfirmation();
    void chooseSummarizeNote();
    void openInObsidian();
    void showInFolder();
    void showNoteActionFailure(std::filesystem::path note, QString text);

    Inputs inputs_;
    PanelViewModel& vm_;
    std::vector<MicDevice> micDevices_;
    bool micDevicesListed_ = false;
    int micQueryGeneration_ = 0;
    BackgroundWorkers workers_;
    std::vector<PanelViewModel::AvailableApplication> availableApps_;

    QWidget* card_ = nullptr;
    RetrySheetView* sheet_ = nullptr;
    PulsingDot* statusDot_ = nullptr;
    QLabel* badgeLabel_ = nullptr;
    QPushButton* primaryButton_ = nullptr;
    QLabel* primarySymbol_ = nullptr;
    QLabel* primaryTitle_ = nullptr;
    QLabel* hotkeyChip_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QToolButton* formatField_ = nullptr;
    QLabel* formatLabel_ = nullptr;
    QMenu* formatMenu_ = nullptr;
    QLabel* notice_ = nullptr;
    QWidget* watchFolderRow_ = nullptr;
    QLabel* watchFolderLabel_ = nullptr;
    QToolButton* micMenuButton_ = nullptr;
    QLabel* micMenuLabel_ = nullptr;
    QMenu* micMenu_ = nullptr;
    LevelMeterView* levelMeter_ = nullptr;
    QToolButton* scopeMenuButton_ = nullptr;
    QLabel* scopeMenuLabel_ = nullptr;
    QLabel* scopeCaption_ = nullptr;
    QMenu* scopeMenu_ = nullptr;
    QFrame* appChecklist_ = nullptr;
    QLabel* noAppsLabel_ = nullptr;
    QScrollArea* appScroll_ = nullptr;
    QVBoxLayout* appList_ = nullptr;
    QWidget* pendingRow_ = nullptr;
    QLabel* pendingCountLabel_ = nullptr;
    QPushButton* summarizePendingButton_ = nullptr;
    QLabel* backfillProgressLabel_ = nullptr;
    QLabel* panelNoticeLabel_ = nullptr;
    QWidget* postStopArea_ = nullptr;
    QLabel* statusTextLabel_ = nullptr;
    QWidget* noteActions_ = nullptr;
    QWidget* noteActionFailureRow_ = nullptr;
    QLabel* noteActionFailureLabel_ = nullptr;
    // The note whose "Open in Obsidian" or "Show in Folder" found nothing to take it, and what
    // the notice says; it shows while that note is the one on show.
    struct NoteActionFailure {
        std::filesystem::path note;
        QString text;
    };
    std::optional<NoteActionFailure> noteActionFailure_;
    QWidget* hintRow_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QPushButton* hintButton_ = nullptr;
    QPushButton* errorActionButton_ = nullptr;
    QPushButton* retrySummaryButton_ = nullptr;
    LastNoteButton* lastNoteButton_ = nullptr;
    QPointer<QMessageBox> quitConfirmation_;
    QPointer<QMessageBox> notesQuitConfirmation_;
    QPointer<QFileDialog> noteChooser_;
};

} // namespace sorvel
