/*
 * Maps each format to its fixed strings and maps a raw value back by searching those same strings,
 * so the two directions cannot disagree.
 */
#include "SorvelApp/MainWindow/MarkdownFormat.hpp"

namespace sorvel {

// The switch has no default, so a compiler can warn about an unhandled enumerator; the empty
// string after it answers only values outside the enum.
QString rawValue(MarkdownFormat format) {
    switch (format) {
    case MarkdownFormat::heading:
        return QStringLiteral("heading");
    case MarkdownFormat::bullets:
        return QStringLiteral("bullets");
    case MarkdownFormat::checklist:
        return QStringLiteral("checklist");
    case MarkdownFormat::bold:
        return QStringLiteral("bold");
    }
    return {};
}

// The match is exact and case-sensitive: "bold" is found, "Bold" is not. A format left out of
// allMarkdownFormats would never be found.
std::optional<MarkdownFormat> markdownFormatFromRawValue(const QString& raw) {
    for (MarkdownFormat format : allMarkdownFormats)
        if (rawValue(format) == raw)
            return format;
    return std::nullopt;
}

QString label(MarkdownFormat format) {
    switch (format) {
    case MarkdownFormat::heading:
        return QStringLiteral("Heading");
    case MarkdownFormat::bullets:
        return QStringLiteral("Bullet list");
    case MarkdownFormat::checklist:
        return QStringLiteral("Checklist");
    case MarkdownFormat::bold:
        return QStringLiteral("Bold");
    }
    return {};
}

QString symbol(MarkdownFormat format) {
    switch (format) {
    case MarkdownFormat::heading:
        return QStringLiteral("textformat.size");
    case MarkdownFormat::bullets:
        return QStringLiteral("list.bullet");
    case MarkdownFormat::checklist:
        return QStringLiteral("checklist");
    case MarkdownFormat::bold:
        return QStringLiteral("bold");
    }
    return {};
}

} // namespace sorvel
