/*
 * Pins the main window's palette: the light and dark RGB of each listed colour, the opacity of
 * three of them, how a palette is judged dark, and the text form used in style sheets. Colours are
 * resolved either from an explicit dark flag or from a QPalette, whose window and text colours
 * decide the appearance.
 */
#include "SorvelApp/MainWindow/MainWindowColor.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvel {
namespace {

QPalette paletteWith(QColor window, QColor text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(MainWindowColorTest, TwelveColoursResolvePerAppearance) {
    struct Row {
        // Only a reference is kept, so each accessor must return a colour that outlives the table.
        const ThemedColor& color;
        quint32 light;
        quint32 dark;
    };
    const std::vector<Row> rows = {
        {MainWindowColor::ground(), 0xF5F1E8, 0x111214},
        {MainWindowColor::sidebar(), 0xFFFFFF, 0x151619},
        {MainWindowColor::surface(), 0xFFFFFF, 0x18191C},
        {MainWindowColor::settingsGlassTint(), 0xF5F1E8, 0x1B1C1F},
        {MainWindowColor::panelGlassTint(), 0x1C1C1E, 0x1C1C1E},
        {MainWindowColor::accent(), 0xFF7A1A, 0xFF7A1A},
        {MainWindowColor::accentText(), 0xA84600, 0xFF7A1A},
        {MainWindowColor::accentForeground(), 0x1A1A1A, 0x1A1A1A},
        {MainWindowColor::cyanText(), 0x007A87, 0x7DF9FF},
        {MainWindowColor::textMain(), 0x1A1A1A, 0xF5F1E8},
        {MainWindowColor::textMuted(), 0x1A1A1A, 0xF5F1E8},
        {MainWindowColor::divider(), 0x1A1A1A, 0xF5F1E8},
    };
    for (const Row& row : rows) {
        // rgb() reports alpha as 0xFF whatever the colour's opacity, so the mask drops it and
        // opacity is checked separately below.
        EXPECT_EQ(row.color.resolved(false).rgb() & 0xFFFFFF, row.light);
        EXPECT_EQ(row.color.resolved(true).rgb() & 0xFFFFFF, row.dark);
    }
    EXPECT_EQ(MainWindowColor::textMain().resolved(true).alphaF(), 1.0f);
    EXPECT_NEAR(MainWindowColor::textMuted().resolved(true).alphaF(), 0.68, 0.005);
    EXPECT_NEAR(MainWindowColor::divider().resolved(false).alphaF(), 0.1, 0.005);

    const QColor cyan = MainWindowColor::cyanText().resolved(false);
    // 0x007A87 splits into 0x00, 0x7A = 122 and 0x87 = 135, which catches swapped channels.
    EXPECT_EQ(cyan.red(), 0);
    EXPECT_EQ(cyan.green(), 122);
    EXPECT_EQ(cyan.blue(), 135);
}

TEST(MainWindowColorTest, DarkWhenWindowIsDarkerThanText) {
    EXPECT_TRUE(MainWindowColor::isDark(paletteWith(QColor(0x11, 0x12, 0x14), Qt::white)));
    EXPECT_FALSE(MainWindowColor::isDark(paletteWith(Qt::white, Qt::black)));
    // A tie counts as light.
    EXPECT_FALSE(MainWindowColor::isDark(paletteWith(Qt::gray, Qt::gray)));
    const auto dark = paletteWith(Qt::black, Qt::white);
    // accentText differs by appearance (0xA84600 when light), so this match proves the palette
    // selected dark.
    EXPECT_EQ(MainWindowColor::accentText().resolved(dark), QColor(0xFF, 0x7A, 0x1A));
}

TEST(MainWindowColorTest, StyleSheetValues) {
    EXPECT_EQ(MainWindowColor::styleSheetValue(QColor(0xA8, 0x46, 0x00)), "#a84600");
    // A translucent colour needs the rgba form; its alpha runs to 255, and 26 / 255 is about 0.1.
    EXPECT_EQ(MainWindowColor::styleSheetValue(MainWindowColor::divider().resolved(false)),
              "rgba(26, 26, 26, 26)");
}

} // namespace
} // namespace sorvel
