#pragma once

#include <optional>
#include <string_view>

namespace sorvel {

// How far the import of one watch-folder file has come. Stored as the case name.
enum class WatchLedgerState { discovered, planned, noteWritten, done, failed };

// The stored name of a state ("discovered", "planned", "noteWritten", "done", "failed").
std::string_view watchLedgerStateName(WatchLedgerState state);

// The state of a stored name; any other text gives no state.
std::optional<WatchLedgerState> watchLedgerStateNamed(std::string_view name);

} // namespace sorvel
