#pragma once

#include "SorvelApp/MainWindow/MeetingActivity.hpp"
#include "SorvelApp/MainWindow/NotesPaneState.hpp"
#include "SorvelApp/MainWindow/NotesWriting.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelCore/Notes/NotesSaveState.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

// Holds the notes typed during a meeting. While a session is open every assignment of `text`
// (also an equal one) is forwarded, strictly in order, to the session's writer through an edit
// chain; finalize() makes sure every change and the meeting's other metadata are on disk before
// processing, and a failed final save blocks the session until retrySave() succeeds or
// continueWithoutUnsavedChanges() gives the unsaved changes up.
//
// GUI thread only, like all callbacks it is given. Observers hear a signal only when a value
// really changes. The writer's state reports arrive from its thread and are posted to this
// object; they are dropped once it is gone. A writer is destroyed on a pool thread, never on the
// GUI thread, whoever lets it go last (its destruction may wait for a pending write).
class PersonalNotesController : public QObject {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<AppSettingsStore> settings{};
        // The coordinator's current activity (idle once the coordinator is gone).
        std::function<MeetingActivity()> recordingState{};
        // Elapsed seconds of the running recording (0 once the coordinator is gone).
        std::function<long long()> elapsedSeconds{};
        // Empty: the core writer with a one-second debounce.
        NotesWriting::Factory makeWriter{};
        // Empty: clears the system clipboard, then sets the text as plain text.
        std::function<void(const QString&)> copyToPasteboard{};
        // Saves the session's other typed metadata (the meeting title); may throw.
        std::function<QCoro::Task<>(std::filesystem::path sessionDir)> flushMetadata{};
        // Gives that metadata's unsaved changes up.
        std::function<void()> discardUnsavedMetadata{};
    };

    explicit PersonalNotesController(Inputs inputs, QObject* parent = nullptr);
    ~PersonalNotesController() override;

    // The recording's side, joined once the coordinator exists (it is built after this
    // controller): replaces the four recording members of the inputs.
    struct RecordingSide {
        std::function<MeetingActivity()> recordingState{};
        std::function<long long()> elapsedSeconds{};
        std::function<QCoro::Task<>(std::filesystem::path sessionDir)> flushMetadata{};
        std::function<void()> discardUnsavedMetadata{};
    };
    void attachRecording(RecordingSide recording);

    // Opens the notes of a new session folder: a new writer, empty text (forwarded once), save
    // state idle. Ignored while a session is blocked.
    void beginSession(const std::filesystem::path& dir);

    const QString& text() const { return text_; }
    // Stores the text and, with a writer open, forwards it (even when equal).
    void setText(const QString& text);

    // Forwards the current text, waits for it to reach the writer, flushes the writer on a
    // worker and then the metadata. True when both are saved; false blocks `sessionDir`.
    QCoro::Task<bool> finalize(std::filesystem::path sessionDir);
    // The final save again for the blocked session; false (changing nothing) when nothing is
    // blocked or a finalize or retry runs.
    QCoro::Task<bool> retrySave();
    // Unblocks without saving and releases the writer; the text stays. Nothing while a
    // finalize or retry runs.
    void continueWithoutUnsavedChanges();
    void copyNotes();
    // The quit alert's answers: a retry starts (emitting quitRetrySaved when it saves) and the
    // quit waits; a copy keeps the quit waiting; anything else gives the notes up and quits.
    // True when the quit may go on.
    enum class QuitAnswer { retrySave, copyNotes, quitAndLoseThem };
    bool answerQuit(QuitAnswer answer);

    NotesPaneState paneState() const;
    // Recording, notes not blank, notes go to the summary and the notice was not yet seen; the
    // two settings are read at each call.
    bool showsFirstSendNotice() const;
    void dismissFirstSendNotice();
    void turnOffIncludeInSummary();

    const NotesSaveState& saveState() const { return saveState_; }
    const std::optional<std::filesystem::path>& blockedSessionDir() const {
        return blockedSessionDir_;
    }
    bool isFinalizing() const { return isFinalizing_; }
    const std::optional<QString>& lastSessionNotes() const { return lastSessionNotes_; }

    // Awaited by every link of the edit chain before it forwards (tests slow the chain with it).
    void setBeforeForwardingEdit(std::function<QCoro::Task<>()> hook);

    static bool isBlank(const QString& text);

Q_SIGNALS:
    void textChanged();
    void saveStateChanged();
    void blockedSessionDirChanged();
    void finalizingChanged();
    void lastSessionNotesChanged();
    // After any of the signals above.
    void changed();
    // A retry answered from the quit alert saved the notes: the meeting held back may go on.
    void quitRetrySaved();

private:
    Completion<> enqueueEdit(const QString& text, std::shared_ptr<NotesWriting> writer);
    struct EditLink {
        Completion<> previous;
        std::function<QCoro::Task<>()> hook;
        std::shared_ptr<NotesWriting> writer;
        std::string text;
    };
    static QCoro::Task<> forwardEdit(std::shared_ptr<EditLink> link);
    static QCoro::Task<> retryFromQuit(QPointer<PersonalNotesController> self);
    // Steps shared by finalize and retry: forward, flush the writer, flush the metadata. Returns
    // the failure in the user's words, or nothing on success.
    QCoro::Task<std::optional<std::string>> finalSave(std::filesystem::path sessionDir);

    void setSaveState(NotesSaveState state);
    void setBlockedSessionDir(std::optional<std::filesystem::path> dir);
    void setFinalizing(bool value);
    void setLastSessionNotes(QString notes);

    Inputs inputs_; // the recording side joins later (attachRecording)
    BackgroundWorkers workers_;

    QString text_;
    NotesSaveState saveState_;
    std::optional<std::filesystem::path> blockedSessionDir_;
    // Why the blocked session's last final save failed, in the user's words.
    std::optional<QString> finalSaveFailure_;
    bool isFinalizing_ = false;
    std::optional<QString> lastSessionNotes_;
    std::shared_ptr<NotesWriting> writer_;
    Completion<> editChainTail_;
    std::function<QCoro::Task<>()> beforeForwardingEdit_;
};

} // namespace sorvel
