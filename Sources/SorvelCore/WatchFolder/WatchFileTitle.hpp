#pragma once

#include <string>
#include <string_view>

namespace sorvel {

// The title of a voice note imported from the watch folder, derived from the file's name: a
// name a person chose becomes a sentence-case title ("team_sync--NOTES.m4a" gives "Team sync
// notes"); a machine-made name (a device or app prefix, a UUID, mostly digits and dashes) or
// one with nothing left to show gives "Voice note yyyy-MM-dd HH:mm" of the date, in UTC.
//
// The name's bytes are read as UTF-8 with U+FFFD for ill-formed sequences; characters are
// grapheme clusters; case mapping does not depend on the locale or the time zone. Pure; any
// thread.
namespace WatchFileTitle {

// fileName: a last path component with or without extension. date: seconds since 1970.
std::string title(std::string_view fileName, double date);

} // namespace WatchFileTitle
} // namespace sorvel
