/*
 * Adapts the core's SessionNotesWriter to the notes-writing interface: edits and the final flush
 * are passed straight on, and the debounce, clock and state callback are handed over at
 * construction.
 */
#include "SorvelApp/MainWindow/CoreNotesWriter.hpp"

#include <utility>

namespace sorvel {

CoreNotesWriter::CoreNotesWriter(const std::filesystem::path& sessionDir, StateCallback onState,
                                 std::uint64_t debounceNanoseconds,
                                 std::shared_ptr<const MonotonicClock> clock)
    : writer_(sessionDir, debounceNanoseconds, std::move(onState),
              SessionNotesWriter::defaultWrite(), std::move(clock)) {}

void CoreNotesWriter::edit(const std::string& text) {
    writer_.edit(text);
}

void CoreNotesWriter::finalFlush() {
    writer_.finalFlush();
}

NotesWriting::Factory CoreNotesWriter::factory(std::shared_ptr<const MonotonicClock> clock,
                                               std::uint64_t debounceNanoseconds) {
    // The returned function can be called repeatedly: each call copies the captured clock pointer,
    // so the writers share one clock while each has its own session folder and callback.
    return [clock = std::move(clock), debounceNanoseconds](const std::filesystem::path& dir,
                                                           StateCallback onState) {
        return std::make_shared<CoreNotesWriter>(dir, std::move(onState), debounceNanoseconds,
                                                 clock);
    };
}

} // namespace sorvel
