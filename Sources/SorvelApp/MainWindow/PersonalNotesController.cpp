#include "SorvelApp/MainWindow/PersonalNotesController.hpp"

#include "SorvelApp/MainWindow/CoreNotesWriter.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stop_token>
#include <utility>

namespace sorvel {
namespace {

QCoro::Task<> finishedAtOnce() {
    co_return;
}

const QString unknownSaveFailure = QStringLiteral("Your meeting notes couldn't be saved.");

// A failed save as the Notes pane tells it: the cause in the user's words, never the error's
// internal text form.
std::string saveFailureText(const std::exception& error) {
    const int number = SorvelError::errorNumberOf(error);
    if (number == ENOSPC || number == EDQUOT)
        return "The disk holding your recordings is full. Free some space, then retry.";
    if (const auto* own = dynamic_cast<const SorvelError*>(&error))
        return own->message();
    return error.what();
}

// A writer's destruction runs its due write first and may wait a debounce interval or a stalled
// disk, and its last owner is often the GUI thread (notes given up, a session finished, an edit
// link ending). The handle given out here hands the writer to a pool thread when the last copy
// goes, so that wait happens there and the pending write still lands.
std::shared_ptr<NotesWriting> releasedOnAWorker(std::shared_ptr<NotesWriting> writer) {
    if (!writer)
        return writer;
    NotesWriting* raw = writer.get();
    return std::shared_ptr<NotesWriting>(raw, [owned = std::move(writer)](NotesWriting*) mutable {
        QThreadPool::globalInstance()->start([last = std::move(owned)]() mutable { last.reset(); });
    });
}

} // namespace

PersonalNotesController::PersonalNotesController(Inputs inputs, QObject* parent)
    : QObject(parent), inputs_(std::move(inputs)), editChainTail_(finishedAtOnce()) {}

void PersonalNotesController::attachRecording(RecordingSide recording) {
    inputs_.recordingState = std::move(recording.recordingState);
    inputs_.elapsedSeconds = std::move(recording.elapsedSeconds);
    inputs_.flushMetadata = std::move(recording.flushMetadata);
    inputs_.discardUnsavedMetadata = std::move(recording.discardUnsavedMetadata);
}

PersonalNotesController::~PersonalNotesController() = default;

// Asked on every keystroke of a possibly large note: no trimmed copy.
bool PersonalNotesController::isBlank(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); });
}

void PersonalNotesController::setBeforeForwardingEdit(std::function<QCoro::Task<>()> hook) {
    beforeForwardingEdit_ = std::move(hook);
}

void PersonalNotesController::setText(const QString& text) {
    const bool changedValue = text != text_;
    if (changedValue)
        text_ = text;
    if (writer_)
        enqueueEdit(text_, writer_);
    if (changedValue) {
        Q_EMIT textChanged();
        Q_EMIT changed();
    }
}

Completion<> PersonalNotesController::enqueueEdit(const QString& text,
                                                  std::shared_ptr<NotesWriting> writer) {
    auto link = std::make_shared<EditLink>(
        EditLink{editChainTail_, beforeForwardingEdit_, std::move(writer), text.toStdString()});
    Completion<> task(forwardEdit(std::move(link)));
    editChainTail_ = task;
    return task;
}

QCoro::Task<> PersonalNotesController::forwardEdit(std::shared_ptr<EditLink> link) {
    co_await link->previous.wait();
    if (link->hook) {
        try {
            co_await link->hook();
        } catch (...) {
            // A failing hook must not stop the edit from reaching the writer.
        }
    }
    // The writer only queues the edit; it never blocks here.
    link->writer->edit(link->text);
}

void PersonalNotesController::beginSession(const std::filesystem::path& dir) {
    if (blockedSessionDir_)
        return;
    QPointer<PersonalNotesController> self(this);
    auto onState = [self](const NotesSaveState& state) {
        // Reported on the writer's thread; saveState belongs to the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, state] {
                if (self)
                    self->setSaveState(state);
            },
            Qt::QueuedConnection);
    };
    const NotesWriting::Factory& factory =
        inputs_.makeWriter ? inputs_.makeWriter : CoreNotesWriter::factory();
    writer_ = releasedOnAWorker(factory(dir, std::move(onState)));
    setText(QString());
    setSaveState(NotesSaveState::idle());
}

QCoro::Task<std::optional<std::string>>
PersonalNotesController::finalSave(std::filesystem::path sessionDir) {
    // No variables declared in conditions here: they do not survive a suspension reliably in
    // this compiler's coroutines.
    QPointer<PersonalNotesController> self(this);
    std::shared_ptr<NotesWriting> writer = writer_;
    if (writer) {
        Completion<> link = enqueueEdit(text_, writer);
        co_await link.wait();
        if (!self)
            co_return std::nullopt;
    }
    writer = writer_;
    if (writer) {
        // The failure becomes its text on the worker, and the work and its task are named
        // locals: temporaries with destructors inside a co_await expression are destroyed
        // twice by this compiler, which released the writer early.
        auto flush = [writer](std::stop_token) -> std::optional<std::string> {
            try {
                writer->finalFlush();
                return std::nullopt;
            } catch (const std::exception& error) {
                return saveFailureText(error);
            } catch (...) {
                return errorTextForm(std::current_exception());
            }
        };
        QCoro::Task<std::optional<std::string>> flushing = workers_.run(std::move(flush));
        std::optional<std::string> flushFailure = co_await std::move(flushing);
        if (!self || flushFailure)
            co_return flushFailure;
    }
    std::optional<std::string> failure;
    if (inputs_.flushMetadata) {
        try {
            co_await inputs_.flushMetadata(sessionDir);
        } catch (const std::exception& error) {
            failure = saveFailureText(error);
        } catch (...) {
            failure = errorTextForm(std::current_exception());
        }
    }
    co_return failure;
}

QCoro::Task<bool> PersonalNotesController::finalize(std::filesystem::path sessionDir) {
    QPointer<PersonalNotesController> self(this);
    setFinalizing(true);
    const std::optional<std::string> failure = co_await finalSave(sessionDir);
    if (!self)
        co_return false;
    if (failure) {
        finalSaveFailure_ = QString::fromStdString(*failure);
        setBlockedSessionDir(sessionDir);
        setSaveState(NotesSaveState::failed(*failure));
        setFinalizing(false);
        co_return false;
    }
    setLastSessionNotes(text_);
    writer_.reset();
    setFinalizing(false);
    co_return true;
}

QCoro::Task<bool> PersonalNotesController::retrySave() {
    if (!blockedSessionDir_ || isFinalizing_)
        co_return false;
    QPointer<PersonalNotesController> self(this);
    setFinalizing(true);
    const std::optional<std::string> failure = co_await finalSave(*blockedSessionDir_);
    if (!self)
        co_return false;
    if (failure) {
        finalSaveFailure_ = QString::fromStdString(*failure);
        setSaveState(NotesSaveState::failed(*failure));
        setFinalizing(false);
        co_return false;
    }
    finalSaveFailure_.reset();
    setBlockedSessionDir(std::nullopt);
    setLastSessionNotes(text_);
    writer_.reset();
    setFinalizing(false);
    co_return true;
}

void PersonalNotesController::continueWithoutUnsavedChanges() {
    if (isFinalizing_)
        return;
    if (inputs_.discardUnsavedMetadata)
        inputs_.discardUnsavedMetadata();
    finalSaveFailure_.reset();
    setBlockedSessionDir(std::nullopt);
    writer_.reset();
    // The notes just given up stay what the idle pane shows, not an earlier meeting's.
    setLastSessionNotes(text_);
}

void PersonalNotesController::copyNotes() {
    if (inputs_.copyToPasteboard) {
        inputs_.copyToPasteboard(text_);
        return;
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text_);
}

bool PersonalNotesController::answerQuit(QuitAnswer answer) {
    switch (answer) {
    case QuitAnswer::retrySave:
        // Started, not awaited: the quit is refused at once and the retry ends on its own.
        retryFromQuit(QPointer<PersonalNotesController>(this));
        return false;
    case QuitAnswer::copyNotes:
        copyNotes();
        return false;
    case QuitAnswer::quitAndLoseThem:
        break;
    }
    continueWithoutUnsavedChanges();
    return true;
}

QCoro::Task<> PersonalNotesController::retryFromQuit(QPointer<PersonalNotesController> self) {
    PersonalNotesController* controller = self.data();
    if (controller == nullptr)
        co_return;
    const bool saved = co_await controller->retrySave();
    if (PersonalNotesController* after = self.data(); saved && after != nullptr)
        Q_EMIT after->quitRetrySaved();
}

NotesPaneState PersonalNotesController::paneState() const {
    if (isFinalizing_)
        return NotesPaneState::finalizing();
    // The final save's own failure names the cause, whatever the writer reported since.
    if (blockedSessionDir_)
        return NotesPaneState::saveFailed(finalSaveFailure_ ? *finalSaveFailure_
                                          : saveState_.stateCase == NotesSaveState::Case::failed
                                              ? QString::fromStdString(saveState_.message)
                                              : unknownSaveFailure);
    const MeetingActivity activity =
        inputs_.recordingState ? inputs_.recordingState() : MeetingActivity::idle;
    if (activity == MeetingActivity::recording)
        return NotesPaneState::recording(inputs_.elapsedSeconds ? inputs_.elapsedSeconds() : 0,
                                         saveState_);
    if (activity == MeetingActivity::processing)
        return NotesPaneState::processing(text_);
    const QString notes =
        lastSessionNotes_ ? *lastSessionNotes_ : (isBlank(text_) ? QString() : text_);
    return isBlank(notes) ? NotesPaneState::emptyIdle() : NotesPaneState::idle(notes);
}

bool PersonalNotesController::showsFirstSendNotice() const {
    const MeetingActivity activity =
        inputs_.recordingState ? inputs_.recordingState() : MeetingActivity::idle;
    return activity == MeetingActivity::recording && !isBlank(text_) &&
           inputs_.settings->includePersonalNotesInSummary() &&
           !inputs_.settings->hasSeenNotesFirstSendNotice();
}

void PersonalNotesController::dismissFirstSendNotice() {
    inputs_.settings->setHasSeenNotesFirstSendNotice(true);
}

void PersonalNotesController::turnOffIncludeInSummary() {
    inputs_.settings->setIncludePersonalNotesInSummary(false);
    inputs_.settings->setHasSeenNotesFirstSendNotice(true);
}

void PersonalNotesController::setSaveState(NotesSaveState state) {
    if (state == saveState_)
        return;
    saveState_ = std::move(state);
    Q_EMIT saveStateChanged();
    Q_EMIT changed();
}

void PersonalNotesController::setBlockedSessionDir(std::optional<std::filesystem::path> dir) {
    if (dir == blockedSessionDir_)
        return;
    blockedSessionDir_ = std::move(dir);
    Q_EMIT blockedSessionDirChanged();
    Q_EMIT changed();
}

void PersonalNotesController::setFinalizing(bool value) {
    if (value == isFinalizing_)
        return;
    isFinalizing_ = value;
    Q_EMIT finalizingChanged();
    Q_EMIT changed();
}

void PersonalNotesController::setLastSessionNotes(QString notes) {
    if (lastSessionNotes_ == notes)
        return;
    lastSessionNotes_ = std::move(notes);
    Q_EMIT lastSessionNotesChanged();
    Q_EMIT changed();
}

} // namespace sorvel
