#pragma once

#include "SorvelApp/Dictation/DictationState.hpp"
#include "SorvelApp/Dictation/InsertionPlan.hpp"
#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelApp/Support/Completion.hpp"
#include "SorvelApp/Support/DictationHistoryRecordResult.hpp"
#include "SorvelApp/Support/DictationOutcome.hpp"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace sorvel {

class AccessibilityAuthorizing;
class DictationAudioLifecycle;
class DictationHistoryRecording;
class DictationIndicatorPresenting;
class DictationRecording;
class DictationTranscribing;
class TextInserting;

// The push-to-talk state machine. A trigger press starts recording the microphone; a release
// after a hold (0.3 s or more), or the next press after a tap, stops it; the take is turned
// into text, delivered at the cursor (or left on the clipboard) and filed in the dictation
// history as it was delivered, and a short notice explains anything unusual. It knows nothing
// of keys: the trigger sources and the environment's gates decide whether a press reaches it.
//
// GUI thread only. The recorder's stop (which blocks for its tail) and the transcription run
// on the workers; the finish and cancel tasks are kept after they end so that other code can
// await them (never cancel them) before it loads another speech model. Nothing throws out of
// here: failures go to lastError and onError.
class DictationController : public QObject {
    Q_OBJECT
public:
    enum class TriggerEvent { keyDown, keyUp };
    enum class TriggerOutcome { startedHold, toggledOn, stoppedAndInsert, ignored };

    // Seconds a shortcut must be held for its release to finish; exactly this counts as held.
    static constexpr double holdThreshold = 0.3;

    struct Dependencies {
        // Shared: a stop or a transcription still running on a worker keeps them alive.
        std::shared_ptr<DictationRecording> recorder;
        std::shared_ptr<DictationTranscribing> transcriber;
        TextInserting& inserter;
        DictationIndicatorPresenting& indicator;
        AccessibilityAuthorizing& accessibility;
        const DictationAudioLifecycle& lifecycle;
        DictationHistoryRecording& history;
        BackgroundWorkers& workers;
        // Seconds since the epoch; unset: the system clock.
        std::function<double()> clock = {};
    };

    explicit DictationController(Dependencies dependencies, QObject* parent = nullptr);

    DictationState state() const { return m_state; }
    const std::optional<QString>& lastError() const { return m_lastError; }
    std::optional<double> triggerDownAt() const { return m_triggerDownAt; }

    // Called with the message after lastError was set.
    std::function<void(const QString&)> onError;
    // Called when a recording started.
    std::function<void()> onReset;

    // A trigger key went down (after the environment's gates allowed it).
    void handleTriggerDown();
    // The shortcut went up: finishes after a hold, keeps listening after a tap.
    void handleTriggerUp();
    // The Fn key went up: Fn is hold-only, so a release while listening finishes.
    void handleHoldTriggerUp();
    // Stops a recording in progress and throws its audio away; only acts while listening.
    void cancelAndDiscard();
    // Starts finishing the current take (state transcribing).
    void beginFinishing();

    // End when the most recent finish (or cancel) task has ended; at once when there is none.
    QCoro::Task<> waitForInFlightFinish() const;
    QCoro::Task<> waitForInFlightCancel() const;

    static TriggerOutcome triggerDecision(TriggerEvent event, DictationState currentState,
                                          bool heldPastThreshold);
    static std::optional<QString> noticeText(const InsertionPlan& plan,
                                             const DictationHistoryRecordResult& recordResult);
    // Pasted only when a paste keystroke was posted; the text is on the clipboard otherwise.
    static DictationOutcome historyOutcome(const InsertionPlan& plan, bool posted);
    static bool shouldScheduleRestore(const InsertionPlan& plan,
                                      const DictationHistoryRecordResult& recordResult);
    static QString micStartErrorMessage(const std::exception_ptr& error);
    static QString transcriptionErrorMessage(const std::exception_ptr& error);

    // Shown when the paste keystroke could not be posted (no X11 or no XTEST).
    static constexpr const char* pasteFailedNotice =
        "Couldn't paste \u2014 your text is on the clipboard.";

signals:
    void stateChanged(sorvel::DictationState state);
    void lastErrorChanged();

private:
    void setState(DictationState state);
    void setLastError(std::optional<QString> message);
    void fail(const QString& message);
    void beginListening();
    QCoro::Task<> finishAndInsert();
    QCoro::Task<> stopAndDiscard();
    // The recorder's stop runs on a worker: it joins the capture thread.
    QCoro::Task<std::optional<std::filesystem::path>> stopRecorderOnWorker();
    void deliver(const QString& text);

    Dependencies m_dependencies;
    DictationState m_state = DictationState::idle;
    std::optional<QString> m_lastError;
    std::optional<double> m_triggerDownAt;
    std::optional<Completion<>> m_inFlightFinish;
    std::optional<Completion<>> m_inFlightCancel;
    // The session can never paste and the user was told so once.
    bool m_toldPasteUnavailable = false;
};

} // namespace sorvel
