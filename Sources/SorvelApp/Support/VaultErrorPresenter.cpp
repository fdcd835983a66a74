#include "SorvelApp/Support/VaultErrorPresenter.hpp"

#include "SorvelApp/Support/NotesDestination.hpp"

#include <QCoro/QCoroSignal>
#include <QPointer>

namespace sorvel {
namespace {

std::string counted(int count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

} // namespace

VaultErrorPresenter::VaultErrorPresenter(Dependencies dependencies, QObject* parent)
    : QObject(parent), queue_(std::move(dependencies.queue)),
      vaultFolder_(std::move(dependencies.vaultFolder)),
      openVaultSettings_(std::move(dependencies.openVaultSettings)) {
    hiddenNotes_ = new HiddenNotesNotice(std::move(dependencies.hiddenNotes), this);
    reachability_ = new VaultReachability(
        std::move(dependencies.probe), [this] { requestFlush(); },
        std::move(dependencies.mountChanges), this);
    // The edge is flushed by onReachable; every other reachable probe still brings home notes
    // that are waiting (a vault that was never reported unreachable, say).
    connect(reachability_, &VaultReachability::probeApplied, this, [this](bool becameReachable) {
        // Told on their own, never beside a flush's confirmation of other notes.
        hiddenNotes_->show(reachability_->state().hiddenNotes,
                           reachability_->state().hiddenNotesCovered);
        if (!becameReachable && reachability_->state().isReachable())
            requestFlush();
    });
    // What an earlier flush saved is old news once the vault is lost again.
    connect(reachability_, &VaultReachability::stateChanged, this, [this] {
        if (!reachability_->state().isReachable())
            setLastFlushConfirmation(std::nullopt);
    });
    hiddenNotes_->show(reachability_->state().hiddenNotes,
                       reachability_->state().hiddenNotesCovered);
    if (reachability_->state().isReachable() && queue_->pendingCount() > 0)
        requestFlush();
}

bool VaultErrorPresenter::hasError() const {
    return !reachability_->state().isReachable() || queue_->pendingCount() > 0;
}

std::optional<std::string> VaultErrorPresenter::bannerText() const {
    const VaultReachabilityResult& state = reachability_->state();
    // The vault is there but its output folder is not usable: saying the vault is unreachable
    // would send the user after the wrong folder.
    if (state.kind == VaultReachabilityResult::Kind::outputFolderUnusable ||
        state.kind == VaultReachabilityResult::Kind::outputFolderAway)
        return state.reason + " " + counted(queue_->pendingCount(), "note") + " queued.";
    // Nothing is unreachable before a vault is chosen, nor when the path leads to another folder:
    // the notes wait for the user's choice, as Home says.
    if (!state.isReachable() && state.away == VaultReachabilityResult::Away::notChosen)
        return "No vault chosen - " + counted(queue_->pendingCount(), "note") + " queued";
    if (!state.isReachable() && state.away == VaultReachabilityResult::Away::changed)
        return "Vault folder changed - " + counted(queue_->pendingCount(), "note") + " queued";
    if (!state.isReachable() && state.away == VaultReachabilityResult::Away::otherDriveMounted)
        return std::string(NotesDestination::coveredVaultText) + " - " +
               counted(queue_->pendingCount(), "note") + " queued";
    if (!state.isReachable() && state.away == VaultReachabilityResult::Away::driveElsewhere)
        return std::string(NotesDestination::vaultElsewhereText) + " - " +
               counted(queue_->pendingCount(), "note") + " queued";
    if (!state.isReachable())
        return "Vault unreachable - " + counted(queue_->pendingCount(), "note") + " queued";
    if (blockedNotes_.empty())
        return std::nullopt;
    // The note stays queued: the other file may be the user's, so nothing is renamed or
    // replaced for them.
    const std::string first = "\"" + blockedNotes_.front() + "\"";
    if (blockedNotes_.size() == 1)
        return first + " can't be added to your vault: a different file with that name is already "
                       "there. Rename or move that file and Sorvel will add the note.";
    return first + " and " + counted(static_cast<int>(blockedNotes_.size()) - 1, "more note") +
           " can't be added to your vault: different files with those names are already "
           "there. Rename or move them and Sorvel will add the notes.";
}

std::optional<std::string> VaultErrorPresenter::bannerButtonText() const {
    switch (reachability_->state().kind) {
    case VaultReachabilityResult::Kind::unreachable:
        return "Choose vault…";
    case VaultReachabilityResult::Kind::outputFolderUnusable:
    case VaultReachabilityResult::Kind::outputFolderAway:
        return "Choose output folder…";
    case VaultReachabilityResult::Kind::reachable:
        break;
    }
    return std::nullopt;
}

void VaultErrorPresenter::chooseVault() {
    if (openVaultSettings_)
        openVaultSettings_();
}

void VaultErrorPresenter::requestFlush() {
    if (flushing_) {
        flushAgain_ = true;
        return;
    }
    flushing_ = true;
    runFlushes();
}

QCoro::Task<> VaultErrorPresenter::runFlushes() {
    QPointer<VaultErrorPresenter> self(this);
    do {
        flushAgain_ = false;
        const auto folder = vaultFolder_ ? vaultFolder_() : std::nullopt;
        if (!folder)
            continue;
        struct Outcome {
            NoteQueue::FlushResult flush;
            std::vector<std::string> blocked;
        };
        Outcome outcome;
        bool flushed = false;
        // The work and its task are named locals: GCC 12 mishandles temporaries that live
        // across a co_await.
        auto work = [queue = queue_, folder = *folder](std::stop_token) {
            Outcome result;
            result.flush = queue->flushNotes(folder);
            result.blocked = queue->blockedFilenames(folder);
            return result;
        };
        auto flushing = workers_.run(std::move(work));
        try {
            outcome = co_await flushing;
            flushed = true;
        } catch (const std::exception&) {
            // The notes stay queued and the next reachable probe tries again.
        }
        if (!self)
            co_return;
        if (flushed)
            blockedNotes_ = std::move(outcome.blocked);
        const int written = outcome.flush.written;
        // A flush that ends after the vault was lost again does not confirm beside the outage.
        if (written > 0 && reachability_->state().isReachable())
            setLastFlushConfirmation(counted(written, "note") + " saved");
        if (!outcome.flush.landed.empty()) {
            Q_EMIT notesLanded(*folder, outcome.flush.landed, outcome.flush.tookPlaces);
            if (!self)
                co_return;
        }
    } while (flushAgain_);
    flushing_ = false;
    Q_EMIT flushesFinished();
}

void VaultErrorPresenter::setLastFlushConfirmation(const std::optional<std::string>& confirmation) {
    if (lastFlushConfirmation_ == confirmation)
        return;
    lastFlushConfirmation_ = confirmation;
    Q_EMIT lastFlushConfirmationChanged();
}

QCoro::Task<> VaultErrorPresenter::noteWasQueued() {
    QPointer<VaultErrorPresenter> self(this);
    Q_EMIT queueChanged();
    if (!self)
        co_return;
    co_await reachability_->recheck();
    while (self && flushing_) {
        co_await qCoro(this, &VaultErrorPresenter::flushesFinished);
        if (!self)
            co_return;
    }
}

} // namespace sorvel
