/*
 * Carries one take from trigger press to delivered text, with m_state deciding which events may
 * act. A press starts the recorder; a later press or a long enough release sets transcribing and
 * starts a coroutine that stops the recorder, transcribes the file and hands the text to deliver.
 * Stop and transcription run on workers, and the coroutines check that the controller still exists
 * after each await before they touch a member. The static functions hold the decisions without
 * state: what a trigger means, which notice to show and whether the old clipboard comes back.
 */
#include "SorvelApp/Dictation/DictationController.hpp"

#include "SorvelApp/Dictation/TextInserting.hpp"
#include "SorvelApp/Feedback/AccessibilityAuthorizing.hpp"
#include "SorvelApp/Feedback/DictationIndicatorPresenting.hpp"
#include "SorvelApp/Support/DictationHistoryRecording.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Contracts/SystemClock.hpp"
#include "SorvelCore/Dictation/DictationAudioLifecycle.hpp"
#include "SorvelCore/Dictation/DictationRecording.hpp"
#include "SorvelCore/Dictation/DictationTranscribing.hpp"

#include <QPointer>

#include <stdexcept>

namespace sorvel {

namespace {

// Rethrowing is the way to look at the type inside an exception_ptr. The pointer must not be null;
// an exception of another type gives nullopt.
std::optional<SorvelError> sorvelError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const SorvelError& sorvel) {
        return sorvel;
    } catch (...) {
        return std::nullopt;
    }
}

QString describe(const std::exception_ptr& error) {
    return QString::fromStdString(errorTextForm(error));
}

bool isBlank(const QString& text) {
    return text.trimmed().isEmpty();
}

} // namespace

DictationController::DictationController(Dependencies dependencies, QObject* parent)
    : QObject(parent), m_dependencies(std::move(dependencies)) {
    // Calling an empty std::function throws, so the default is filled in before a trigger can read
    // the clock.
    if (!m_dependencies.clock)
        m_dependencies.clock = [] { return SystemClock().now(); };
}

// A tap runs through this as: press in idle gives startedHold, release after 0.1 s gives
// toggledOn, the next press gives stoppedAndInsert, and its release no longer finds listening and
// is ignored.
DictationController::TriggerOutcome
DictationController::triggerDecision(TriggerEvent event, DictationState currentState,
                                     bool heldPastThreshold) {
    if (event == TriggerEvent::keyDown) {
        if (currentState == DictationState::idle)
            return TriggerOutcome::startedHold;
        if (currentState == DictationState::listening)
            return TriggerOutcome::stoppedAndInsert;
        return TriggerOutcome::ignored;
    }
    if (currentState != DictationState::listening)
        return TriggerOutcome::ignored;
    return heldPastThreshold ? TriggerOutcome::stoppedAndInsert : TriggerOutcome::toggledOn;
}

void DictationController::handleTriggerDown() {
    if (!m_dependencies.accessibility.isTrusted()) {
        // A take in progress cannot be delivered without the permission: throw it away rather
        // than leave the microphone running unseen until some later press.
        cancelAndDiscard();
        // Replaces the cancelling state just set by cancelAndDiscard. stopAndDiscard returns to
        // idle only from cancelling, so this state outlives the recorder's stop.
        setState(DictationState::needsAccessibility);
        m_dependencies.accessibility.requestAccessAndDeepLink();
        return;
    }
    // The permission is there now. Without the step back to idle, triggerDecision would ignore
    // this press and the later ones.
    if (m_state == DictationState::needsAccessibility)
        setState(DictationState::idle);
    // The held flag is not read for keyDown, so false has no effect here.
    switch (triggerDecision(TriggerEvent::keyDown, m_state, false)) {
    case TriggerOutcome::startedHold:
        // Taken before the recorder starts, so the time its start takes counts towards the hold.
        m_triggerDownAt = m_dependencies.clock();
        beginListening();
        break;
    case TriggerOutcome::stoppedAndInsert:
        beginFinishing();
        break;
    case TriggerOutcome::toggledOn:
    case TriggerOutcome::ignored:
        break;
    }
}

void DictationController::handleTriggerUp() {
    // Seconds since the epoch carry rounding of their own: a press and release exactly 0.3 s
    // apart can differ by 0.29999…; a nanosecond of slack keeps that a hold.
    constexpr double slack = 1e-9;
    // Without a recorded press the release counts as a tap, which keeps listening.
    const bool held =
        m_triggerDownAt && m_dependencies.clock() - *m_triggerDownAt >= holdThreshold - slack;
    if (triggerDecision(TriggerEvent::keyUp, m_state, held) == TriggerOutcome::stoppedAndInsert)
        beginFinishing();
}

void DictationController::handleHoldTriggerUp() {
    if (m_state == DictationState::listening)
        beginFinishing();
}

void DictationController::beginListening() {
    try {
        m_dependencies.recorder->start();
    } catch (...) {
        setState(DictationState::idle);
        fail(micStartErrorMessage(std::current_exception()));
        return;
    }
    // An earlier error is cleared only once the recorder runs; a failed start goes through fail,
    // which replaces it.
    setLastError(std::nullopt);
    if (onReset)
        onReset();
    setState(DictationState::listening);
    m_dependencies.indicator.showListening();
}

// Must be called while listening; the state is not checked here. It changes before the coroutine
// starts, so a press or release during the recorder's stop is ignored and a take is finished once.
void DictationController::beginFinishing() {
    setState(DictationState::transcribing);
    m_inFlightFinish.emplace(finishAndInsert());
}

QCoro::Task<> DictationController::finishAndInsert() {
    // Becomes null when the controller is destroyed while this coroutine is suspended. It lives in
    // the coroutine's frame, so it can be read when this cannot.
    const QPointer<DictationController> self(this);
    m_dependencies.indicator.hide();
    QCoro::Task<std::optional<std::filesystem::path>> stopping = stopRecorderOnWorker();
    const std::optional<std::filesystem::path> file = co_await std::move(stopping);
    if (!self)
        co_return;
    // No file means there is nothing to transcribe, which ends the take without an error or a
    // notice.
    if (!file) {
        setState(DictationState::idle);
        co_return;
    }

    // The lambda gets its own copies of the pointer and the path, so a transcription under way
    // does not depend on the controller.
    const std::shared_ptr<DictationTranscribing> transcriber = m_dependencies.transcriber;
    const std::filesystem::path take = *file;
    std::exception_ptr failure;
    std::string transcript;
    try {
        auto transcribe = [transcriber, take](std::stop_token stop) {
            return transcriber->transcribeToText(take, stop);
        };
        QCoro::Task<std::string> transcribing = m_dependencies.workers.run(std::move(transcribe));
        transcript = co_await std::move(transcribing);
    } catch (...) {
        // Only stored here: handling it needs members, and those may be used only after the check
        // below.
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        // preserve takes a std::exception, so the stored one is rethrown to get a reference to it;
        // anything else is replaced by a runtime_error.
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            m_dependencies.lifecycle.preserve(take, error);
        } catch (...) {
            m_dependencies.lifecycle.preserve(take, std::runtime_error("unknown error"));
        }
        setState(DictationState::idle);
        fail(transcriptionErrorMessage(failure));
        co_return;
    }

    // The audio goes as soon as there is a transcript, even a blank one; only a failed
    // transcription preserves it.
    m_dependencies.lifecycle.discard(take);
    const QString text = QString::fromStdString(transcript);
    if (isBlank(text)) {
        setState(DictationState::idle);
        co_return;
    }
    setState(DictationState::inserting);
    deliver(text);
    setState(DictationState::idle);
}

void DictationController::deliver(const QString& text) {
    // Asked after the transcription, so the focus at delivery counts, not the one at the press.
    // The same plan then serves insertion, history and notice, which keeps them in agreement.
    const InsertionPlan plan = m_dependencies.inserter.plan();
    const bool secure =
        !plan.isPaste() && plan.reason == InsertionPlan::ClipboardOnlyReason::secureInput;
    // Delivered first, then filed: the history says how the text was delivered, and a paste
    // keystroke that could not be posted delivered nothing.
    const bool posted = m_dependencies.inserter.insert(text, plan);
    const DictationHistoryRecordResult recorded =
        secure ? DictationHistoryRecordResult::excludedSecureInput()
               : m_dependencies.history.record(text.toStdString(), historyOutcome(plan, posted));
    // Waits for the history result, because a failed save must leave the text on the clipboard. It
    // must also come before the next insert, which drops a restore nobody asked for.
    if (posted && shouldScheduleRestore(plan, recorded))
        m_dependencies.inserter.scheduleClipboardRestore();
    // A paste that could not be posted leaves the text on the clipboard; say so instead of the
    // table's notice, which assumes the text reached the field. Where no paste can ever be
    // posted, saying it once is enough.
    std::optional<QString> notice = noticeText(plan, recorded);
    // Without a display, the first failed paste shows pasteFailedNotice and the second falls back
    // to the table's notice, if any. With a display, each failure is announced.
    if (plan.isPaste() && !posted) {
        const bool permanent = !m_dependencies.inserter.canPostPaste();
        if (!permanent || !m_toldPasteUnavailable)
            notice = QString::fromUtf8(pasteFailedNotice);
        m_toldPasteUnavailable = m_toldPasteUnavailable || permanent;
    }
    if (notice)
        m_dependencies.indicator.showNotice(*notice);
}

void DictationController::cancelAndDiscard() {
    if (m_state != DictationState::listening)
        return;
    m_dependencies.indicator.hide();
    // Presses are ignored in this state, so no new recording starts before the old one has
    // stopped.
    setState(DictationState::cancelling);
    m_inFlightCancel.emplace(stopAndDiscard());
}

QCoro::Task<> DictationController::stopAndDiscard() {
    const QPointer<DictationController> self(this);
    QCoro::Task<std::optional<std::filesystem::path>> stopping = stopRecorderOnWorker();
    const std::optional<std::filesystem::path> file = co_await std::move(stopping);
    if (!self)
        co_return;
    if (file)
        m_dependencies.lifecycle.discard(*file);
    // A press without the permission may have set needsAccessibility meanwhile, and that must
    // stay.
    if (m_state == DictationState::cancelling)
        setState(DictationState::idle);
}

QCoro::Task<std::optional<std::filesystem::path>> DictationController::stopRecorderOnWorker() {
    // Captures the shared recorder instead of this, so the stop can outlast the controller.
    auto stopRecorder = [recorder = m_dependencies.recorder](std::stop_token) {
        return recorder->stop();
    };
    return m_dependencies.workers.run(std::move(stopRecorder));
}

QCoro::Task<> DictationController::waitForInFlightFinish() const {
    return waitIfAny(m_inFlightFinish);
}

QCoro::Task<> DictationController::waitForInFlightCancel() const {
    return waitIfAny(m_inFlightCancel);
}

// Both paste notices promise that the text stays on the clipboard, which holds because
// shouldScheduleRestore refuses in the same two cases. Change the two functions together.
std::optional<QString>
DictationController::noticeText(const InsertionPlan& plan,
                                const DictationHistoryRecordResult& recordResult) {
    using Kind = DictationHistoryRecordResult::Kind;
    const QString historyFailed = QString::fromUtf8(
        "Couldn't save to dictation history \u2014 your text stays on the clipboard.");
    if (plan.isPaste()) {
        if (recordResult.kind == Kind::failed)
            return historyFailed;
        if (plan.focus == InsertionPlan::PasteFocus::unknown &&
            recordResult.kind == Kind::historyOff)
            return QString::fromUtf8("Dictation history is off \u2014 your text stays on the "
                                     "clipboard in case the paste missed.");
        return std::nullopt;
    }
    if (plan.reason == InsertionPlan::ClipboardOnlyReason::secureInput) {
        // A password field's text is never put on the clipboard (see CursorTextInserter).
        return QString::fromUtf8(
            "Secure field \u2014 nothing was copied or pasted. Not saved to history.");
    }
    if (plan.reason == InsertionPlan::ClipboardOnlyReason::noPasteTarget) {
        // No keystroke was sent: nothing would have received it.
        const QString copied = QStringLiteral("Text copied - paste manually");
        return recordResult.kind == Kind::failed ? copied + " (Couldn't save to history.)" : copied;
    }
    switch (recordResult.kind) {
    case Kind::saved:
        return QString::fromUtf8("Not in a text field \u2014 copied to your clipboard and saved "
                                 "in Dictation history.");
    case Kind::historyOff:
        return QString::fromUtf8("Not in a text field \u2014 your text is on the clipboard.");
    // deliver creates this result only for a secure plan, which has already returned above.
    case Kind::excludedSecureInput:
        return std::nullopt;
    case Kind::failed:
        break;
    }
    return QString::fromUtf8(
        "Not in a text field \u2014 your text is on the clipboard. (Couldn't save to history.)");
}

// A paste plan whose keystroke was not posted is filed like a clipboard delivery.
DictationOutcome DictationController::historyOutcome(const InsertionPlan& plan, bool posted) {
    return plan.isPaste() && posted ? DictationOutcome::pasted
                                    : DictationOutcome::clipboardNoEditableFocus;
}

bool DictationController::shouldScheduleRestore(const InsertionPlan& plan,
                                                const DictationHistoryRecordResult& recordResult) {
    using Kind = DictationHistoryRecordResult::Kind;
    // With history off, a paste into a known editable field still gets the old clipboard back;
    // with unknown focus it does not, since the clipboard may hold the only copy.
    if (recordResult.kind == Kind::failed || !plan.isPaste())
        return false;
    return !(plan.focus == InsertionPlan::PasteFocus::unknown &&
             recordResult.kind == Kind::historyOff);
}

// Only captureFailed shows its own message unchanged; other errors get the prefix and their text
// form.
QString DictationController::micStartErrorMessage(const std::exception_ptr& error) {
    if (const auto sorvel = sorvelError(error);
        sorvel && sorvel->errorCase() == SorvelError::Case::captureFailed)
        return QString::fromStdString(sorvel->message());
    return QStringLiteral("Could not start dictation: ") + describe(error);
}

// Here modelUnavailable is the case shown unchanged, so a captureFailed would get the prefix.
QString DictationController::transcriptionErrorMessage(const std::exception_ptr& error) {
    if (const auto sorvel = sorvelError(error);
        sorvel && sorvel->errorCase() == SorvelError::Case::modelUnavailable)
        return QString::fromStdString(sorvel->message());
    return QStringLiteral("Dictation transcription failed: ") + describe(error);
}

void DictationController::setState(DictationState state) {
    if (m_state == state)
        return;
    // Assigned before the signal, so slots that call state() see the new value.
    m_state = state;
    emit stateChanged(state);
}

void DictationController::setLastError(std::optional<QString> message) {
    if (m_lastError == message)
        return;
    m_lastError = std::move(message);
    emit lastErrorChanged();
}

// The same message twice emits lastErrorChanged once but calls onError both times.
void DictationController::fail(const QString& message) {
    setLastError(message);
    if (onError)
        onError(message);
}

} // namespace sorvel
