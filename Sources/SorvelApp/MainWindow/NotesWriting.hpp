#pragma once

#include "SorvelCore/Notes/NotesSaveState.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace sorvel {

// The per-session notes writer that the notes controller forwards edits to.
// edit() must return at once (GUI thread); finalFlush() blocks until the latest text is on disk
// or throws, and is called on a worker thread, never concurrently with another finalFlush().
class NotesWriting {
public:
    using StateCallback = std::function<void(const NotesSaveState&)>;
    // Makes the writer of one session folder; it reports its save states to `onState`, from any
    // thread.
    using Factory = std::function<std::shared_ptr<NotesWriting>(
        const std::filesystem::path& sessionDir, StateCallback onState)>;

    virtual ~NotesWriting() = default;
    virtual void edit(const std::string& text) = 0;
    virtual void finalFlush() = 0;
};

} // namespace sorvel
