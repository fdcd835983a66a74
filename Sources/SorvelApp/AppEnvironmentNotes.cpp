// The typed meeting notes: the controller and the coordinator's notes seams it answers. A seam the
// caller filled (tests inject their own) is left as it is.
#include "SorvelApp/AppEnvironmentServices.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"

namespace sorvel {

namespace {

// The title belongs to the notes' session: it is saved with them, through the coordinator while
// it lives (nothing to save without it).
QCoro::Task<> flushTitleWith(QPointer<RecordingCoordinator> coordinator,
                             std::filesystem::path sessionDir) {
    RecordingCoordinator* current = coordinator.data();
    if (current == nullptr)
        co_return;
    co_await current->flushTitle(std::move(sessionDir));
}

QCoro::Task<bool> finalizeWith(QPointer<PersonalNotesController> controller,
                               std::filesystem::path sessionDir) {
    if (!controller)
        co_return true;
    const bool saved = co_await controller->finalize(std::move(sessionDir));
    co_return saved;
}

} // namespace

void AppEnvironment::Services::buildNotesController() {
    // The recording's side joins in attachNotesToCoordinator, once the coordinator exists.
    notesController_ = std::make_unique<PersonalNotesController>(PersonalNotesController::Inputs{
        .settings = settings_,
        .recordingState = {},
        .elapsedSeconds = {},
        .makeWriter = {},
        .copyToPasteboard = {},
        .flushMetadata = {},
        .discardUnsavedMetadata = {},
    });
    const QPointer<PersonalNotesController> controller(notesController_.get());
    if (!meetingProcessing_->services().notesBlocked)
        meetingProcessing_->services().notesBlocked = [controller] {
            const PersonalNotesController* current = controller.data();
            return current != nullptr && current->blockedSessionDir() != std::nullopt;
        };
    if (!meetingProcessing_->services().beginNotesSession)
        meetingProcessing_->services().beginNotesSession =
            [controller](const std::filesystem::path& dir) {
                if (controller)
                    controller->beginSession(dir);
            };
    if (!meetingProcessing_->services().finalizeNotes)
        meetingProcessing_->services().finalizeNotes =
            [controller](std::filesystem::path sessionDir) {
                return finalizeWith(controller, std::move(sessionDir));
            };
}

} // namespace sorvel

namespace sorvel {

void AppEnvironment::Services::attachNotesToCoordinator() {
    const QPointer<RecordingCoordinator> coordinator(recordingCoordinator_.get());
    notesController_->attachRecording({
        .recordingState =
            [coordinator] {
                const RecordingCoordinator* current = coordinator.data();
                return current != nullptr ? meetingActivity(current->state())
                                          : MeetingActivity::idle;
            },
        .elapsedSeconds =
            [coordinator] {
                const RecordingCoordinator* current = coordinator.data();
                return current != nullptr ? static_cast<long long>(current->elapsedSeconds()) : 0LL;
            },
        .flushMetadata =
            [coordinator](std::filesystem::path sessionDir) {
                return flushTitleWith(coordinator, std::move(sessionDir));
            },
        .discardUnsavedMetadata =
            [coordinator] {
                if (RecordingCoordinator* current = coordinator.data())
                    current->discardUnsavedTitle();
            },
    });
}

} // namespace sorvel
