/*
 * Turns timer ticks, file-system notices and Sorvel's own writes into refreshes of one shared
 * index, one at a time. run starts look, which has the reading done on a worker; finished then
 * renews the watched folders, emits changed if the index moved and starts whatever was asked for
 * meanwhile.
 */
#include "SorvelApp/Support/NoteIndexService.hpp"

#include "SorvelApp/Support/BackgroundWorkers.hpp"
#include "SorvelCore/WatchFolder/VaultChangeWatch.hpp"
#include "SorvelCore/WatchFolder/VaultNoteIndex.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace sorvel {

NoteIndexService::NoteIndexService(Request request, QObject* parent)
    : QObject(parent), request_(std::move(request)),
      workers_(std::make_shared<BackgroundWorkers>()) {
    timer_.setInterval(static_cast<int>(request_.checkInterval.count()));
    connect(&timer_, &QTimer::timeout, this, &NoteIndexService::check);
    changes_ = std::make_unique<VaultChangeWatch>();
    if (changes_->descriptor() >= 0) {
        // The member is declared after changes_, so the notifier is destroyed before the
        // descriptor it listens on.
        changesReadable_ =
            std::make_unique<QSocketNotifier>(changes_->descriptor(), QSocketNotifier::Read);
        connect(changesReadable_.get(), &QSocketNotifier::activated, this,
                &NoteIndexService::heard);
    }
}

void NoteIndexService::heard() {
    const auto places = changes_->changes();
    for (const auto& place : places)
        request_.index->hint(place);
    if (!places.empty())
        run(Pass::hinted);
}

NoteIndexService::~NoteIndexService() {
    // A refresh under way is not waited for; the index it works on is shared.
    workers_->requestStop();
}

void NoteIndexService::start() {
    // A timer with a zero interval would fire on every turn of the event loop.
    if (request_.checkInterval.count() > 0)
        timer_.start();
    check();
}

void NoteIndexService::check() {
    run(Pass::whole);
}

void NoteIndexService::noteWritten(const std::filesystem::path& path) {
    request_.index->hint(path);
    run(Pass::hinted);
}

void NoteIndexService::run(Pass pass) {
    if (running_) {
        // Requests merge into the widest one: hinted, whole and hinted again during one look leave
        // a single whole pass to follow.
        pending_ = std::max(pending_, pass);
        return;
    }
    if (request_.vaultThere && !request_.vaultThere())
        return;
    auto folders = pass == Pass::whole && request_.folders ? request_.folders()
                                                           : std::vector<std::filesystem::path>{};
    running_ = true;
    look(QPointer<NoteIndexService>(this), workers_, request_.index, pass, std::move(folders));
}

// Static and given its own shares of what it uses, so a look can end after the service is
// destroyed; self is then null and finished is skipped.
QCoro::Task<void> NoteIndexService::look(QPointer<NoteIndexService> self,
                                         std::shared_ptr<BackgroundWorkers> workers,
                                         std::shared_ptr<VaultNoteIndex> index, Pass pass,
                                         std::vector<std::filesystem::path> folders) {
    // On the worker: covering waits for a refresh the watch folder may have under way.
    QCoro::Task<bool> looking = workers->run([index, pass, folders](std::stop_token stop) {
        if (pass == Pass::hinted)
            return index->refreshHinted(stop);
        index->cover(folders);
        return index->refresh(stop);
    });
    // Stays false on an exception, yet finished still runs; otherwise running_ would stay set and
    // hold back each later pass.
    bool changed = false;
    try {
        changed = co_await std::move(looking);
    } catch (const std::exception&) {
        // Looked at again at the next check.
    }
    if (NoteIndexService* service = self.data())
        service->finished(changed);
}

void NoteIndexService::finished(bool changed) {
    running_ = false;
    // The folders the index now knows are the ones listened to.
    changes_->watch(request_.index->knownFolders());
    // The parameter hides the signal of the same name, hence this->.
    if (changed)
        Q_EMIT this->changed();
    // Cleared before run is called; left set, the same pass would start again after each look.
    const Pass next = std::exchange(pending_, Pass::none);
    if (next != Pass::none)
        run(next);
}

} // namespace sorvel
