// The typed meeting notes: the controller and the coordinator's notes seams it answers. A seam the
// caller filled (tests inject their own) is left as it is.
#include "SorvelApp/AppEnvironment.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"

namespace sorvel {

namespace {

// The title belongs to the notes' session: it is saved with them, through the coordinator while
// the environment lives (nothing to save without it).
QCoro::Task<> flushTitleThroughHolder(std::shared_ptr<EnvironmentHolder> holder,
                                      std::filesystem::path sessionDir) {
    AppEnvironment* environment = holder->environment();
    if (environment == nullptr)
        co_return;
    co_await environment->recordingCoordinator().flushTitle(std::move(sessionDir));
}

QCoro::Task<bool> finalizeWith(QPointer<PersonalNotesController> controller,
                               std::filesystem::path sessionDir) {
    if (!controller)
        co_return true;
    const bool saved = co_await controller->finalize(std::move(sessionDir));
    co_return saved;
}

} // namespace

void AppEnvironment::buildNotesController() {
    notesController_ = new PersonalNotesController(
        {
            .settings = settings_,
            .recordingState =
                [holder = holder_] {
                    return holder->ask(MeetingActivity::idle, [](AppEnvironment& environment) {
                        return meetingActivity(environment.recordingCoordinator().state());
                    });
                },
            .elapsedSeconds =
                [holder = holder_] {
                    return holder->ask(0LL, [](AppEnvironment& environment) {
                        return static_cast<long long>(
                            environment.recordingCoordinator().elapsedSeconds());
                    });
                },
            .makeWriter = {},
            .copyToPasteboard = {},
            .flushMetadata =
                [holder = holder_](std::filesystem::path sessionDir) {
                    return flushTitleThroughHolder(holder, std::move(sessionDir));
                },
            .discardUnsavedMetadata =
                [holder = holder_] {
                    holder->perform([](AppEnvironment& environment) {
                        environment.recordingCoordinator().discardUnsavedTitle();
                    });
                },
        },
        this);
    const QPointer<PersonalNotesController> controller(notesController_);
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
