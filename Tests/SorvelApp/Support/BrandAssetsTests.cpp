/*
 * Checks how image files in a folder become marks and icons, from loading through to rendered
 * pixels. The tests write discs of a known colour into a temporary folder, build the assets on it,
 * then count pixels of an expected colour in the result. Files have to be in place before a mark
 * is first asked for, since the answer is kept from then on. The last test uses the built-in
 * resources instead and saves a picture of them.
 */
#include "SorvelApp/Support/BrandAssets.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>

namespace sorvel {
namespace {

namespace fs = std::filesystem;

// A square mark of `pixels` with an opaque disc of `colour` in the middle, written as PNG.
void writeMark(const fs::path& file, int pixels, const QColor& colour) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setBrush(colour);
    painter.setPen(Qt::NoPen);
    // The disc spans 20% to 80% of the side, for example 3.6 to 14.4 of 18 pixels, which leaves
    // the corners transparent for the shape checks.
    painter.drawEllipse(QRectF(pixels * 0.2, pixels * 0.2, pixels * 0.6, pixels * 0.6));
    // The painter has to finish with the image before it is saved.
    painter.end();
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_TRUE(image.save(QString::fromStdString(file.string()), "PNG"));
}

// Counts only fully opaque pixels of exactly this colour. Blended edge pixels are left out, so the
// tests compare against thresholds well below the painted area.
int pixelsOf(const QImage& image, const QColor& colour) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() == 255 && pixel.rgb() == colour.rgb())
                ++count;
        }
    return count;
}

TEST(BrandAssets, BuildsEachMarkFromTheFilesThatDecode) {
    const QColor blue(30, 60, 200);
    const struct {
        const char* name;
        // corruptNormal matters only together with normal: the 1x file is then written, but with
        // bytes that do not decode.
        bool normal, doubled, corruptNormal;
        // The 1x width comes before the 2x one. An empty list means that no mark is expected at
        // all.
        std::vector<int> pixelWidths; // of the representations, in order
    } cases[] = {
        {"both", true, true, false, {18, 36}}, {"only2x", false, true, false, {36}},
        {"only1x", true, false, false, {18}},  {"corrupt1x", true, true, true, {36}},
        {"none", false, false, false, {}},
    };
    for (const auto& c : cases) {
        test::TemporaryDirectory folder(c.name);
        // A file that exists but cannot be decoded must be skipped without losing the good 2x file
        // beside it, which leaves {36}.
        if (c.normal && c.corruptNormal)
            test::writeTextFile(folder / "menubar-mark.png", "\x89PNG but not really");
        else if (c.normal)
            writeMark(folder / "menubar-mark.png", 18, blue);
        if (c.doubled)
            writeMark(folder / "menubar-mark@2x.png", 36, blue);

        const BrandAssets assets(QString::fromStdString(folder.path().string()));
        const auto& mark = assets.menubarMark();
        if (c.pixelWidths.empty()) {
            EXPECT_FALSE(mark.has_value()) << c.name;
            continue;
        }
        ASSERT_TRUE(mark.has_value()) << c.name;
        EXPECT_TRUE(mark->isTemplate);
        // The logical size stays 18 even when only the 36-pixel file is there.
        EXPECT_EQ(mark->pointSize, QSize(18, 18));
        ASSERT_EQ(mark->representations.size(), c.pixelWidths.size()) << c.name;
        for (size_t i = 0; i < c.pixelWidths.size(); ++i) {
            // A 36-pixel image needs a device pixel ratio of 2 to pass the size check below: 36 /
            // 2 = 18.
            EXPECT_EQ(mark->representations[i].width(), c.pixelWidths[i]) << c.name;
            // Every representation is the mark's size in logical pixels.
            EXPECT_EQ(mark->representations[i].deviceIndependentSize(), QSizeF(18, 18)) << c.name;
        }
    }
}

TEST(BrandAssets, EachMarkIsReadOnceEvenWhenItsFilesChangeLater) {
    test::TemporaryDirectory folder("once");
    const BrandAssets assets(QString::fromStdString(folder.path().string()));
    // This first request finds an empty folder, and that absence is what gets remembered.
    EXPECT_FALSE(assets.panelMark().has_value());
    // A valid file now exists, so a second read would find it and the next check would fail.
    writeMark(folder / "panel-mark.png", 22, Qt::red);
    EXPECT_FALSE(assets.panelMark().has_value());
    EXPECT_TRUE(assets.panelIcon().isNull()); // no mark takes no space
}

TEST(BrandAssets, TheTrayMarkTakesThePaletteTextColourAndThePanelMarkKeepsItsOwn) {
    test::TemporaryDirectory folder("tint");
    const QColor ownColour(30, 60, 200);
    writeMark(folder / "menubar-mark.png", 18, ownColour);
    writeMark(folder / "menubar-mark@2x.png", 36, ownColour);
    writeMark(folder / "panel-mark.png", 22, ownColour);
    writeMark(folder / "panel-mark@2x.png", 44, ownColour);
    const BrandAssets assets(QString::fromStdString(folder.path().string()));

    // None of these equals the mark's own colour, so a zero count of that colour proves the whole
    // disc was recoloured.
    for (const QColor& text : {QColor(Qt::black), QColor(Qt::white), QColor(200, 20, 20)}) {
        QPalette palette;
        palette.setColor(QPalette::WindowText, text);
        // 18 logical pixels at ratio 2.0 make a 36-pixel image, where the disc is 21.6 wide and
        // covers roughly 366 pixels, far above the 100 asked for.
        const QImage tray = assets.menubarIcon(palette).pixmap(QSize(18, 18), 2.0).toImage();
        EXPECT_GT(pixelsOf(tray, text), 100) << text.name().toStdString();
        EXPECT_EQ(pixelsOf(tray, ownColour), 0);
        // The shape is kept: the corners stay transparent.
        EXPECT_EQ(tray.pixelColor(0, 0).alpha(), 0);
    }

    ASSERT_TRUE(assets.panelMark().has_value());
    EXPECT_FALSE(assets.panelMark()->isTemplate);
    EXPECT_EQ(assets.panelMark()->pointSize, QSize(22, 22));
    // No palette is passed here, so the file's colour must come through. A disc 13.2 wide covers
    // about 137 pixels, against a threshold of 50.
    const QImage panel = assets.panelIcon().pixmap(QSize(22, 22), 1.0).toImage();
    EXPECT_GT(pixelsOf(panel, ownColour), 50);
}

TEST(BrandAssets, WithoutTrayFilesTheIconIsAPaintedWaveformInTheTextColour) {
    test::TemporaryDirectory folder("fallback");
    const BrandAssets assets(QString::fromStdString(folder.path().string()));
    QPalette palette;
    palette.setColor(QPalette::WindowText, QColor(0, 128, 0));
    const QIcon icon = assets.menubarIcon(palette);
    // Unlike the panel icon, which is null without a mark, the tray icon must always have
    // something to show.
    ASSERT_FALSE(icon.isNull());
    const QImage image = icon.pixmap(QSize(18, 18), 2.0).toImage();
    EXPECT_GT(pixelsOf(image, QColor(0, 128, 0)), 40);
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
}

TEST(BrandAssets, TheBuiltInMarksAreOurResources) {
    const BrandAssets assets; // ":/brand"
    ASSERT_TRUE(assets.menubarMark().has_value());
    ASSERT_EQ(assets.menubarMark()->representations.size(), 2u);
    EXPECT_EQ(assets.menubarMark()->representations[0].width(), 18);
    EXPECT_EQ(assets.menubarMark()->representations[1].width(), 36);
    ASSERT_TRUE(assets.panelMark().has_value());
    EXPECT_EQ(assets.panelMark()->representations[0].width(), 22);
    EXPECT_EQ(assets.panelMark()->representations[1].width(), 44);

    // The sheet goes beside the test binary for viewing by eye. The mkpath result is not checked,
    // but a missing folder makes the save at the end fail.
    const QString screenshots = QCoreApplication::applicationDirPath() + "/screenshots";
    QDir().mkpath(screenshots);
    QPalette palette;
    palette.setColor(QPalette::WindowText, Qt::black);
    QImage sheet(120, 60, QImage::Format_ARGB32);
    sheet.fill(Qt::white);
    QPainter painter(&sheet);
    // The tray mark takes at most x 10 to 46 and the panel mark 60 to 104, so they stay apart
    // within the 120 by 60 sheet.
    painter.drawPixmap(10, 10, assets.menubarIcon(palette).pixmap(QSize(36, 36), 1.0));
    painter.drawPixmap(60, 8, assets.panelIcon().pixmap(QSize(44, 44), 1.0));
    painter.end();
    EXPECT_TRUE(sheet.save(screenshots + "/BrandMarks.png"));
}

} // namespace
} // namespace sorvel
