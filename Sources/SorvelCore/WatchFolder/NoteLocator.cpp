#include "SorvelCore/WatchFolder/NoteLocator.hpp"

#include "SorvelCore/WatchFolder/NoteByDigest.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <utility>

namespace sorvel {

namespace {

bool isFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

bool isFolder(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    const auto relative = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    return !relative.empty() && *relative.begin() != "..";
}

} // namespace

NoteLocator::NoteLocator(Places places) : places_(std::move(places)) {}

NoteLocator::Found NoteLocator::locate(const std::string& name,
                                       const std::optional<std::string>& sha256,
                                       const std::optional<std::filesystem::path>& lastSeen) const {
    try {
        const bool inQueue = places_.inQueue && places_.inQueue(name);
        const bool there =
            places_.vaultThere && places_.notesFolder && isFolder(*places_.notesFolder);
        if (!there)
            return {.where = inQueue ? Where::queued : Where::unknown};
        const auto named = *places_.notesFolder / name;
        const bool atName = isFile(named);
        if (atName) {
            const auto written = WatchFileDigest::ofFile(named);
            if (sha256 && written && written->hexadecimal() == *sha256)
                return {.where = Where::asWritten, .path = named};
        } else if (inQueue) {
            return {.where = Where::queued};
        }
        if (sha256 && lastSeen && *lastSeen != named && isFile(*lastSeen)) {
            const auto there = WatchFileDigest::ofFile(*lastSeen);
            if (there && there->hexadecimal() == *sha256)
                return {.where = Where::moved, .path = lastSeen};
        }
        if (sha256)
            if (auto elsewhere = byDigest(*sha256))
                return {.where = Where::moved, .path = std::move(elsewhere)};
        if (atName)
            return {.where = Where::edited, .path = named};
        return {.where = Where::gone};
    } catch (...) {
        return {};
    }
}

std::optional<std::filesystem::path> NoteLocator::byDigest(const std::string& sha256) const {
    const auto& notes = *places_.notesFolder;
    const bool vault = places_.vault && isFolder(*places_.vault);
    if (vault)
        if (auto found = NoteByDigest::find(*places_.vault, sha256))
            return found;
    // An output folder outside the vault is searched on its own.
    if (!vault || !within(notes, *places_.vault))
        return NoteByDigest::find(notes, sha256);
    return std::nullopt;
}

} // namespace sorvel
