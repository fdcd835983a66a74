#pragma once

#include "SorvelApp/MainWindow/NotesWriting.hpp"
#include "SorvelCore/Notes/SessionNotesWriter.hpp"
#include "SorvelCore/Support/MonotonicClock.hpp"

#include <cstdint>
#include <memory>

namespace sorvel {

// The production notes writer: the core's debounced, crash-safe SessionNotesWriter.
class CoreNotesWriter : public NotesWriting {
public:
    static constexpr std::uint64_t defaultDebounceNanoseconds = 1'000'000'000;

    CoreNotesWriter(const std::filesystem::path& sessionDir, StateCallback onState,
                    std::uint64_t debounceNanoseconds = defaultDebounceNanoseconds,
                    std::shared_ptr<const MonotonicClock> clock = systemMonotonicClock());

    void edit(const std::string& text) override;
    void finalFlush() override;

    // Writers of this kind, each with its own debounce, measured on `clock`.
    static Factory factory(std::shared_ptr<const MonotonicClock> clock = systemMonotonicClock(),
                           std::uint64_t debounceNanoseconds = defaultDebounceNanoseconds);

private:
    SessionNotesWriter writer_;
};

} // namespace sorvel
