#include "SorvelApp/Support/SymbolPainter.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include <set>
#include <vector>

namespace sorvel {
namespace {

using Symbol = SymbolPainter::Symbol;
using Set = SymbolPainter::Set;

int paintedPixels(const QPixmap& pixmap) {
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            painted += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    return painted;
}

std::vector<Symbol> allSymbols() {
    std::vector<Symbol> symbols;
    for (int value = int(Symbol::circleFill); value <= int(Symbol::checklist); ++value)
        symbols.push_back(Symbol(value));
    return symbols;
}

TEST(SymbolPainterTest, EverySymbolPaintsSomethingOfItsOwnAtTheRequestedSize) {
    const QColor colour(0xFF, 0x7A, 0x1A);
    std::set<QString> names;
    std::vector<QImage> pictures;
    for (const Symbol symbol : allSymbols()) {
        const QString name = SymbolPainter::name(symbol);
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(name.isEmpty());
        EXPECT_TRUE(names.insert(name).second) << "name used twice";
        const QPixmap pixmap = SymbolPainter::pixmap(symbol, colour, 24, 2.0);
        EXPECT_EQ(pixmap.size(), QSize(48, 48));
        EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
        EXPECT_GT(paintedPixels(pixmap), 20);
        const QImage picture = pixmap.toImage();
        for (const QImage& earlier : pictures)
            EXPECT_NE(picture, earlier) << "looks like an earlier symbol";
        pictures.push_back(picture);
        const QIcon icon = SymbolPainter::icon(symbol, colour, 16);
        EXPECT_EQ(icon.availableSizes().size(), 2);
    }
}

TEST(SymbolPainterTest, TheColourAskedIsTheColourPainted) {
    // A point inside each symbol's filled part, on a 32-pixel square.
    const std::vector<std::pair<Symbol, QPoint>> rows = {
        {Symbol::circleFill, {16, 16}}, {Symbol::house, {16, 16}}, {Symbol::tickedCircle, {16, 6}}};
    for (const auto& [symbol, point] : rows) {
        SCOPED_TRACE(SymbolPainter::name(symbol).toStdString());
        const QImage image =
            SymbolPainter::pixmap(symbol, QColor(0x30, 0xD1, 0x58), 32, 1.0).toImage();
        EXPECT_EQ(image.pixelColor(point), QColor(0x30, 0xD1, 0x58));
    }
}

TEST(SymbolPainterTest, DesignNamesPickEachSetsOwnDrawing) {
    struct Row {
        const char* designName;
        Set set;
        std::optional<Symbol> symbol;
    };
    const std::vector<Row> rows = {
        {"gearshape", Set::line, Symbol::gear},
        {"gearshape", Set::sidebar, Symbol::gearTeeth},
        {"cpu", Set::line, Symbol::cpu},
        {"cpu", Set::sidebar, Symbol::chip},
        {"cpu", Set::card, std::nullopt},
        {"checkmark.circle.fill", Set::line, Symbol::checkCircle},
        {"checkmark.circle.fill", Set::card, Symbol::tickedCircle},
        {"mic", Set::line, Symbol::microphone},
        {"mic.fill", Set::sidebar, Symbol::microphoneFill},
        {"exclamationmark.triangle.fill", Set::line, Symbol::warningTriangle},
        {"lock.open", Set::line, Symbol::lockOpen},
        {"textformat.abc", Set::sidebar, Symbol::letters},
        {"switch.2", Set::card, Symbol::toggle},
        {"house.fill", Set::line, std::nullopt},
        {"", Set::line, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.designName) + " in set " + std::to_string(int(row.set)));
        EXPECT_EQ(SymbolPainter::named(QString::fromLatin1(row.designName), row.set), row.symbol);
    }
}

TEST(SymbolPainterTest, NamesWithoutADrawingAreEmptyInTheLineSetAndAnInitialElsewhere) {
    const QColor colour(Qt::white);
    EXPECT_EQ(
        paintedPixels(SymbolPainter::pixmap(QStringLiteral("unknown"), Set::line, colour, 16, 2.0)),
        0);
    for (const Set set : {Set::sidebar, Set::card}) {
        SCOPED_TRACE(int(set));
        const QImage one =
            SymbolPainter::pixmap(QStringLiteral("1.circle"), set, colour, 24, 1.0).toImage();
        const QImage two =
            SymbolPainter::pixmap(QStringLiteral("2.circle"), set, colour, 24, 1.0).toImage();
        EXPECT_GT(paintedPixels(QPixmap::fromImage(one)), 20);
        EXPECT_NE(one, two);
        const QImage ring = SymbolPainter::pixmap(Symbol::ring, colour, 24, 1.0).toImage();
        EXPECT_NE(one, ring);
    }
}

TEST(SymbolPainterTest, ALabelShowsTheCardSymbolAndKeepsItsName) {
    QLabel label;
    SymbolPainter::apply(label, QStringLiteral("checklist"), 20, QColor(Qt::black));
    EXPECT_EQ(label.size(), QSize(20, 20));
    EXPECT_EQ(label.property(SymbolPainter::nameProperty).toString(), "checklist");
    EXPECT_EQ(label.pixmap().toImage(),
              SymbolPainter::pixmap(Symbol::checklist, QColor(Qt::black), 20, 1.0).toImage());
    SymbolPainter::apply(label, QStringLiteral("circle"), 20, QColor(Qt::black));
    EXPECT_EQ(label.property(SymbolPainter::nameProperty).toString(), "circle");
    EXPECT_EQ(label.pixmap().toImage(),
              SymbolPainter::pixmap(Symbol::ring, QColor(Qt::black), 20, 1.0).toImage());
}

} // namespace
} // namespace sorvel
