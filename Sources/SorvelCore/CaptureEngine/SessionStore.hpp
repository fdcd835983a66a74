#pragma once

#include "SorvelCore/Contracts/Clock.hpp"
#include "SorvelCore/Contracts/IDGenerator.hpp"
#include "SorvelCore/Contracts/SessionManifest.hpp"
#include "SorvelCore/Support/FolderLock.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

class SerialExecutor;

// Owns the recordings folder: one folder per session, named by the session identifier
// (UTC "yyyy-MM-dd-HHmm" + "-" + four identifier characters), holding manifest.json, the track
// files, notes.md and failed/.
//
// Every operation is synchronous and throws SorvelError. Manifest changes from every store
// value in the process run one at a time on the process-wide queue
// "com.sorvel.sessionstore.manifest" and block the caller until written; a change must not
// call back into the store. Reads and listings do not wait for that queue: manifests are
// replaced atomically, so a reader always sees one whole version.
class SessionStore {
public:
    struct CreatedSession {
        std::filesystem::path directory;
        SessionManifest manifest;
        // The folder's lock, taken before the manifest was written: no other process ever
        // finds the new session unlocked. Dropping it lets others in.
        FolderLock lock;
    };

    explicit SessionStore(std::filesystem::path baseDirectory);

    const std::filesystem::path& baseDirectory() const { return baseDirectory_; }

    // $XDG_DATA_HOME/Sorvel/recordings, else ~/.local/share/Sorvel/recordings; empty when
    // neither variable is set (creating a session then fails). Nothing is created.
    static std::filesystem::path defaultBaseDirectory();

    // Creates the base folder if needed, then a new session folder (up to 8 identifiers are
    // tried when a folder of that name exists; existing folders are never touched) and its
    // first manifest with status recording and the track names mic.caf and system.caf. Waits
    // for the new folder's lock while a sweep of another process briefly holds it. A folder
    // that cannot be made, or a first manifest that cannot be written, throws
    // CaptureStorageFailure; a new folder whose session could not be set up is removed again.
    CreatedSession createSession(const Clock& clock, const IDGenerator& ids, double sampleRate,
                                 long long channelCount) const;

    SessionManifest loadManifest(const std::filesystem::path& sessionDirectory) const;

    void updateStatus(const std::filesystem::path& sessionDirectory, SessionStatus status) const;
    // No title removes the key.
    void updateMeetingTitle(const std::filesystem::path& sessionDirectory,
                            const std::optional<std::string>& title) const;
    void updatePlannedNoteFilename(const std::filesystem::path& sessionDirectory,
                                   const std::string& filename) const;
    // What finds the written note (its SHA-256 and identity); an absent value removes that key.
    void updateWrittenNote(const std::filesystem::path& sessionDirectory,
                           const std::optional<std::string>& sha256,
                           const std::optional<std::string>& identity) const;
    // Sets both anchors; an absent value removes that key.
    void updateFirstBufferTimes(const std::filesystem::path& sessionDirectory,
                                std::optional<double> mic, std::optional<double> system) const;

    // Session folders whose manifest says recording, interrupted or cleanupPending, in the
    // order the folder listing gave them; folders without a readable manifest are skipped.
    std::vector<std::filesystem::path> findUnfinishedSessions() const;
    // The same for status failed.
    std::vector<std::filesystem::path> findFailedSessions() const;

    // The queue every manifest change of the process runs on.
    static SerialExecutor& manifestQueue();

private:
    void mutateManifest(const std::filesystem::path& sessionDirectory,
                        const std::function<void(SessionManifest&)>& change) const;
    std::vector<std::filesystem::path>
    findSessions(const std::function<bool(const SessionManifest&)>& condition) const;

    std::filesystem::path baseDirectory_;
};

} // namespace sorvel
