#pragma once

#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/SessionManifest.hpp"
#include "SorvelCore/Support/Log.hpp"

#include <filesystem>
#include <optional>
#include <vector>

namespace sorvel {

// Gives a session folder whose manifest.json is missing, empty or unreadable, while its track
// files are there, a manifest made from what is there, so recovery offers its audio like that
// of any unfinished recording instead of passing over it. Synchronous; no state.
namespace ManifestRebuild {

// The manifest for such a folder: the folder's name as the session identifier, the start time
// read from that name (else the earliest track's start, from its last change and its length),
// status interrupted, the track files mic.caf and system.caf that are present, and the sample
// rate and channel count of the first one that opens as audio. No first-buffer anchors: the
// tracks are then taken as starting together. None when neither track file is there.
std::optional<SessionManifest> fromTracks(const std::filesystem::path& sessionDir);

// Every folder of the store with track files and no readable manifest, each under its lock (a
// folder another process holds is left to it): a manifest that has bytes is first preserved
// under the folder's failed/ with a sidecar, then the made one is written. Each rebuild, and
// each folder whose audio is left without one, is logged with its path as
// "[ManifestRebuild] ...". Gives the folders that now have a manifest.
std::vector<std::filesystem::path> rebuildLost(const SessionStore& store,
                                               LogSink log = standardErrorLogSink());

} // namespace ManifestRebuild
} // namespace sorvel
