/*
 * Gives session folders that hold audio but no loadable manifest a new one, derived from the track
 * files and the folder name. The scan first picks candidates without locking, then takes each
 * folder's lock and checks again before writing, since the previous holder may have repaired it.
 * An unreadable manifest is set aside before its place is taken. Each folder is handled on its
 * own, so an exception in one is logged and the scan goes on to the next.
 */
#include "SorvelCore/Pipeline/ManifestRebuild.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Pipeline/NoteNameIdentity.hpp"
#include "SorvelCore/Platform/AudioFileReader.hpp"
#include "SorvelCore/Platform/FailedAudioFolder.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/FolderLock.hpp"
#include "SorvelCore/Support/Logger.hpp"

#include <chrono>
#include <string>

namespace sorvel::ManifestRebuild {

namespace {

namespace fs = std::filesystem;

constexpr const char* manifestName = "manifest.json";
// The names the capture engine gives a session's tracks.
constexpr const char* micName = "mic.caf";
constexpr const char* systemName = "system.caf";

// A link, a folder, a missing file and a status error all give false.
bool isRegularFile(const fs::path& file) {
    std::error_code code;
    return fs::symlink_status(file, code).type() == fs::file_type::regular;
}

double secondsSinceEpoch(fs::file_time_type time) {
    // The file clock's epoch is not fixed by the standard, so the time is converted to the system
    // clock before seconds are counted.
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration<double>(system.time_since_epoch()).count();
}

// When the track began: its last change less its length.
std::optional<double> trackStart(const fs::path& track) {
    std::error_code code;
    const auto changed = fs::last_write_time(track, code);
    if (code)
        return std::nullopt;
    double length = 0;
    try {
        const AudioFileReader reader(track);
        // A track last changed at second 1,000,600 with 28,800,000 frames at 48,000 Hz lasted 600
        // s, so it began at 1,000,000. If the reader throws or the rate is zero, the length stays
        // 0 and the last change itself serves as the start.
        if (reader.sampleRateHz() > 0)
            length = static_cast<double>(reader.frameCount()) / reader.sampleRateHz();
    } catch (const std::exception&) {
    }
    return secondsSinceEpoch(changed) - length;
}

bool manifestReadable(const SessionStore& store, const fs::path& dir) {
    try {
        // The loaded manifest is discarded; only whether loading throws matters.
        store.loadManifest(dir);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// The caller must hold the folder's lock, because the check and the write have to act as one step
// towards other processes that take it.
void rebuildHeld(const SessionStore& store, const fs::path& dir, const Logger& log) {
    if (manifestReadable(store, dir))
        return; // written meanwhile by whoever held the folder
    // Looks at the tracks again under the lock; if they have gone meanwhile, nothing is written.
    const auto manifest = fromTracks(dir);
    if (!manifest)
        return;
    const auto path = dir / manifestName;
    std::string state = "missing";
    std::error_code code;
    if (fs::symlink_status(path, code).type() != fs::file_type::not_found) {
        const auto size = fs::file_size(path, code);
        // An empty file has no content to keep and is simply replaced. One whose size cannot be
        // read counts as unreadable.
        state = !code && size == 0 ? "empty" : "unreadable";
    }
    // Has to happen before the new manifest is written to the same path. If setting the old one
    // aside throws, the write below is not reached.
    if (state == "unreadable") {
        // What it held may still tell someone something; it is never thrown away.
        FailedAudioFolder::preserveFailed(
            path, dir,
            SorvelError::recoveryFailed(
                "The session's manifest could not be read; a new one was made from its track "
                "files."));
    }
    atomicWriteFile(path, manifest->encoded());
    log("Session folder " + dir.string() + " held audio but its manifest was " + state +
        "; made one from its track files, so it is offered for recovery.");
}

} // namespace

std::optional<SessionManifest> fromTracks(const fs::path& sessionDir) {
    const auto mic = sessionDir / micName;
    const auto system = sessionDir / systemName;
    const bool hasMic = isRegularFile(mic);
    const bool hasSystem = isRegularFile(system);
    if (!hasMic && !hasSystem)
        return std::nullopt;

    SessionManifest manifest;
    // The folder's own name serves as the session ID, and it is parsed further down for the start
    // date.
    manifest.sessionID = sessionDir.filename().string();
    manifest.status = SessionStatus::interrupted;
    if (hasMic)
        manifest.micTrackPath = micName;
    if (hasSystem)
        manifest.systemTrackPath = systemName;
    // The first track that opens supplies the rate and channel count, with the microphone tried
    // first. If neither opens, both fields keep the manifest's defaults and the manifest is still
    // returned.
    for (const auto& track : {mic, system}) {
        try {
            const AudioFileReader reader(track);
            manifest.sampleRate = reader.sampleRateHz();
            manifest.channelCount = reader.channelCount();
            break;
        } catch (const std::exception&) {
        }
    }
    // A date in the folder name is preferred, since file times shift when a track is changed
    // later.
    if (const auto identity = NoteNameIdentity::parse(manifest.sessionID)) {
        manifest.startedAt = identity->date;
    } else {
        std::optional<double> earliest;
        for (const auto& track : {mic, system})
            if (const auto start = isRegularFile(track) ? trackStart(track) : std::nullopt)
                earliest = earliest ? std::min(*earliest, *start) : *start;
        // With starts at 1000 and 1002 the session began at 1000. Zero is left only when no
        // track's modification time could be read.
        manifest.startedAt = earliest.value_or(0);
    }
    return manifest;
}

std::vector<fs::path> rebuildLost(const SessionStore& store, LogSink log) {
    const Logger logger("ManifestRebuild", std::move(log));
    std::vector<fs::path> rebuilt;
    std::error_code listing;
    for (fs::directory_iterator it(store.baseDirectory(), listing), end; !listing && it != end;
         it.increment(listing)) {
        const auto dir = it->path();
        // Separate from the listing's error code, so one entry with an unreadable status is
        // skipped without ending the whole scan.
        std::error_code type;
        if (it->symlink_status(type).type() != fs::file_type::directory)
            continue;
        if (!isRegularFile(dir / micName) && !isRegularFile(dir / systemName))
            continue;
        // Checked without the lock so that folders with a good manifest are never locked here.
        if (manifestReadable(store, dir))
            continue;
        try {
            // Held to the end of this try block, so it also covers the check that decides whether
            // the folder is reported.
            const auto lock = FolderLock::tryLock(dir);
            if (!lock) {
                logger("Session folder " + dir.string() +
                       " holds audio without a readable manifest and is held by another "
                       "process; it is left to that process.");
                continue;
            }
            rebuildHeld(store, dir, logger);
            // Only a folder whose manifest now loads is listed; this also includes one that
            // another process repaired before the lock was taken.
            if (manifestReadable(store, dir))
                rebuilt.push_back(dir);
        } catch (const std::exception& error) {
            logger("Session folder " + dir.string() +
                   " holds audio but no readable manifest, and none could be made: " +
                   errorTextForm(error) + ". Its audio stays in that folder.");
        }
    }
    return rebuilt;
}

} // namespace sorvel::ManifestRebuild
