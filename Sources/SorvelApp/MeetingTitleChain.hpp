#pragma once

#include "SorvelApp/Support/Completion.hpp"
#include "SorvelCore/Notes/NotesSaveState.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sorvel {

// The serialized writes of one meeting's title into its session manifest, and the save state
// the views show. Each write waits for the one before it, so the manifest sees the titles in
// edit order; the save state follows the newest write only, and a write that ends after the
// next recording opened the chain (a new generation) changes nothing.
//
// GUI thread only. The persist function runs wherever it chooses and is awaited; its failure
// is caught and recorded, never thrown out of a write.
class MeetingTitleChain : public QObject {
    Q_OBJECT

public:
    // Writes a non-empty title into the session folder's manifest; throws on failure.
    using PersistFunction =
        std::function<QCoro::Task<void>(std::filesystem::path, std::optional<std::string>)>;

    static constexpr const char* saveFailurePrefix = "The meeting title couldn't be saved. ";

    explicit MeetingTitleChain(PersistFunction persist, QObject* parent = nullptr);

    const NotesSaveState& saveState() const { return saveState_; }
    // The last title confirmed written in the current generation.
    const std::optional<QString>& lastSavedTitle() const { return lastSavedTitle_; }
    // The folder the chain was last opened for; kept after the chain closes.
    const std::optional<std::filesystem::path>& sessionDir() const { return sessionDir_; }
    bool writesOpen() const { return writesOpen_; }
    // The failure of the newest write of the current generation, if it failed.
    std::exception_ptr writeError() const { return writeError_; }

    // A new recording: a new generation for this folder, writes open, no confirmed title and no
    // stored failure. The save state is kept until the first write.
    void open(const std::filesystem::path& sessionDir);
    // Stops writing edits; the folder stays named.
    void close();
    // Writes are closed, the stored failure is cleared and the save state becomes idle.
    void discard();

    // Queues one write of `value` (already resolved, never empty) for the folder; the save
    // state becomes saving. The returned completion ends after the write, never with an error.
    Completion<void> enqueue(const QString& value, const std::filesystem::path& sessionDir);

    // The user-facing text of a failed write.
    static std::string failureMessage(const std::exception_ptr& error);

Q_SIGNALS:
    void saveStateChanged();

private:
    struct Write {
        QString value;
        std::filesystem::path sessionDir;
        std::uint64_t generation = 0;
        std::uint64_t revision = 0;
    };

    static QCoro::Task<void> runWrite(QPointer<MeetingTitleChain> self,
                                      std::optional<Completion<void>> previous,
                                      PersistFunction persist, Write write);
    void finishWrite(const Write& write, const std::exception_ptr& error);
    void setSaveState(NotesSaveState state);

    const PersistFunction persist_;
    NotesSaveState saveState_ = NotesSaveState::idle();
    std::optional<QString> lastSavedTitle_;
    std::optional<std::filesystem::path> sessionDir_;
    bool writesOpen_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t revision_ = 0;
    std::optional<Completion<void>> tail_;
    std::exception_ptr writeError_;
};

} // namespace sorvel
