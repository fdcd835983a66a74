#pragma once

#include "SorvelApp/Support/BrandImage.hpp"

#include <QIcon>
#include <QPalette>
#include <QString>

#include <optional>

namespace sorvel {

// Sorvel's two marks, read from PNG files in a folder (the application's resources, ":/brand";
// tests pass a folder of their own): the tray mark "menubar-mark.png" and
// "menubar-mark@2x.png" at 18 × 18, a template drawn in the palette's text colour, and the
// panel mark "panel-mark.png" and "panel-mark@2x.png" at 22 × 22 in its own colours.
//
// Each mark is read once, on first use, and kept; a missing, unreadable or undecodable file
// only leaves its resolution out, and a mark with neither is absent for good (nothing logged).
// GUI thread only (QPixmap).
class BrandAssets {
public:
    static constexpr int menubarPointSize = 18;
    static constexpr int panelPointSize = 22;

    explicit BrandAssets(QString directory = QStringLiteral(":/brand"));

    const std::optional<BrandImage>& menubarMark() const;
    const std::optional<BrandImage>& panelMark() const;

    // The tray icon: the menu-bar mark tinted with the palette's text colour, or, without it, a
    // painted waveform circle in that colour.
    QIcon menubarIcon(const QPalette& palette) const;
    // The panel mark in its own colours; a null icon (and no space taken) without it.
    QIcon panelIcon() const;

    // Reads both files of a mark: each decodable one becomes a representation of `pointSize`
    // logical pixels; nothing when neither is.
    static std::optional<BrandImage> buildImage(const QString& directory, const QString& resource,
                                                const QString& resource2x, int pointSize);
    // Every opaque pixel of the template drawn in `colour`, its alpha kept.
    static QPixmap tinted(const QPixmap& templateImage, const QColor& colour);
    // The stand-in when the tray mark is missing: a ring with three bars, in `colour`.
    static QPixmap paintedFallback(int pointSize, qreal devicePixelRatio, const QColor& colour);

private:
    QString directory_;
    mutable std::optional<std::optional<BrandImage>> menubarMark_;
    mutable std::optional<std::optional<BrandImage>> panelMark_;
};

} // namespace sorvel
