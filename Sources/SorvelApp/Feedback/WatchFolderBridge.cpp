#include "SorvelApp/Feedback/WatchFolderBridge.hpp"

#include "SorvelApp/Support/QueuedCall.hpp"
#include "SorvelCore/Support/FileOperations.hpp"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

namespace {

// The scan loop's wait for the GUI side's preparation.
struct Preparation {
    std::mutex mutex;
    std::condition_variable_any finished;
    bool released = false;

    // Until released, or until `stop` asks: a preparation that the quit left suspended must not
    // hold the loop.
    void wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        finished.wait(lock, stop, [this] { return released; });
    }
};

// Opens the scan loop's wait when it is destroyed, whether or not the GUI side ran: a queued
// call dropped with its receiver still releases the worker.
class ReleaseOnDestruction {
public:
    explicit ReleaseOnDestruction(std::shared_ptr<Preparation> preparation)
        : preparation_(std::move(preparation)) {}
    ~ReleaseOnDestruction() {
        {
            std::lock_guard lock(preparation_->mutex);
            preparation_->released = true;
        }
        preparation_->finished.notify_all();
    }
    ReleaseOnDestruction(const ReleaseOnDestruction&) = delete;
    ReleaseOnDestruction& operator=(const ReleaseOnDestruction&) = delete;

private:
    std::shared_ptr<Preparation> preparation_;
};

// The message of an error's text form, `caseName("message")`, with the literal's escapes
// undone; none for anything else.
std::optional<std::string> messageOfTextForm(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && std::isalpha(static_cast<unsigned char>(text[at])) != 0)
        ++at;
    if (at == 0 || text.compare(at, 2, "(\"") != 0 || text.size() < at + 4 ||
        text.compare(text.size() - 2, 2, "\")") != 0)
        return std::nullopt;
    const std::string_view literal(text.data() + at + 2, text.size() - at - 4);
    std::string message;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '"')
            return std::nullopt; // an unescaped quote: the literal ended earlier
        if (c != '\\') {
            message += c;
            continue;
        }
        if (++i == literal.size())
            return std::nullopt;
        switch (literal[i]) {
        case 'n':
            message += '\n';
            break;
        case 'r':
            message += '\r';
            break;
        case 't':
            message += '\t';
            break;
        case 'u': {
            const std::size_t close = literal.find('}', i);
            if (i + 1 >= literal.size() || literal[i + 1] != '{' || close == std::string::npos)
                return std::nullopt;
            const std::string digits(literal.substr(i + 2, close - i - 2));
            if (digits.empty() || digits.size() > 2 ||
                digits.find_first_not_of("0123456789abcdef") != std::string::npos)
                return std::nullopt;
            message += static_cast<char>(std::stoi(digits, nullptr, 16));
            i = close;
            break;
        }
        default:
            message += literal[i]; // \" and \\ stand for themselves
        }
    }
    return message;
}

QCoro::Task<> runThenRelease(std::function<QCoro::Task<>()> work,
                             std::shared_ptr<ReleaseOnDestruction> release) {
    if (work)
        co_await work();
    release.reset();
}

} // namespace

WatchFolderBridge::WatchFolderBridge(WatchFolderCoordinator::Configuration configuration,
                                     Handlers handlers, std::shared_ptr<BackgroundWorkers> workers,
                                     QObject* parent)
    : QObject(parent), handlers_(std::move(handlers)), workers_(std::move(workers)) {
    configuration.isPaused = [paused = isPaused_] { return paused->load(); };
    coordinator_ = std::make_shared<WatchFolderCoordinator>(std::move(configuration));
    coordinator_->setOnProgressChange(queuedOn<const WatchFolderProgress&>(
        this, [this](const WatchFolderProgress& value) { receiveProgress(value); }));
    coordinator_->setOnFailure(
        [deliver =
             queuedOn<const WatchFolderFailure&>(this, [this](const WatchFolderFailure& failure) {
                 receiveFailure(failure);
             })](const WatchFolderFailure& failure) { deliver(withRecordedReason(failure)); });
    coordinator_->setOnNoteProcessed(
        queuedOn<const WatchFileOutcome&>(this, [this](const WatchFileOutcome& outcome) {
            if (handlers_.onNoteProcessed)
                handlers_.onNoteProcessed(outcome);
        }));
    coordinator_->setBeforeProcessing([self = QPointer<WatchFolderBridge>(this),
                                       work = handlers_.beforeProcessing,
                                       stop = stopped_.get_token()] {
        // Called on the scan loop's thread; `self` only names the GUI thread's receiver.
        auto preparation = std::make_shared<Preparation>();
        {
            auto release = std::make_shared<ReleaseOnDestruction>(preparation);
            QObject* target = self.data();
            if (target != nullptr) {
                QMetaObject::invokeMethod(
                    target, [work, release]() mutable { runThenRelease(work, std::move(release)); },
                    Qt::QueuedConnection);
            }
        }
        preparation->wait(stop);
    });
    // The coordinator first: a loop released from its wait must find it stopped.
    stopCoordinator_.emplace(workers_->stopToken(),
                             [coordinator = std::weak_ptr<WatchFolderCoordinator>(coordinator_),
                              stopped = stopped_]() mutable {
                                 if (const auto current = coordinator.lock())
                                     current->requestStop();
                                 stopped.request_stop();
                             });
}

WatchFolderBridge::~WatchFolderBridge() = default;

WatchFolderFailure WatchFolderBridge::withRecordedReason(WatchFolderFailure failure) {
    if (failure.file.parent_path().filename() != "failed")
        return failure;
    std::string text;
    try {
        text = readWholeFile(failure.file.string() + ".error.txt");
    } catch (...) {
        return failure;
    }
    // The error comes first; details and the original name follow after a blank line.
    text.erase(std::min(text.find("\n\n"), text.size()));
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
        text.pop_back();
    if (text.empty())
        return failure;
    if (const auto message = messageOfTextForm(text)) {
        if (!message->empty())
            failure.reason = *message;
    } else if (text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
               std::string::npos) {
        // Any other text but a bare case name, which says no more than the reason given.
        failure.reason = text;
    }
    return failure;
}

QCoro::Task<> WatchFolderBridge::scan() {
    // The task is built before the co_await: g++ 12 may destroy a temporary in a co_await
    // expression twice, which would drop the coordinator's reference count once too often.
    QCoro::Task<> running =
        workers_->run([coordinator = coordinator_](std::stop_token) { coordinator->scan(); });
    co_await std::move(running);
}

QCoro::Task<> WatchFolderBridge::resume() {
    QCoro::Task<> running =
        workers_->run([coordinator = coordinator_](std::stop_token) { coordinator->resume(); });
    co_await std::move(running);
}

void WatchFolderBridge::startMonitoring() {
    coordinator_->startMonitoring();
}

void WatchFolderBridge::stopMonitoring() {
    coordinator_->stopMonitoring();
}

void WatchFolderBridge::receiveProgress(const WatchFolderProgress& value) {
    if (progress_ == value)
        return;
    progress_ = value;
    Q_EMIT progressChanged();
}

void WatchFolderBridge::receiveFailure(const WatchFolderFailure& failure) {
    if (lastFailure_ != failure) {
        lastFailure_ = failure;
        Q_EMIT lastFailureChanged();
    }
    if (handlers_.onFailure)
        handlers_.onFailure(failure);
}

} // namespace sorvel
