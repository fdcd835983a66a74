#pragma once

#include <QUrl>

#include <optional>
#include <string_view>

namespace sorvel {

// The one place that forms "obsidian://open?path=<note path>" links, for the note history and
// the menu-bar panel alike. Pure; any thread.
namespace ObsidianLink {

// The path's UTF-8 bytes as a query value: every byte except the unreserved characters
// (letters, digits, "-", ".", "_", "~") and "/" is percent-encoded, so "&", "+", "#", spaces
// and non-ASCII text survive the trip. None for an empty or relative path.
std::optional<QUrl> openURL(std::string_view absolutePath);

// The query value alone, as openURL writes it.
QByteArray encodedPathValue(std::string_view path);

} // namespace ObsidianLink
} // namespace sorvel
