#pragma once

#include <QString>

#include <array>
#include <optional>

namespace sorvel {

// The four formatting commands of the notes editor, in toolbar order.
enum class MarkdownFormat { heading, bullets, checklist, bold };

inline constexpr std::array<MarkdownFormat, 4> allMarkdownFormats = {
    MarkdownFormat::heading, MarkdownFormat::bullets, MarkdownFormat::checklist,
    MarkdownFormat::bold};

// "heading", "bullets", "checklist", "bold".
QString rawValue(MarkdownFormat format);
// No value for any other text.
std::optional<MarkdownFormat> markdownFormatFromRawValue(const QString& raw);
// The command's name: tooltip and accessible name ("Heading", "Bullet list", ...).
QString label(MarkdownFormat format);
// The symbol name of its toolbar icon ("textformat.size", "list.bullet", ...).
QString symbol(MarkdownFormat format);

} // namespace sorvel
