#pragma once

#include "SorvelApp/MainWindow/MarkdownEditor.hpp"
#include "SorvelApp/MainWindow/MarkdownEditorCommands.hpp"
#include "SorvelApp/MainWindow/NotesPaneState.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"
#include "SorvelCore/Notes/NotesSaveState.hpp"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

class QFrame;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class GlobalShortcutRegistry;

// The Notes pane: the meeting title, the first-send notice, the notes of the controller's pane
// state (editor while recording or blocked) and the dictation hint. Rebuilt in place at every
// refresh(); the editor and its undo history are made anew only when the session identity
// changes. Refreshes itself on every controller change and notes-privacy change; the owner
// calls refresh() when the coordinator's title, title save state, state or elapsed time change.
// GUI thread only.
class NotesPaneView : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        PersonalNotesController* controller = nullptr;
        // The meeting title the title field edits; every keystroke writes it.
        std::function<QString()> title{};
        std::function<void(const QString&)> setTitle{};
        // Shown when the title is not editable.
        std::function<QString()> displayedTitle{};
        std::function<NotesSaveState()> titleSaveState{};
        std::optional<QString> sessionID{};
        // Default: false.
        std::function<bool()> allowsDictationDuringMeeting{};
        std::function<void()> resumeAfterNotesResolved{};
        // Default: nothing.
        std::function<void()> openDictationSettings{};
        // The registry's display text of a named shortcut; default (and none): the fallbacks.
        std::function<std::optional<QString>(const GlobalShortcutName&)> shortcutText{};
    };

    explicit NotesPaneView(Inputs inputs, QWidget* parent = nullptr);
    // The session identity of a folder: its absolute file URL; none without a folder.
    static std::optional<QString> sessionIdentity(const std::optional<std::filesystem::path>& dir);

    // Re-reads everything shown.
    void refresh();
    // A new identity makes a fresh editor; the same one keeps it.
    void setSessionID(std::optional<QString> sessionID);

    static QString headline(const NotesPaneState& state);
    static bool canEditTitle(const NotesPaneState& state);
    static bool showsDictationHint(const NotesPaneState& state);
    static std::optional<QString> saveStateLabel(const NotesSaveState& state);
    static std::optional<QString> titleSaveLabel(const NotesSaveState& state);
    static bool isFailedSave(const NotesSaveState& state);
    struct DictationHint {
        QString text;
        bool showsSettingsButton;
        friend bool operator==(const DictationHint&, const DictationHint&) = default;
    };
    static DictationHint dictationHint(bool allowedDuringMeeting, const QString& shortcut);

    MarkdownEditorCommands& editorCommands() { return *editorCommands_; }
    MarkdownEditor* editor() const { return editor_; }
    int privacyRevision() const { return privacyRevision_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildTitleSection();
    QWidget* buildFirstSendNotice();
    QWidget* buildStateContent();
    QWidget* buildEditorCard(QWidget* parent);
    QWidget* buildFailureCard(QWidget* parent);
    QWidget* buildDictationHint();
    void restyle();
    void ensureEditor();
    QCoro::Task<> retrySave();
    void confirmDiscard();
    QString shortcutOr(const GlobalShortcutName& name, const QString& fallback) const;

    Inputs inputs_;
    MarkdownEditorCommands* editorCommands_;
    int privacyRevision_ = 0;
    std::optional<bool> styledDark_;
    bool restyling_ = false;

    QWidget* content_ = nullptr;
    QLabel* titleCaption_ = nullptr;
    QLineEdit* titleField_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QLabel* titleSaveLine_ = nullptr;
    QFrame* noticeCard_ = nullptr;
    QLabel* noticeIcon_ = nullptr;
    QVBoxLayout* stateLayout_ = nullptr;
    QLabel* headline_ = nullptr;
    QLabel* badge_ = nullptr;
    QLabel* stateCaption_ = nullptr;
    QLabel* notesSaveLine_ = nullptr;
    QFrame* readOnlyCard_ = nullptr;
    QLabel* readOnlyNotes_ = nullptr;
    QFrame* editorCard_ = nullptr;
    QVBoxLayout* editorCardLayout_ = nullptr;
    QPointer<MarkdownEditor> editor_;
    std::optional<QString> editorSessionID_;
    QFrame* failureCard_ = nullptr;
    QLabel* failureMessage_ = nullptr;
    QWidget* dictationHint_ = nullptr;
    QLabel* dictationHintText_ = nullptr;
    QPushButton* dictationSettingsButton_ = nullptr;
    QPointer<QMessageBox> discardConfirmation_;
};

} // namespace sorvel
