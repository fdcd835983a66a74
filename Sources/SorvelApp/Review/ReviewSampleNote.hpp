#pragma once

#include "SorvelCore/Pipeline/PipelineRunResult.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// The note a finished sample recording files instead of a transcript and summary: a heading
// with the meeting title, the typed notes and a line saying nothing real was used.
class ReviewSampleNote {
public:
    static constexpr const char* defaultTitle = "Sample meeting";
    static constexpr const char* footer = "Synthetic UI demonstration. No audio or API was used.";

    // "# " + title (or the default) + "\n\n" + notes + "\n\n" + footer + "\n".
    static std::string compose(const std::optional<std::string>& title, const std::string& notes);

    // Reads the session's notes.md (empty when it cannot be read), writes the note atomically to
    // `vault`/synthetic-<session folder name>.md, replacing one of that name, and reports it
    // with no stranded audio, nothing queued and no summarizer. Blocking; any thread. Throws the
    // write's error.
    static PipelineRunResult write(const std::filesystem::path& sessionDir,
                                   const std::filesystem::path& vault,
                                   const std::optional<std::string>& title);
};

} // namespace sorvel
