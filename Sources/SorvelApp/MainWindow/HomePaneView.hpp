#pragma once

#include "SorvelApp/MainWindow/DictateTrigger.hpp"
#include "SorvelApp/RecordingState.hpp"
#include "SorvelApp/Support/NoteHistoryEntry.hpp"

#include <QLocale>
#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class CapsuleLabel;
class DictationModelPreparation;
class HiddenNotesNotice;
class MainWindowRefreshSignal;
class MainWindowViewModel;
class ModelCenterViewModel;

// The main window's Home dashboard, top to bottom: greeting and week line, the three status
// chips, the notice of notes hidden under a drive (a warning, dismissed by the user once seen),
// the model and dictation-model status rows, the record card, the first-recording
// checklist slot, the dictation card and the recent notes. It keeps no state of its own: it
// re-renders from the view model (its dictation trigger included), the model center and the
// dictation preparation whenever they notify, and from the recording state when
// renderRecordCard() is called (the window does so on every coordinator state change).
//
// Reloading: the view model is refreshed each time the pane is shown and on every change of
// the refresh signal while the pane is visible; never while it is hidden.
//
// GUI thread only.
class HomePaneView final : public QWidget {
    Q_OBJECT
public:
    // What the first-recording checklist card is built with.
    struct ChecklistInputs {
        std::function<RecordingState()> recordingState;
        std::function<float()> recordingLevel; // dBFS
        std::function<int()> elapsedSeconds;
        std::function<void()> toggleRecording; // the record button's own toggle
        std::function<bool(const QUrl&)> openNote;
    };
    // Builds the first-recording checklist card into the slot between the record and the
    // dictation cards; the pane owns what it returns.
    using ChecklistCardFactory =
        std::function<QWidget*(const ChecklistInputs& inputs, QWidget* parent)>;

    struct Request {
        MainWindowViewModel* model = nullptr;                      // outlives the pane
        MainWindowRefreshSignal* refreshSignal = nullptr;          // outlives the pane; null: none
        ModelCenterViewModel* modelCenter = nullptr;               // null: no model row
        DictationModelPreparation* dictationPreparation = nullptr; // null: no dictation row
        // Outlives the pane; null: no row for notes a drive mounted over the vault hides.
        HiddenNotesNotice* hiddenNotes = nullptr;
        // Empty: no checklist, and its slot takes no space.
        ChecklistCardFactory checklistCard;
        // Handed to the checklist card: the coordinator's level and elapsed time, and the
        // opener of a written note (true when it opened).
        std::function<float()> recordingLevel;
        std::function<int()> elapsedSeconds;
        std::function<bool(const QUrl&)> openNote;
        // "Retry" of a failed dictation-model preparation.
        std::function<void()> onRetryPreparation;
        // "Models" of the model row: the window switches to its Models pane.
        std::function<void()> onOpenModels;
        // Seconds since 1970 for the recent notes' relative times; empty: the system clock.
        std::function<double()> now;
    };

    // What the dictation row shows for the preparation's state.
    struct DictationRow {
        bool shown = false;
        bool spinner = false;
        QString text;
        bool retry = false;
        friend bool operator==(const DictationRow&, const DictationRow&) = default;
    };

    // What the dictation card says: the badge (empty: none) and the hint below it.
    struct DictateCard {
        QString badge;
        QString hint;
        friend bool operator==(const DictateCard&, const DictateCard&) = default;
    };

    explicit HomePaneView(Request request, QWidget* parent = nullptr);
    ~HomePaneView() override;

    // Re-reads the recording state: the record button's label and enabled state, the error.
    void renderRecordCard();
    // How many times the pane asked the view model to reload.
    int reloadCount() const { return reloadCount_; }

    // The vault chip while the vault is there but the output folder's own drive or share is not.
    static constexpr const char* outputFolderAwayText = "Output folder not connected";

    // "Transcribing…"/"Summarizing…" while busy, else "Stop" while recording, else "Start".
    static QString recordButtonLabel(const RecordingState& state, bool busy);
    static DictationRow dictationRow(bool isPreparing, const std::optional<QString>& errorMessage,
                                     const std::optional<QString>& statusText);
    // Fn only where it is the chosen trigger and can be read; else the chosen shortcut, or why
    // it starts nothing now.
    static DictateCard dictateCard(const DictateTrigger& trigger);
    // "Meeting" or "Voice note".
    static QString kindLabel(NoteHistoryKind kind);
    // The note's file name without its extension.
    static QString noteTitle(const QUrl& noteURL);
    // "just now", "N min ago", "N h ago", "yesterday", "N days ago" (up to 6), then the
    // locale's short date; dates are seconds since 1970, a later `then` counts as now.
    static QString relativeTime(double then, double now, const QLocale& locale = QLocale());
    // The kind label, " · " and the relative time.
    static QString noteSubtitle(const NoteHistoryEntry& entry, double now,
                                const QLocale& locale = QLocale());

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildGreeting();
    QWidget* buildChips();
    QFrame* buildStatusRow(const QString& name, QLabel*& text, QProgressBar*& spinner,
                           QPushButton*& button, const QString& buttonTitle);
    QFrame* buildRecordCard();
    QFrame* buildDictationCard();
    QWidget* buildRecentNotes();
    QFrame* buildRecentRow(const NoteHistoryEntry& entry, int index);

    void reload();
    void restyle();
    void renderChips();
    void renderDictateCard();
    void renderStatusRows();
    QFrame* buildHiddenNotesRow();
    void renderHiddenNotesRow();
    void renderRecentNotes();

    Request request_;
    int reloadCount_ = 0;
    bool dark_ = false;
    bool restyling_ = false;

    QWidget* content_ = nullptr;
    QLabel* weekLine_ = nullptr;
    CapsuleLabel* vaultChip_ = nullptr;
    CapsuleLabel* modelChip_ = nullptr;
    CapsuleLabel* watchChip_ = nullptr;
    QFrame* hiddenNotesRow_ = nullptr;
    QLabel* hiddenNotesIcon_ = nullptr;
    QLabel* hiddenNotesText_ = nullptr;
    QFrame* modelRow_ = nullptr;
    QLabel* modelRowText_ = nullptr;
    QProgressBar* modelRowSpinner_ = nullptr;
    QPushButton* modelsButton_ = nullptr;
    QFrame* dictationRow_ = nullptr;
    QLabel* dictationRowText_ = nullptr;
    QProgressBar* dictationRowSpinner_ = nullptr;
    QPushButton* retryButton_ = nullptr;
    CapsuleLabel* recordShortcut_ = nullptr;
    QPushButton* recordButton_ = nullptr;
    QLabel* recordError_ = nullptr;
    QWidget* checklistSlot_ = nullptr;
    CapsuleLabel* dictateShortcut_ = nullptr;
    QLabel* dictateHint_ = nullptr;
    QLabel* recentEmpty_ = nullptr;
    QWidget* recentList_ = nullptr;
    QVBoxLayout* recentListLayout_ = nullptr;
};

} // namespace sorvel
