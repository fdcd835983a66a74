/*
 * Creates recording session folders, keeps the manifest in each one current, and finds sessions
 * again by the state their manifest records. A new session passes through a fixed order: base
 * folder, uniquely named session folder, folder lock, first manifest; a failure after the session
 * folder was made removes that folder before the exception leaves. Later changes go through
 * mutateManifest, which loads, edits and rewrites the whole manifest as one job on a queue shared
 * by the process. Listings read manifests directly and keep the folders whose manifest meets a
 * condition. The manifest on disk is the only session state; a store value holds just the base
 * path.
 */
#include "SorvelCore/CaptureEngine/SessionStore.hpp"

#include "SorvelCore/CaptureEngine/CaptureStorageFailure.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/SerialExecutor.hpp"
#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/XDGPaths.hpp"

#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace sorvel {

namespace {

constexpr int maximumCreationAttempts = 8;
constexpr const char* manifestFileName = "manifest.json";

// Decides which exception a failed write becomes: CaptureStorageFailure for newSession, a plain
// captureFailed for change.
enum class WriteOf { newSession, change };

// The first manifest of a new session fails as a storage failure, naming the folder, so a start
// on a full disk is not taken for a device problem.
void writeManifest(const std::filesystem::path& sessionDirectory, const SessionManifest& manifest,
                   WriteOf what) {
    std::string bytes;
    try {
        // Encoding happens before the file is touched, so a manifest that cannot be encoded leaves
        // the disk as it was. It is reported as captureFailed even for a new session, because
        // storage is not at fault.
        bytes = manifest.encoded();
    } catch (const std::exception& error) {
        throw SorvelError::captureFailed("Could not encode manifest: " + errorTextForm(error));
    }
    const auto path = sessionDirectory / manifestFileName;
    try {
        atomicWriteFile(path, bytes);
    } catch (const std::exception& error) {
        std::string message =
            "Could not write manifest at " + path.string() + ": " + errorTextForm(error);
        // Named by the recordings folder: the new session folder is removed again.
        if (what == WriteOf::newSession)
            throw CaptureStorageFailure(std::move(message), sessionDirectory.parent_path(),
                                        CaptureStorageFailure::Step::writingFile,
                                        SorvelError::errorNumberOf(error));
        throw SorvelError::captureFailed(std::move(message), SorvelError::errorNumberOf(error));
    }
}

void createDirectories(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code form also reports success when the folder already exists, so repeated calls
    // are harmless. Failures leave this helper as std::system_error, and the caller adds the path
    // and the kind of failure.
    std::filesystem::create_directories(folder, error);
    if (error)
        throw std::system_error(error);
    // create_directories reports success when a file (not a folder) is already in the way.
    if (!std::filesystem::is_directory(folder, error))
        throwSystemError(ENOTDIR);
}

} // namespace

SessionStore::SessionStore(std::filesystem::path baseDirectory)
    : baseDirectory_(std::move(baseDirectory)) {}

std::filesystem::path SessionStore::defaultBaseDirectory() {
    // An empty path stands for "no data folder known" and is passed on without an error here;
    // createSession turns it into a message for the user.
    const auto data = XDGPaths::dataHome();
    if (!data)
        return {};
    return *data / "Sorvel" / "recordings";
}

SerialExecutor& SessionStore::manifestQueue() {
    // Built on first use and shared by all SessionStore values, so two stores opened on the same
    // folder still take turns.
    static SerialExecutor queue("com.sorvel.sessionstore.manifest");
    return queue;
}

SessionStore::CreatedSession SessionStore::createSession(const Clock& clock, const IDGenerator& ids,
                                                         double sampleRate,
                                                         long long channelCount) const {
    // Read once, before any retry, so the time in the folder name and the manifest's startedAt
    // come from the same instant however many attempts are needed.
    const double startedAt = clock.now();
    if (baseDirectory_.empty())
        throw SorvelError::captureFailed(
            "No folder for recordings: neither XDG_DATA_HOME nor HOME is set.");
    try {
        createDirectories(baseDirectory_);
    } catch (const std::exception& error) {
        throw CaptureStorageFailure("Could not create recordings directory at " +
                                        baseDirectory_.string() + ": " + errorTextForm(error),
                                    baseDirectory_, CaptureStorageFailure::Step::creatingFolder,
                                    SorvelError::errorNumberOf(error));
    }

    std::string identifier;
    for (int attempt = 0; attempt < maximumCreationAttempts; ++attempt) {
        // Within one call the stamp stays the same, so only the four characters from ids can tell
        // one attempt from the next.
        identifier = UTCTime::sessionStamp(startedAt) + "-" + ids.hex4();
        const auto directory = baseDirectory_ / identifier;
        // mkdir both tests for the name and claims it in one step: of two starts that pick the
        // same identifier, one gets the folder and the other gets EEXIST. A separate existence
        // check would leave a gap between the two.
        if (::mkdir(directory.c_str(), 0755) != 0) {
            // Saved at once, since building the message below makes calls that may overwrite
            // errno.
            const int error = errno;
            // Only a taken name is worth another try; a full disk or a missing permission would
            // fail the same way again.
            if (error == EEXIST)
                continue;
            throw CaptureStorageFailure(
                "Could not create session directory at " + directory.string() + ": " +
                    errorTextForm(std::system_error(error, std::generic_category())),
                directory, CaptureStorageFailure::Step::creatingFolder, error);
        }
        // A folder this call made is taken away again when the session cannot be set up in
        // it: a failed start must not leave an empty folder behind at every attempt. It holds
        // nothing yet (a failed manifest write removes its own temporary file), so only an
        // empty folder is removed.
        const auto removeNewFolder = [&directory] {
            std::error_code ignored;
            // The error is dropped so that the failure that led here is the one reported. remove,
            // unlike remove_all, refuses a folder with something in it.
            std::filesystem::remove(directory, ignored);
        };
        // Locked before the manifest exists, so recovery elsewhere, which reads the manifest
        // first, always finds a live session locked.
        std::optional<FolderLock> lock;
        try {
            // Held in an optional so the lock can be taken inside the try block and still live on
            // until it is moved into the result.
            lock.emplace(FolderLock::lockWhenFree(directory));
        } catch (const std::exception& failure) {
            removeNewFolder();
            throw SorvelError::captureFailed("Could not lock session directory at " +
                                             directory.string() + ": " + errorTextForm(failure));
        }
        SessionManifest manifest;
        manifest.sessionID = identifier;
        manifest.startedAt = startedAt;
        manifest.status = SessionStatus::recording;
        manifest.micTrackPath = "mic.caf";
        manifest.systemTrackPath = "system.caf";
        manifest.sampleRate = sampleRate;
        manifest.channelCount = channelCount;
        try {
            writeManifest(directory, manifest, WriteOf::newSession);
        } catch (...) {
            // The lock is still held here and is released only as the exception leaves this scope,
            // after the folder was removed.
            removeNewFolder();
            throw;
        }
        // Ownership of the lock passes to the caller, who must keep it for as long as the session
        // is live.
        return {directory, manifest, std::move(*lock)};
    }
    // Reached only when all 8 attempts met EEXIST; identifier then still holds the last name
    // tried.
    throw SorvelError::captureFailed(
        "Could not create a unique session directory in " + baseDirectory_.string() + " after " +
        std::to_string(maximumCreationAttempts) + " attempts (last collision: " + identifier +
        "). Existing sessions were left untouched.");
}

SessionManifest SessionStore::loadManifest(const std::filesystem::path& sessionDirectory) const {
    const auto path = sessionDirectory / manifestFileName;
    std::string bytes;
    try {
        // Reading and decoding fail with separate messages but both as recoveryFailed, so an
        // update that cannot load the manifest reports that kind too.
        bytes = readWholeFile(path);
    } catch (const std::exception& error) {
        throw SorvelError::recoveryFailed("Could not read manifest at " + path.string() + ": " +
                                          errorTextForm(error));
    }
    try {
        return SessionManifest::decode(bytes);
    } catch (const std::exception& error) {
        throw SorvelError::recoveryFailed("Could not decode manifest at " + path.string() + ": " +
                                          errorTextForm(error));
    }
}

void SessionStore::mutateManifest(const std::filesystem::path& sessionDirectory,
                                  const std::function<void(SessionManifest&)>& change) const {
    // Load, change and write form one job. If only the write were queued, a title update and a
    // status update could both load the same old manifest, and the later write would undo the
    // earlier one. An exception from change skips the write.
    manifestQueue().sync([&] {
        auto manifest = loadManifest(sessionDirectory);
        change(manifest);
        writeManifest(sessionDirectory, manifest, WriteOf::change);
    });
}

void SessionStore::updateStatus(const std::filesystem::path& sessionDirectory,
                                SessionStatus status) const {
    mutateManifest(sessionDirectory, [status](SessionManifest& m) { m.status = status; });
}

void SessionStore::updateMeetingTitle(const std::filesystem::path& sessionDirectory,
                                      const std::optional<std::string>& title) const {
    // Capturing title by reference is fine because mutateManifest returns only after the change
    // has run.
    mutateManifest(sessionDirectory, [&title](SessionManifest& m) { m.meetingTitle = title; });
}

void SessionStore::updatePlannedNoteFilename(const std::filesystem::path& sessionDirectory,
                                             const std::string& filename) const {
    mutateManifest(sessionDirectory,
                   [&filename](SessionManifest& m) { m.plannedNoteFilename = filename; });
}

void SessionStore::updateWrittenNote(const std::filesystem::path& sessionDirectory,
                                     const std::optional<std::string>& sha256,
                                     const std::optional<std::string>& identity) const {
    // Both values go into one write, so no reader sees a new hash beside an old identity.
    mutateManifest(sessionDirectory, [&sha256, &identity](SessionManifest& m) {
        m.noteSha256 = sha256;
        m.noteIdentity = identity;
    });
}

void SessionStore::updateFirstBufferTimes(const std::filesystem::path& sessionDirectory,
                                          std::optional<double> mic,
                                          std::optional<double> system) const {
    // Both times are replaced together: passing only mic clears a system time stored earlier, so
    // callers must pass every value they want kept.
    mutateManifest(sessionDirectory, [mic, system](SessionManifest& m) {
        m.micFirstBufferTime = mic;
        m.systemFirstBufferTime = system;
    });
}

std::vector<std::filesystem::path>
SessionStore::findSessions(const std::function<bool(const SessionManifest&)>& condition) const {
    std::error_code error;
    // Before the first recording there is no base folder, which counts as no sessions and not as a
    // failure.
    if (!std::filesystem::exists(baseDirectory_, error))
        return {};
    std::vector<std::filesystem::path> entries;
    try {
        // Paths are collected first, so the directory is no longer open for iteration while
        // manifests are read and condition runs.
        for (const auto& entry : std::filesystem::directory_iterator(baseDirectory_))
            entries.push_back(entry.path());
    } catch (const std::filesystem::filesystem_error& failure) {
        throw SorvelError::recoveryFailed("Could not scan recordings directory at " +
                                          baseDirectory_.string() + ": " +
                                          errorTextForm(std::system_error(failure.code())));
    }
    std::vector<std::filesystem::path> kept;
    for (const auto& path : entries) {
        // Stray files beside the session folders are passed over before any manifest is looked
        // for.
        if (!std::filesystem::is_directory(path, error))
            continue;
        try {
            // One damaged session must not hide the others, so its SorvelError is swallowed below.
            // Other exception types thrown by condition end the search.
            if (condition(loadManifest(path)))
                kept.push_back(path);
        } catch (const SorvelError&) {
            // A folder without a readable manifest is not a session we can do anything with.
        }
    }
    return kept;
}

std::vector<std::filesystem::path> SessionStore::findUnfinishedSessions() const {
    return findSessions([](const SessionManifest& m) { return isUnfinished(m.status); });
}

std::vector<std::filesystem::path> SessionStore::findFailedSessions() const {
    // Failed sessions are asked for separately, through the same scan, so the two lists can be
    // handled differently.
    return findSessions([](const SessionManifest& m) { return m.status == SessionStatus::failed; });
}

} // namespace sorvel
