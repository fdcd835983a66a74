/*
 * Publishes notes by building the full text first, writing it to a temporary file beside the
 * target and renaming that file into place, so readers see a note whole or not at all. write() and
 * update() share the helpers that name the temporary file, draw its UUID and turn failures into
 * vaultUnwritable. They differ in the last step: write() moves without replacing, update() renames
 * over the old note. replaceIfUnchanged() instead swaps two existing notes and swaps them back if
 * its check fails.
 */
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include "SorvelCore/Contracts/SorvelError.hpp"
#include "SorvelCore/Support/FileOperations.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"
#include "SorvelCore/VaultWriter/NoteDocument.hpp"
#include "SorvelCore/VaultWriter/NoteRenderer.hpp"
#include "SorvelCore/VaultWriter/RandomUUID.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace sorvel {

namespace {

// Call it only inside a catch block: elsewhere std::current_exception() is null and there is no
// error to describe.
std::string currentErrorText() {
    return errorTextForm(std::current_exception());
}

// The result of unlink is dropped so that a failed cleanup can't hide the error being reported.
// The call may still overwrite errno, so read errno before it.
void removeIgnoringErrors(const std::filesystem::path& file) {
    ::unlink(file.c_str());
}

// Staying in the target's own folder keeps the later rename within one file system. An empty uuid
// gives the bare prefix, used in messages before a UUID exists.
std::filesystem::path temporaryFileFor(const std::filesystem::path& folder,
                                       const std::string& uuid) {
    return folder / (std::string(VaultWriter::temporaryFilePrefix) + uuid);
}

// A fresh UUID; the random source failing is reported as the step it prevents.
std::string uuidFor(const std::string& failurePrefix) {
    try {
        return randomUUIDString();
    } catch (...) {
        throw SorvelError::vaultUnwritable(failurePrefix + currentErrorText());
    }
}

std::string readNoteForUpdate(const std::filesystem::path& note) {
    const std::string prefix = "Could not read note at " + note.string() + " for update: ";
    std::string text;
    try {
        text = readWholeFile(note);
    } catch (...) {
        throw SorvelError::vaultUnwritable(prefix + currentErrorText());
    }
    // Notes are UTF-8 text; anything else is not a note this system may rewrite.
    if (UnicodeText::repaired(text) != text)
        throw SorvelError::vaultUnwritable(prefix + std::generic_category().message(EILSEQ));
    return text;
}

// The locator decides which kind of region the note has, and the matching splice then finds the
// region again by itself. Both results are optional, so each is checked before use and no text is
// returned on a mismatch.
std::string withSummary(const std::string& text, const std::filesystem::path& note,
                        const SummaryContent& content) {
    const auto region = NoteDocument::replaceableSummaryRange(text);
    const std::string prefix = "Note at " + note.string() + " has no replaceable summary region (";
    if (!region)
        throw SorvelError::vaultUnwritable(
            prefix + "no in-order markers and no line-anchored pending marker with a transcript "
                     "lead-in); refusing to guess.");
    const std::string section = NoteRenderer::renderSummarySection(content);
    if (region->kind == ReplaceableSummaryRegion::Kind::markerWrapped) {
        auto replaced = NoteDocument::replaceSummarySection(text, section);
        if (!replaced)
            throw SorvelError::vaultUnwritable(
                prefix + "in-order markers disappeared between the locator check and the "
                         "splice); refusing to guess.");
        // The string lives inside the optional, so a plain return would copy the whole note.
        return std::move(*replaced);
    }
    auto upgraded = NoteDocument::upgradeLegacyPendingSummaryRegion(text, section);
    if (!upgraded)
        throw SorvelError::vaultUnwritable(
            prefix + "legacy pending anchor disappeared between the locator check and the "
                     "splice); refusing to guess.");
    return std::move(*upgraded);
}

} // namespace

// Accepts exactly 48 characters: the 12 of the prefix and a 36-character UUID with dashes at 8,
// 13, 18 and 23. Lower-case hex digits are refused, so a similar name of another origin is not
// taken for a leftover.
bool VaultWriter::isTemporaryFileName(std::string_view name) {
    if (!name.starts_with(temporaryFilePrefix))
        return false;
    const auto uuid = name.substr(temporaryFilePrefix.size());
    if (uuid.size() != 36)
        return false;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        const char c = uuid[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

VaultWriter::VaultWriter()
    : writeContents_([](const std::string& text, const std::filesystem::path& destination) {
          writeNewFile(destination, text);
      }) {}

VaultWriter::VaultWriter(WriteContents writeContents, NoteCreated noteCreated)
    : writeContents_(std::move(writeContents)), noteCreated_(std::move(noteCreated)) {}

std::filesystem::path VaultWriter::write(const std::string& text, const std::string& filename,
                                         const std::filesystem::path& folder) const {
    const auto destination = folder / filename;
    // Drawn before any file exists, so a failure here leaves nothing to remove.
    const auto uuid =
        uuidFor("Could not write temp note at " + temporaryFileFor(folder, "").string() + ": ");
    const auto temporary = temporaryFileFor(folder, uuid);
    try {
        writeContents_(text, temporary);
    } catch (...) {
        const auto error = currentErrorText();
        // The writer may have failed halfway and left a partial file under this name.
        removeIgnoringErrors(temporary);
        throw SorvelError::vaultUnwritable("Could not write temp note at " + temporary.string() +
                                           ": " + error);
    }
    try {
        moveWithoutReplacing(temporary, destination);
    } catch (const std::system_error& failure) {
        removeIgnoringErrors(temporary);
        // A taken name is told apart from other move failures so that callers can choose another
        // name.
        if (failure.code() == std::errc::file_exists)
            throw SorvelError::noteAlreadyExists(
                "A note already exists at " + destination.string() +
                "; VaultWriter.write is create-only and never overwrites.");
        throw SorvelError::vaultUnwritable("Could not write note at " + destination.string() +
                                           ": " + failure.what());
    }
    // Follows the move because that is the step that changes the folder's entries.
    syncFolderBestEffort(folder);
    if (noteCreated_) {
        try {
            noteCreated_(destination);
        } catch (...) {
            // Only the listener missed it: the note is there.
        }
    }
    return destination;
}

std::filesystem::path VaultWriter::update(const std::filesystem::path& note,
                                          const SummaryContent& content,
                                          const std::string& updatedTimestamp) const {
    const std::string original = readNoteForUpdate(note);
    // The summary is spliced first and the front matter patched in the result. All of this happens
    // in memory, so a note without a usable region is refused before a temporary file is made.
    const std::string updated = NoteDocument::patchProcessedFrontmatter(
        withSummary(original, note, content), updatedTimestamp);

    const auto folder = note.parent_path();
    const auto uuid = uuidFor("Could not write temp note at " +
                              temporaryFileFor(folder, "").string() + " for update: ");
    const auto temporary = temporaryFileFor(folder, uuid);
    try {
        writeContents_(updated, temporary);
    } catch (...) {
        const auto error = currentErrorText();
        removeIgnoringErrors(temporary);
        throw SorvelError::vaultUnwritable("Could not write temp note at " + temporary.string() +
                                           " for update: " + error);
    }
    // Replacing keeps the note's permissions, as a replace-in-place would.
    struct stat info {};
    // The mask keeps the permission bits and drops the file type: 0100640 becomes 0640. It is
    // applied before the rename, so the note doesn't appear under its name with the temporary
    // file's mode. If stat or chmod fails, the update still goes ahead.
    if (::stat(note.c_str(), &info) == 0)
        (void)::chmod(temporary.c_str(), info.st_mode & 07777);
    if (::rename(temporary.c_str(), note.c_str()) != 0) {
        // Taken before the cleanup, whose unlink could change errno.
        const std::string error = std::generic_category().message(errno);
        removeIgnoringErrors(temporary);
        throw SorvelError::vaultUnwritable("Could not update note at " + note.string() + ": " +
                                           error);
    }
    syncFolderBestEffort(folder);
    return note;
}

bool VaultWriter::replaceIfUnchanged(
    const std::filesystem::path& replaced, const std::filesystem::path& replacement,
    const std::function<bool(const std::filesystem::path&)>& unchanged) const {
    // The exchange needs both names to exist and fails without changing either otherwise. After
    // it, `replaced` names the new note and `replacement` the displaced one, so the check below
    // reads the note exactly as it was at the moment of the swap.
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, replaced.c_str(), RENAME_EXCHANGE) !=
        0)
        return false;
    // Starts as false so that an empty or throwing `unchanged` counts as a refusal and leads to
    // the undo.
    bool keep = false;
    try {
        keep = unchanged && unchanged(replacement);
    } catch (...) {
    }
    if (!keep) {
        // Edited in the meantime: both go back to their own names.
        ::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, replaced.c_str(), RENAME_EXCHANGE);
        return false;
    }
    // Deletes the old note, not the new one, because the names were exchanged. Moving this before
    // the check would leave nothing to swap back.
    removeIgnoringErrors(replacement);
    syncFolderBestEffort(replaced.parent_path());
    return true;
}

} // namespace sorvel
