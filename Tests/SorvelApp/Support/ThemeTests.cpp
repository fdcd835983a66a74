/*
 * Pins the application's colours to fixed numbers: the RGB and opacity that the listed colours
 * give under a light and a dark palette, how a palette is judged dark, and how a colour is written
 * for a style sheet. paletteWith builds the input palettes from just a window and a text colour,
 * the pair that the dark judgement is tested on. The tests keep no state between them, so their
 * order does not matter. A deliberate change to a listed colour has to be made in the table here
 * as well.
 */
#include "SorvelApp/Support/Theme.hpp"
#include "SorvelApp/Support/ThemeStyle.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace sorvel {
namespace {

// setColor without a colour group sets the role for the active, inactive and disabled groups
// alike, so a lookup gives the same answer whichever group is current. The other roles keep what a
// default QPalette holds.
QPalette paletteWith(QColor window, QColor text) {
    QPalette palette;
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    return palette;
}

TEST(ThemeTest, EveryRoleResolvesPerAppearance) {
    // The colour is held by reference, so the object behind each accessor must outlive the table.
    // There is one alpha for both appearances: RGB may change between light and dark, opacity may
    // not.
    struct Row {
        const char* role;
        const ThemedColor& color;
        quint32 light;
        quint32 dark;
        double alpha;
    };
    const std::vector<Row> rows = {
        {"ground", Theme::ground(), 0xF5F1E8, 0x111214, 1.0},
        {"sidebar", Theme::sidebar(), 0xFFFFFF, 0x151619, 1.0},
        {"surface", Theme::surface(), 0xFFFFFF, 0x18191C, 1.0},
        {"settingsGlassTint", Theme::settingsGlassTint(), 0xF5F1E8, 0x1B1C1F, 1.0},
        {"panelGlassTint", Theme::panelGlassTint(), 0x1C1C1E, 0x1C1C1E, 1.0},
        {"accent", Theme::accent(), 0xFF7A1A, 0xFF7A1A, 1.0},
        {"accentText", Theme::accentText(), 0xA84600, 0xFF7A1A, 1.0},
        {"accentForeground", Theme::accentForeground(), 0x1A1A1A, 0x1A1A1A, 1.0},
        {"cyanText", Theme::cyanText(), 0x007A87, 0x7DF9FF, 1.0},
        {"textMain", Theme::textMain(), 0x1A1A1A, 0xF5F1E8, 1.0},
        {"textMuted", Theme::textMuted(), 0x1A1A1A, 0xF5F1E8, 0.68},
        {"divider", Theme::divider(), 0x1A1A1A, 0xF5F1E8, 0.1},
        {"errorText", Theme::errorText(), 0xD7261E, 0xD7261E, 1.0},
        {"successText", Theme::successText(), 0x2E8B3E, 0x2E8B3E, 1.0},
        {"grantedMark", Theme::grantedMark(), 0x28A745, 0x28A745, 1.0},
        {"pendingMark", Theme::pendingMark(), 0x8E8E93, 0x8E8E93, 1.0},
        {"panelCard", Theme::panelCard(), 0x141415, 0x141415, 1.0},
        {"panelBorder", Theme::panelBorder(), 0xFFFFFF, 0xFFFFFF, 0.12},
        {"panelText", Theme::panelText(), 0xFFFFFF, 0xFFFFFF, 0.98},
        {"panelTextMuted", Theme::panelTextMuted(), 0xFFFFFF, 0xFFFFFF, 0.6},
        {"panelTextSub", Theme::panelTextSub(), 0xFFFFFF, 0xFFFFFF, 0.4},
        {"panelControl", Theme::panelControl(), 0xFFFFFF, 0xFFFFFF, 0.08},
        {"panelControlBorder", Theme::panelControlBorder(), 0xFFFFFF, 0xFFFFFF, 0.06},
        {"panelDivider", Theme::panelDivider(), 0xFFFFFF, 0xFFFFFF, 0.08},
        {"readyGreen", Theme::readyGreen(), 0x30D158, 0x30D158, 1.0},
        {"wizardField", Theme::wizardField(), 0x2C2C2E, 0x2C2C2E, 1.0},
        {"wizardControl", Theme::wizardControl(), 0x3A3A3C, 0x3A3A3C, 1.0},
        {"wizardControlBorder", Theme::wizardControlBorder(), 0x48484A, 0x48484A, 1.0},
        {"wizardText", Theme::wizardText(), 0xF5F1E8, 0xF5F1E8, 1.0},
        {"wizardTextMuted", Theme::wizardTextMuted(), 0xF5F1E8, 0xF5F1E8, 0.68},
        {"wizardTextDisabled", Theme::wizardTextDisabled(), 0xF5F2E8, 0xF5F2E8, 0.38},
        {"wizardError", Theme::wizardError(), 0xFF453A, 0xFF453A, 1.0},
    };
    // These pairs are the table's own ground and textMain values for each appearance.
    const QPalette light = paletteWith(QColor(0xF5, 0xF1, 0xE8), QColor(0x1A, 0x1A, 0x1A));
    const QPalette dark = paletteWith(QColor(0x11, 0x12, 0x14), QColor(0xF5, 0xF1, 0xE8));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.role);
        // rgb() reports 0xFF in the top byte whatever the colour's alpha, so 0xFFF5F1E8 is masked
        // to 0xF5F1E8 before the comparison. Alpha needs its own check below.
        EXPECT_EQ(row.color.resolved(light).rgb() & 0xFFFFFF, row.light);
        EXPECT_EQ(row.color.resolved(dark).rgb() & 0xFFFFFF, row.dark);
        // The tolerance absorbs rounding to 8 bits: 0.1 may be kept as 26/255, about 0.102, which
        // is within 0.005.
        EXPECT_NEAR(row.color.resolved(light).alphaF(), row.alpha, 0.005);
        EXPECT_NEAR(row.color.resolved(dark).alphaF(), row.alpha, 0.005);
    }
}

TEST(ThemeTest, DarkWhenWindowIsDarkerThanText) {
    struct Row {
        QColor window;
        QColor text;
        bool dark;
    };
    // The last row is the boundary: with window and text equally bright, the palette counts as
    // light.
    const std::vector<Row> rows = {
        {QColor(0x11, 0x12, 0x14), Qt::white, true},
        {QColor(0x1E, 0x1E, 0x1E), QColor(0xF5, 0xF1, 0xE8), true},
        {Qt::white, Qt::black, false},
        {QColor(0xF5, 0xF1, 0xE8), QColor(0x1A, 0x1A, 0x1A), false},
        {Qt::gray, Qt::gray, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window.name().toStdString());
        EXPECT_EQ(Theme::isDark(paletteWith(row.window, row.text)), row.dark);
    }
}

TEST(ThemeTest, StyleSheetValues) {
    EXPECT_EQ(Theme::styleSheetValue(QColor(0xA8, 0x46, 0x00)), "#a84600");
    // resolved(false) picks the light variant, 0x1A1A1A, so each channel is 26. The fourth 26 is
    // the alpha: 0.1 * 255 = 25.5, rounded up.
    EXPECT_EQ(Theme::styleSheetValue(Theme::divider().resolved(false)), "rgba(26, 26, 26, 26)");
    // Alpha is written on a scale of 0 to 255, and 127.5 becomes 128.
    EXPECT_EQ(Theme::styleSheetValue(Theme::white(0.5)), "rgba(255, 255, 255, 128)");
    EXPECT_EQ(Theme::styleSheetValue(Theme::black(0.2)), "rgba(0, 0, 0, 51)");
}

TEST(ThemeTest, TheWizardPaletteIsDarkWhateverTheBase) {
    // One light and one dark base must give the same wizard colours, which shows that these roles
    // are not inherited from the base.
    for (const QPalette& base :
         {paletteWith(Qt::white, Qt::black), paletteWith(QColor(0x11, 0x12, 0x14), Qt::white)}) {
        const QPalette wizard = ThemeStyle::wizardPalette(base);
        EXPECT_TRUE(Theme::isDark(wizard));
        EXPECT_EQ(wizard.color(QPalette::Active, QPalette::Window), QColor(0x1C, 0x1C, 0x1E));
        EXPECT_EQ(wizard.color(QPalette::Active, QPalette::Base), QColor(0x2C, 0x2C, 0x2E));
        EXPECT_EQ(wizard.color(QPalette::Active, QPalette::Highlight), QColor(0xFF, 0x7A, 0x1A));
        EXPECT_EQ(wizard.color(QPalette::Disabled, QPalette::Window), QColor(0x1C, 0x1C, 0x1E));
        // Only the order of the two opacities is fixed here, so the exact disabled opacity can
        // change without breaking this test.
        EXPECT_LT(wizard.color(QPalette::Disabled, QPalette::Text).alphaF(),
                  wizard.color(QPalette::Active, QPalette::Text).alphaF());
    }
}

} // namespace
} // namespace sorvel
