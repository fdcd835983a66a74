#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace sorvel {

// What the small record stores (note queue, note history) share about their files.
namespace RecordFiles {

// "<sequence>-<fresh upper-case UUID>.json".
std::string freshFileName(std::uint64_t sequence);

// Compact JSON text with every "/" written as "\/", as the stores' files carry it. A slash can
// only occur inside a string in JSON text, so the document stays the same.
std::string escapingSlashes(std::string_view compactJson);

// A cheap look before a full parse: true when, outside strings, the text opens exactly one
// object and no array. Every record file is such an object, and a foreign file of ten million
// brackets is turned away in one pass instead of costing the parser seconds on every read.
bool looksLikeFlatObject(std::string_view bytes);

// The store's folder `$XDG_DATA_HOME/Sorvel/<name>`, created; throws std::runtime_error when
// neither XDG_DATA_HOME nor HOME names a folder, and the file system's error when it cannot be
// created.
std::filesystem::path defaultStoreFolder(std::string_view name);

// Microseconds since 1970, truncated; 0 for a time before 1970 or not a number, which sorts
// such a record first instead of losing it.
std::uint64_t sequenceFor(double secondsSince1970);

} // namespace RecordFiles
} // namespace sorvel
