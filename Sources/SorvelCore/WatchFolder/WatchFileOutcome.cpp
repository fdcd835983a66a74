/*
 * Builds each way an import can end and turns it into one line of text. Each factory sets the case
 * and the fields that belong to it, leaving the rest at their defaults, so that comparison by
 * fields works. The two additions a note may carry, joinedPart and replaced, are not set here but
 * by whoever knows of them, and description prints them after the case itself.
 */
#include "SorvelCore/WatchFolder/WatchFileOutcome.hpp"

namespace sorvel {

WatchFileOutcome WatchFileOutcome::processed(std::filesystem::path noteURL) {
    return {.kind = Kind::processed, .noteURL = std::move(noteURL)};
}

WatchFileOutcome WatchFileOutcome::queued(std::string noteFilename) {
    return {.kind = Kind::queued, .noteFilename = std::move(noteFilename)};
}

WatchFileOutcome
WatchFileOutcome::cleanupPending(std::filesystem::path noteURL,
                                 std::vector<std::filesystem::path> strandedAudio) {
    return {.kind = Kind::cleanupPending,
            .noteURL = std::move(noteURL),
            .strandedAudio = std::move(strandedAudio)};
}

WatchFileOutcome WatchFileOutcome::failedPreserved(std::filesystem::path preservedURL,
                                                   std::string reason) {
    return {.kind = Kind::failedPreserved,
            .preservedURL = std::move(preservedURL),
            .message = std::move(reason)};
}

WatchFileOutcome WatchFileOutcome::error(std::string message) {
    return {.kind = Kind::error, .message = std::move(message)};
}

WatchFileOutcome WatchFileOutcome::waitingForVault(std::string message) {
    return {.kind = Kind::waitingForVault, .message = std::move(message)};
}

WatchFileOutcome WatchFileOutcome::skippedAlreadyProcessed() {
    return {.kind = Kind::skippedAlreadyProcessed};
}

// Peels off one addition at a time: each branch copies the outcome, clears the field it prints and
// calls itself on the copy, so the recursion ends after at most two steps. With note n, replaced
// digest S and joined part P, the text is "processed(n) in place of the note S joined to P".
std::string WatchFileOutcome::description() const {
    if (!joinedPart.empty()) {
        auto joined = *this;
        joined.joinedPart.clear();
        return joined.description() + " joined to " + joinedPart.string();
    }
    if (replaced) {
        auto replacing = *this;
        replacing.replaced.reset();
        return replacing.description() + " in place of the note " + replaced->sha256;
    }
    switch (kind) {
    case Kind::processed:
        return "processed(" + noteURL.string() + ")";
    case Kind::queued:
        return "queued(" + noteFilename + ")";
    case Kind::cleanupPending: {
        std::string text = "cleanupPending(" + noteURL.string() + ", [";
        for (std::size_t i = 0; i < strandedAudio.size(); ++i)
            text += (i ? ", " : "") + strandedAudio[i].string();
        return text + "])";
    }
    case Kind::failedPreserved:
        return "failedPreserved(" + preservedURL.string() +
               (message.empty() ? std::string() : ", " + message) + ")";
    case Kind::error:
        return "error(" + message + ")";
    case Kind::waitingForVault:
        return "waitingForVault(" + message + ")";
    case Kind::skippedAlreadyProcessed:
        return "skippedAlreadyProcessed";
    }
    // Reached only when kind holds a value outside the enumeration.
    return "";
}

} // namespace sorvel
