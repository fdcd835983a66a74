#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

namespace sorvel {

class BackgroundWorkers;
class VaultChangeWatch;
class VaultNoteIndex;

// Keeps the vault's note index (VaultNoteIndex) over the folders notes live in, for everyone who
// asks where a note is: Home, the panel, the watch folder and the launch recovery read the one
// index it holds, and none of them walks the vault. The index is brought up to date on a worker:
// at start(), at each check() (a change of vault or output folder, and every checkInterval), and
// for the places Sorvel itself wrote (noteWritten) or the file system says changed (inotify on
// the folders the index knows). Only what changed is read. Whenever what the
// index holds moves (its first cover of the vault included), `changed` is told on the GUI thread
// so that whoever shows a note's place asks again; until then an answer stands. GUI thread.
class NoteIndexService final : public QObject {
    Q_OBJECT

public:
    struct Request {
        // Required; shared with the watch folder and the launch recovery.
        std::shared_ptr<VaultNoteIndex> index;
        // The vault and the folder notes go to (which may lie outside it); none without a vault.
        // Read on the GUI thread at each check.
        std::function<std::vector<std::filesystem::path>()> folders;
        // Whether the vault is there to tell: a bare folder where its drive is not mounted must
        // not empty the index. Empty: it is.
        std::function<bool()> vaultThere = {};
        // How often what changed is looked for without a hint; zero: only when asked.
        std::chrono::milliseconds checkInterval = std::chrono::minutes(1);
    };

    explicit NoteIndexService(Request request, QObject* parent = nullptr);
    ~NoteIndexService() override;

    const std::shared_ptr<VaultNoteIndex>& index() const { return request_.index; }
    // Whether a look at the disk is under way or asked for.
    bool checking() const { return running_; }

    // The first check, once the services are built.
    void start();
    // Covers the folders as they are now and looks at what changed in them.
    void check();
    // Sorvel wrote, replaced or moved the note at `path`: that place is looked at now.
    void noteWritten(const std::filesystem::path& path);

Q_SIGNALS:
    void changed();

private:
    enum class Pass { none, hinted, whole };
    void run(Pass pass);
    static QCoro::Task<void> look(QPointer<NoteIndexService> self,
                                  std::shared_ptr<BackgroundWorkers> workers,
                                  std::shared_ptr<VaultNoteIndex> index, Pass pass,
                                  std::vector<std::filesystem::path> folders);
    void finished(bool changed);
    // What the file system says changed: hints for the index.
    void heard();

    Request request_;
    std::shared_ptr<BackgroundWorkers> workers_;
    QTimer timer_;
    std::unique_ptr<VaultChangeWatch> changes_;
    std::unique_ptr<QSocketNotifier> changesReadable_;
    bool running_ = false;
    Pass pending_ = Pass::none;
};

} // namespace sorvel
