#pragma once

#include "SorvelCore/VaultWriter/SummaryContent.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace sorvel {

// Puts notes into the vault folder under two rules: a new note is created whole or not at all
// and never replaces an existing file, whoever made it; an existing note is changed only in its
// summary region and two front-matter lines, through a temporary file swapped in whole.
//
// Holds no mutable state and takes no locks: every operation may run on any thread and blocks
// on the file system. Concurrent writes of different notes never collide (each temporary file
// carries a fresh UUID); concurrent writes of one name are decided by the non-replacing move;
// concurrent updates of one note are not coordinated (the later one wins).
class VaultWriter {
public:
    // Writes the text (UTF-8) to the destination file or throws. Must be callable from any
    // thread. Atomicity comes from the temporary-file protocol around it.
    using WriteContents =
        std::function<void(const std::string& text, const std::filesystem::path& destination)>;
    // Hears the location of every note write() created, once it is there under its name. Called
    // on the writing thread; what it throws is ignored (the note is written all the same).
    using NoteCreated = std::function<void(const std::filesystem::path& note)>;

    // Hidden temporary files are ".sorvel-tmp-" + a random UUID in upper case: short whatever
    // the note's name, and recognisable by the cleanup of crash leftovers.
    static constexpr std::string_view temporaryFilePrefix = ".sorvel-tmp-";
    static bool isTemporaryFileName(std::string_view name);

    // The production operation: the text written to a new file and flushed to disk.
    VaultWriter();
    explicit VaultWriter(WriteContents writeContents, NoteCreated noteCreated = {});

    // Creates folder/filename with the text: the text goes to a hidden temporary file in the
    // same folder, which is then moved to the final name without ever replacing. Returns the
    // new note's location. Throws SorvelError::noteAlreadyExists when the name is taken (the
    // existing file is untouched) and SorvelError::vaultUnwritable for every other failure. The
    // temporary file is removed on every failure path.
    std::filesystem::path write(const std::string& text, const std::string& filename,
                                const std::filesystem::path& folder) const;

    // Renders the summary into the note's replaceable summary region (marker-wrapped, or an older
    // line-anchored pending region, which gains the markers), turns "status: raw" into
    // "status: processed" and sets the front matter's "updated: " line to updatedTimestamp, then
    // replaces the note whole. Everything else is carried over byte for byte. Does not validate
    // the note grammar (callers do). Returns the note's location; throws only
    // SorvelError::vaultUnwritable, leaving the note untouched.
    std::filesystem::path update(const std::filesystem::path& note, const SummaryContent& content,
                                 const std::string& updatedTimestamp) const;

    // Puts the note `replacement` in the place of the note `replaced`, in one exchange of the two
    // names, and keeps it there only when what it displaced passes `unchanged` (read at the
    // replacement's former name); that one is then deleted. Otherwise the exchange is undone and
    // both stay as they were. False when nothing was replaced (also when either is missing).
    // Never throws; a crash in between leaves both notes, never neither.
    bool
    replaceIfUnchanged(const std::filesystem::path& replaced,
                       const std::filesystem::path& replacement,
                       const std::function<bool(const std::filesystem::path&)>& unchanged) const;

    const WriteContents& writeContents() const { return writeContents_; }

private:
    WriteContents writeContents_;
    NoteCreated noteCreated_;
};

} // namespace sorvel
