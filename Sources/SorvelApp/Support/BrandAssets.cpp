/*
 * Turns pairs of PNG files into pixmaps and icons for the tray and the panel. The mark getters
 * load through buildImage on their first call and keep the outcome, absent marks included; the
 * icon methods ask those getters and assemble a QIcon. Only the tray path recolours its mark, and
 * only it paints a substitute when nothing loaded.
 */
#include "SorvelApp/Support/BrandAssets.hpp"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

namespace sorvel {

BrandAssets::BrandAssets(QString directory) : directory_(std::move(directory)) {}

std::optional<BrandImage> BrandAssets::buildImage(const QString& directory, const QString& resource,
                                                  const QString& resource2x, int pointSize) {
    BrandImage image{.pointSize = QSize(pointSize, pointSize), .representations = {}};
    for (const QString& name : {resource, resource2x}) {
        QFile file(QDir(directory).filePath(name + QStringLiteral(".png")));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray data = file.readAll();
        QImage decoded;
        if (!decoded.loadFromData(data, "PNG") || decoded.width() <= 0)
            continue;
        // The ratio set below comes from the width alone: a 36-pixel-wide file at 18 points gets
        // 36 / 18 = 2.0.
        QPixmap pixmap = QPixmap::fromImage(decoded);
        // Whatever the file's pixel size, the mark is pointSize logical pixels wide.
        pixmap.setDevicePixelRatio(static_cast<qreal>(decoded.width()) / pointSize);
        image.representations.push_back(std::move(pixmap));
    }
    if (image.representations.empty())
        return std::nullopt;
    return image;
}

const std::optional<BrandImage>& BrandAssets::menubarMark() const {
    // The outer optional records that loading was tried, the inner one whether a mark was found,
    // so a failed load is not repeated.
    if (!menubarMark_) {
        auto mark = buildImage(directory_, QStringLiteral("menubar-mark"),
                               QStringLiteral("menubar-mark@2x"), menubarPointSize);
        if (mark)
            mark->isTemplate = true;
        menubarMark_ = std::move(mark);
    }
    return *menubarMark_;
}

const std::optional<BrandImage>& BrandAssets::panelMark() const {
    if (!panelMark_) {
        auto mark = buildImage(directory_, QStringLiteral("panel-mark"),
                               QStringLiteral("panel-mark@2x"), panelPointSize);
        if (mark)
            mark->isTemplate = false;
        panelMark_ = std::move(mark);
    }
    return *panelMark_;
}

QPixmap BrandAssets::tinted(const QPixmap& templateImage, const QColor& colour) {
    // Painting detaches this copy from the shared pixel data, so the cached representation keeps
    // its own pixels.
    QPixmap result = templateImage;
    QPainter painter(&result);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units: a 36-pixel pixmap at ratio 2.0 is covered by an 18 × 18
    // rectangle.
    painter.fillRect(QRectF(QPointF(0, 0), result.deviceIndependentSize()), colour);
    return result;
}

QPixmap BrandAssets::paintedFallback(int pointSize, qreal devicePixelRatio, const QColor& colour) {
    const int pixels = qRound(pointSize * devicePixelRatio);
    QPixmap pixmap(pixels, pixels);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's contents are undefined, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal size = pointSize;
    const qreal pen = size / 12.0;
    painter.setPen(QPen(colour, pen));
    // Inset by half the pen so the stroke stays inside: at size 18 the pen is 1.5 and the ellipse
    // spans 0.75 to 17.25.
    painter.drawEllipse(QRectF(pen / 2, pen / 2, size - pen, size - pen));
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const qreal width = size / 10.0;
    const qreal heights[] = {size * 0.25, size * 0.5, size * 0.25};
    for (int i = 0; i < 3; ++i) {
        // At size 18 the bars centre on 5.76, 9 and 12.24, symmetric about the middle.
        const qreal centre = size * (0.32 + 0.18 * i);
        painter.drawRoundedRect(
            QRectF(centre - width / 2, (size - heights[i]) / 2, width, heights[i]), width / 2,
            width / 2);
    }
    return pixmap;
}

QIcon BrandAssets::menubarIcon(const QPalette& palette) const {
    const QColor colour = palette.color(QPalette::Active, QPalette::WindowText);
    QIcon icon;
    if (const auto& mark = menubarMark()) {
        for (const QPixmap& representation : mark->representations)
            icon.addPixmap(tinted(representation, colour));
        return icon;
    }
    icon.addPixmap(paintedFallback(menubarPointSize, 1.0, colour));
    icon.addPixmap(paintedFallback(menubarPointSize, 2.0, colour));
    return icon;
}

QIcon BrandAssets::panelIcon() const {
    const auto& mark = panelMark();
    return mark ? mark->icon() : QIcon();
}

} // namespace sorvel
