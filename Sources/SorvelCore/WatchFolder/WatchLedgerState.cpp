/*
 * Translates ledger states to their stored names and back by scanning one table, so both
 * directions agree.
 */
#include "SorvelCore/WatchFolder/WatchLedgerState.hpp"

#include <array>
#include <utility>

namespace sorvel {

namespace {
// A state without a row here would be stored as "failed" and read back as such, losing how far the
// import came.
constexpr std::array<std::pair<WatchLedgerState, std::string_view>, 5> names{{
    {WatchLedgerState::discovered, "discovered"},
    {WatchLedgerState::planned, "planned"},
    {WatchLedgerState::noteWritten, "noteWritten"},
    {WatchLedgerState::done, "done"},
    {WatchLedgerState::failed, "failed"},
}};
} // namespace

std::string_view watchLedgerStateName(WatchLedgerState state) {
    for (const auto& [value, name] : names)
        if (value == state)
            return name;
    return "failed";
}

std::optional<WatchLedgerState> watchLedgerStateNamed(std::string_view name) {
    for (const auto& [value, text] : names)
        if (text == name)
            return value;
    return std::nullopt;
}

} // namespace sorvel
