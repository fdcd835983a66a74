/*
 * Puts the whole note where the earlier one lies, working out from the disk and the note index how
 * far a previous run got. A call first looks for the whole note already in place, then finds the
 * earlier note, and only then hands both paths to NoteReplacement. Nothing is remembered between
 * calls except the rename function, so a repeated call goes through the same checks again. Places
 * are compared as paths relative to a root, by their text alone.
 */
#include "SorvelCore/WatchFolder/NoteSwap.hpp"

#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/VaultWriter/NoteIdentity.hpp"
#include "SorvelCore/WatchFolder/WatchFileDigest.hpp"

#include <unistd.h>
#include <utility>

namespace sorvel {

namespace {

// Hashes the file as it is now; when no digest can be made the answer is false, as for different
// bytes.
bool holds(const std::filesystem::path& note, const std::string& sha256) {
    const auto digest = WatchFileDigest::ofFile(note);
    return digest && digest->hexadecimal() == sha256;
}

// As written, or, where its identity is known, written into since.
bool holds(const std::filesystem::path& note, const std::string& sha256,
           const std::optional<std::string>& identity) {
    // The exact bytes settle it first; without an identity in the request, a note written into
    // since does not match.
    if (holds(note, sha256))
        return true;
    const auto found = identity ? NoteIdentity::ofFile(note) : std::nullopt;
    return found && NoteIdentity::answersFor(*found, *identity);
}

} // namespace

NoteSwap::NoteSwap(NoteReplacement::Rename rename) : rename_(std::move(rename)) {}

NoteSwap::Outcome NoteSwap::swap(const Request& request) const {
    try {
        using Where = NoteLocator::Where;
        const auto& whole = request.whole;
        // An unusable stored place gives no path and, further down, an empty name, so the earlier
        // note is then sought by digest and identity alone.
        const auto named = isStorablePlace(request.earlier)
                               ? std::optional(request.root / request.earlier)
                               : std::nullopt;
        const NoteLocator notes(
            {.notesFolder = request.root, .vault = request.root, .index = request.index});
        const auto wholeName = placeIn(request.root, whole);

        // A run stopped after the exchange: the whole note is in the place already, where it
        // was, or wherever its user took it since (and wrote into it, where its identity tells).
        std::optional<std::filesystem::path> wholeAt;
        if (named && holds(*named, request.wholeSha256, request.wholeIdentity)) {
            wholeAt = named;
        } else if (!holds(whole, request.wholeSha256, request.wholeIdentity)) {
            // Reached only when the whole note is neither in the earlier place nor under its own
            // name; while it still lies under its own name, this search is skipped.
            const auto found =
                notes.locate({.name = wholeName ? wholeName->generic_string() : std::string(),
                              .sha256 = request.wholeSha256,
                              .identity = request.wholeIdentity});
            if (found.where == Where::notKnownYet)
                return {.result = Result::notKnownYet};
            // What lies under the whole note's own name is never its place.
            if (found.path && *found.path != whole &&
                (found.where == Where::asWritten || found.where == Where::moved ||
                 holds(*found.path, request.wholeSha256, request.wholeIdentity)))
                wholeAt = found.path;
        }
        if (wholeAt) {
            // Under the whole note's own name lies what the exchange displaced, or a copy of
            // the whole note: either would be a second note of the memo.
            if (*wholeAt != whole &&
                (holds(whole, request.earlierSha256) || holds(whole, request.wholeSha256)))
                ::unlink(whole.c_str());
            return {.result = Result::alreadyThere, .place = wholeAt};
        }

        const auto earlier =
            notes.locate({.name = named ? request.earlier.generic_string() : std::string(),
                          .sha256 = request.earlierSha256,
                          .identity = request.earlierIdentity});
        std::optional<std::filesystem::path> place;
        // Only a note found with its exact bytes goes on to the replacement; one recognised by
        // identity or name alone is reported as edited and left as it is.
        switch (earlier.where) {
        case Where::asWritten:
        case Where::moved:
            place = earlier.path;
            break;
        case Where::edited:
            return {.result = Result::earlierEdited, .place = earlier.path};
        case Where::gone:
            return {.result = Result::earlierGone};
        case Where::notKnownYet:
            return {.result = Result::notKnownYet};
        case Where::unknown:
        case Where::queued:
            return {.result = Result::failed};
        }
        // An earlier note found under the whole note's own name leaves no second file to exchange
        // with.
        if (!place || *place == whole || !somethingAt(whole))
            return {.result = Result::failed};

        using Replaced = NoteReplacement::Result;
        switch (NoteReplacement(rename_).replace(*place, whole,
                                                 [&](const std::filesystem::path& earlier) {
                                                     // Compares the digest only, not the identity, so an
                                                     // earlier note edited after the search is not
                                                     // accepted.
                                                     return holds(earlier, request.earlierSha256);
                                                 })) {
        case Replaced::exchanged:
            return {.result = Result::swapped, .place = place};
        case Replaced::renamedOver:
            return {.result = Result::renamedOver, .place = place};
        case Replaced::earlierEdited:
            return {.result = Result::earlierEdited, .place = place};
        case Replaced::failed:
            break;
        }
    } catch (...) {
    }
    // Reached by a refused replacement and by any exception thrown above.
    return {.result = Result::failed};
}

std::filesystem::path NoteSwap::root(const std::filesystem::path& notesFolder,
                                     const std::optional<std::filesystem::path>& vault) {
    if (!vault)
        return notesFolder;
    // For vault /v, /v/Memos gives Memos and /v gives a dot, so both return /v; /n/Memos gives
    // ../n/Memos and stays its own root.
    const auto relative =
        notesFolder.lexically_normal().lexically_relative(vault->lexically_normal());
    if (relative == "." || isStorablePlace(relative))
        return *vault;
    return notesFolder;
}

std::optional<std::filesystem::path> NoteSwap::placeIn(const std::filesystem::path& root,
                                                       const std::filesystem::path& note) {
    // Links are not resolved: under root /v, /v/a/../b.md becomes b.md, while /n/b.md becomes
    // ../n/b.md and gives none.
    const auto relative = note.lexically_normal().lexically_relative(root.lexically_normal());
    if (!isStorablePlace(relative))
        return std::nullopt;
    return relative;
}

bool NoteSwap::isStorablePlace(const std::filesystem::path& place) {
    if (place.empty() || !place.is_relative())
        return false;
    // Every part is checked, so a/../b is refused although it stays inside; a trailing slash
    // yields an empty part and is refused too.
    for (const auto& part : place)
        if (part.empty() || part == ".." || part == ".")
            return false;
    return true;
}

} // namespace sorvel
