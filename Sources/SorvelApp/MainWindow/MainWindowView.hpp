#pragma once

#include "SorvelApp/MainWindow/HomePaneView.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QFrame;
class QLabel;
class QLayout;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class CapsuleLabel;
class DesktopOpener;
class DictationModelPreparation;
class GlobalShortcutRegistry;
class HiddenNotesNotice;
class MainWindowEnvironment;
class MainWindowRefreshSignal;
class MainWindowViewModel;
class ModelCenterViewModel;
class NoteHistoryStore;

// The main window "main": a sidebar of sections (Home, Notes, Dictation, Models), the inert
// Vocabulary entry with its "Soon" badge, "Settings", the version line and "Check for
// updates"; beside it the pane of the selected section, built anew each time the section
// changes. The Home pane's view model is made once per window, and with it the two shortcut
// chords as they are when the window is built; whether each works, and the dictation trigger,
// follow their sources while the window is open.
//
// Notes-pane requests: a change of the environment's notesPaneRequest while the window is
// shown selects Notes and clears pendingNotesPaneRoute (handled from the event loop, after the
// request has set the flag); every time the window is shown a waiting route is taken and
// cleared the same way. The window is destroyed when closed; the router builds a new one.
//
// GUI thread only.
class MainWindowView final : public QWidget {
    Q_OBJECT
public:
    enum class Section { home, notes, dictation, vocabulary, models };

    // Builds a pane of a section the window cannot build from the environment alone.
    using PaneFactory = std::function<QWidget*(QWidget* parent)>;

    struct Request {
        MainWindowEnvironment* environment = nullptr;     // outlives the window
        const NoteHistoryStore* historyStore = nullptr;   // null: no history
        MainWindowRefreshSignal* refreshSignal = nullptr; // outlives the window
        std::function<void()> onCheckForUpdates;
        // Null: the labels "Ctrl+Alt+R" and "Ctrl+Alt+D".
        GlobalShortcutRegistry* shortcuts = nullptr;
        // Null: a SystemDesktopOpener.
        std::shared_ptr<DesktopOpener> opener;
        // Null: no model row on Home and no Models pane.
        ModelCenterViewModel* modelCenter = nullptr;
        // Null: no dictation row on Home.
        DictationModelPreparation* dictationPreparation = nullptr;
        // Null: no notice on Home of notes hidden under a drive.
        HiddenNotesNotice* hiddenNotes = nullptr;
        std::function<void()> retryDictationPreparation;
        HomePaneView::ChecklistCardFactory checklistCard;
        // Empty: the section shows an empty pane.
        PaneFactory notesPane;
        PaneFactory dictationPane;
        // Whether a meeting model is installed and complete; empty: ModelManager::isReady.
        std::function<bool(WhisperModel)> isModelReady;
    };

    static constexpr int defaultWidth = 960;
    static constexpr int defaultHeight = 640;
    static constexpr int sidebarMinimumWidth = 200;
    static constexpr int sidebarIdealWidth = 220;
    static constexpr int detailMinimumSize = 420;

    explicit MainWindowView(Request request, QWidget* parent = nullptr);
    ~MainWindowView() override;

    Section section() const { return section_; }
    // Selects the section and builds its pane (nothing when it is already selected).
    void selectSection(Section section);
    MainWindowViewModel& model() { return *model_; }
    // The pane on show.
    QWidget* currentPane() const { return pane_; }

    struct NotesRouteDecision {
        bool selectsNotes = false;
        bool consumedPendingRoute = false;
        friend bool operator==(const NotesRouteDecision&, const NotesRouteDecision&) = default;
    };
    // Both equal to whether a Notes-pane request waits.
    static NotesRouteDecision notesRouteOnAppearDecision(bool pendingNotesPaneRoute);
    // "v" and the version; "v0.0.0" for an empty one.
    static QString versionLine(const QString& version);
    // The registry's text of the shortcut, or the fallback when there is no registry or no
    // shortcut under the name; empty when the registry cannot grab shortcuts at all (a Wayland
    // session without X11) or the X server refused the chord's grab (another application
    // holds it), so no chord is advertised that would not work.
    static QString shortcutLabel(const GlobalShortcutRegistry* registry, bool recording);
    // The same text whether or not the chord works here.
    static QString chordText(const GlobalShortcutRegistry* registry, bool recording);
    // How dictation starts now: the environment's trigger and Fn key (without one: the
    // shortcut, no Fn key), and `chord` with whether the registry can grab it.
    static DictateTrigger dictateTrigger(const GlobalShortcutRegistry* registry,
                                         const MainWindowEnvironment* environment,
                                         const QString& chord);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildSidebar();
    QLayout* buildSettingsRow();
    QLayout* buildUpdatesRow();
    QPushButton* buildSectionRow(Section section, const QString& name, const QString& title,
                                 const QString& symbol);
    QWidget* buildVocabularyRow();
    QWidget* buildPane(Section section);
    void applyPendingNotesRouteIfNeeded();
    void notesPaneRequested();
    void restyle();
    void renderSidebar();
    bool openNote(const QUrl& url);

    struct SectionRow {
        Section section = Section::home;
        QPushButton* button = nullptr;
        QLabel* icon = nullptr;
        QLabel* title = nullptr;
        QString symbol;
    };

    Request request_;
    std::unique_ptr<MainWindowViewModel> model_;
    Section section_ = Section::home;
    bool dark_ = false;
    bool restyling_ = false;
    QWidget* sidebar_ = nullptr;
    std::vector<SectionRow> rows_;
    SectionRow settingsRow_;
    QWidget* vocabularyRow_ = nullptr;
    QLabel* vocabularyIcon_ = nullptr;
    QLabel* vocabularyTitle_ = nullptr;
    CapsuleLabel* vocabularyBadge_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
    QFrame* divider_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;
    QPointer<QWidget> pane_;
    QPointer<HomePaneView> home_;
};

} // namespace sorvel
