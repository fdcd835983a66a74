/*
 * Checks the painter on its pixels and its name table, then checks the application's sources
 * against that table. The pixel tests render symbols to images and compare them with a colour,
 * with an empty picture or with each other, so they hold no stored reference pictures. The source
 * check runs in two passes over the text of the code: it first learns which functions take a
 * design name and at which argument position, then gathers the literals handed to those positions,
 * assigned to a symbol or returned by a symbol function. Each name gathered, outside one exempt
 * file, must have a drawing.
 */
#include "SorvelApp/Support/SymbolPainter.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>

#include <algorithm>
#include <cctype>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace sorvel {
namespace {

using Symbol = SymbolPainter::Symbol;
using Set = SymbolPainter::Set;

// Counts every pixel that is not fully transparent, so faint antialiased edges count too. The
// image is scanned in device pixels: a 24-pixel symbol at ratio 2.0 is a 48 by 48 image with 2304
// candidates.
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
    // Walks the enumeration by value, which relies on circleFill being the first enumerator, bell
    // the last, and the values between them having no gaps. A symbol declared after bell is not
    // visited until this bound is moved.
    for (int value = int(Symbol::circleFill); value <= int(Symbol::bell); ++value)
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
        // Each picture is compared with all those before it, so every pair is checked once and two
        // symbols that share a drawing fail here even though their names differ.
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
    // The ratio is 1.0, so a point in the table is also the image's pixel coordinate. An exact
    // match needs a pixel that the shape covers completely; one on an antialiased edge would carry
    // partial alpha and differ.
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
    // The same name may give a different drawing in each set, as gearshape does for line and
    // sidebar. Names with no drawing, the empty one included, give no symbol instead of a default
    // one.
    const std::vector<Row> rows = {
        {"gearshape", Set::line, Symbol::gear},
        {"gearshape", Set::sidebar, Symbol::gearTeeth},
        {"cpu", Set::line, Symbol::cpu},
        {"cpu", Set::sidebar, Symbol::chip},
        {"cpu", Set::card, Symbol::cpu}, // another set's drawing before a placeholder
        {"checkmark.circle.fill", Set::line, Symbol::checkCircle},
        {"checkmark.circle.fill", Set::card, Symbol::tickedCircle},
        {"mic", Set::line, Symbol::microphone},
        {"mic.fill", Set::sidebar, Symbol::microphoneFill},
        {"exclamationmark.triangle.fill", Set::line, Symbol::warningTriangle},
        {"lock.open", Set::line, Symbol::lockOpen},
        {"textformat.abc", Set::sidebar, Symbol::letters},
        {"switch.2", Set::card, Symbol::toggle},
        {"house.fill", Set::line, Symbol::house},
        {"mic.fill", Set::card, Symbol::microphoneFill},
        {"waveform.circle.fill", Set::card, Symbol::waveformCircle},
        {"lock.shield", Set::card, Symbol::shieldLock},
        {"no.such.symbol", Set::card, std::nullopt},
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
    EXPECT_FALSE(SymbolPainter::isDrawn(QStringLiteral("unknown")));
    // The two names differ in their first letter, so different images show that the placeholder
    // carries the initial. The comparison with the ring shows that something is drawn besides the
    // circle.
    for (const Set set : {Set::sidebar, Set::card}) {
        SCOPED_TRACE(int(set));
        const QImage alpha =
            SymbolPainter::pixmap(QStringLiteral("alpha.unknown"), set, colour, 24, 1.0).toImage();
        const QImage beta =
            SymbolPainter::pixmap(QStringLiteral("beta.unknown"), set, colour, 24, 1.0).toImage();
        EXPECT_GT(paintedPixels(QPixmap::fromImage(alpha)), 20);
        EXPECT_NE(alpha, beta);
        const QImage ring = SymbolPainter::pixmap(Symbol::ring, colour, 24, 1.0).toImage();
        EXPECT_NE(alpha, ring);
    }
}

// A step's number in a ring is a drawing of its own, one per number.
TEST(SymbolPainterTest, NumberedCirclesAreRingsAroundTheirNumber) {
    const QColor colour(Qt::white);
    EXPECT_TRUE(SymbolPainter::isDrawn(QStringLiteral("1.circle")));
    EXPECT_TRUE(SymbolPainter::isDrawn(QStringLiteral("12.circle")));
    // The part before the dot has to be a number; a letter there does not make a ring drawing.
    EXPECT_FALSE(SymbolPainter::isDrawn(QStringLiteral("x.circle")));
    const QImage one =
        SymbolPainter::pixmap(QStringLiteral("1.circle"), Set::card, colour, 24, 1.0).toImage();
    const QImage two =
        SymbolPainter::pixmap(QStringLiteral("2.circle"), Set::card, colour, 24, 1.0).toImage();
    EXPECT_GT(paintedPixels(QPixmap::fromImage(one)), 20);
    EXPECT_NE(one, two);
}

// Reads every application source and gives the design names it hands to the painter: string
// literals shaped like a design name ("mic.fill", "folder") that are
// - the argument for a `symbol` or `designName` parameter of a call (the painter's own
//   functions, makeSymbolLabel, buildSectionRow...),
// - assigned to a `symbol` member, or
// - returned by a function whose name says it gives a symbol (tabSymbol, symbol(kind)).
class DesignNameScan {
public:
    // The file is relative to the scanned root and the name is without its quotes. The same name
    // may be recorded several times, once for each place that asks for it.
    struct Use {
        std::string file;
        std::string name;
    };

    explicit DesignNameScan(const std::filesystem::path& root) {
        // These keywords look like function names in front of a bracket. Without the list, `if
        // (const QString symbol = next())` would record `if` as a function that takes a symbol
        // first.
        static const std::set<std::string> control = {"if", "for", "while", "switch", "catch"};
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            const auto extension = entry.path().extension();
            if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp"))
                continue;
            const std::string relative = entry.path().lexically_relative(root).string();
            files.emplace_back(relative, withoutComments(contentsOf(entry.path())));
        }
        // All files are searched for declarations before any is searched for uses, because a call
        // may be read earlier than the header declaring the function. Declarations and calls have
        // the same shape to forEachCall; what tells them apart is whether an argument reads as a
        // type followed by a name.
        for (const auto& [file, code] : files)
            forEachCall(code, [&](const std::string& name, const std::vector<std::string>& args,
                                  std::size_t) {
                if (control.count(name))
                    return;
                for (std::size_t index = 0; index < args.size(); ++index)
                    if (declaresSymbolParameter(args[index]))
                        takers_.insert({name, index});
            });
        for (const auto& [file, code] : files)
            // The painter's own table is what the names are checked against.
            if (!file.starts_with("Support/SymbolPainter."))
                collectUses(file, code);
    }

    const std::vector<Use>& uses() const { return uses_; }

private:
    static std::string contentsOf(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static bool isWordCharacter(char c) {
        // The cast is needed because std::isalnum is undefined for negative values, which a plain
        // char can hold for bytes beyond ASCII.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
    }

    // The index just past the literal that opens at `at`.
    static std::size_t pastLiteral(const std::string& code, std::size_t at) {
        const char quote = code[at];
        // A backslash skips the character after it, so the escaped quote in `"a\"b"` does not end
        // the literal. If the literal is never closed, the result lies beyond the end of the code,
        // so callers must compare it with the size before indexing.
        for (++at; at < code.size() && code[at] != quote; ++at)
            if (code[at] == '\\')
                ++at;
        return at + 1;
    }

    // Comments blanked out; string and character literals kept as they are.
    static std::string withoutComments(const std::string& code) {
        std::string out = code;
        for (std::size_t at = 0; at < out.size();) {
            // Literals are stepped over first, so the slashes in `"a//b"` do not start a comment.
            // Blanking keeps the length and the line breaks, and stops an apostrophe or bracket in
            // a comment from upsetting the later scans.
            if (out[at] == '"' || out[at] == '\'') {
                at = pastLiteral(out, at);
            } else if (out.compare(at, 2, "//") == 0) {
                for (; at < out.size() && out[at] != '\n'; ++at)
                    out[at] = ' ';
            } else if (out.compare(at, 2, "/*") == 0) {
                const std::size_t end = out.find("*/", at + 2);
                // A block comment that is never closed runs to the end of the text.
                const std::size_t stop = end == std::string::npos ? out.size() : end + 2;
                for (; at < stop; ++at)
                    if (out[at] != '\n')
                        out[at] = ' ';
            } else {
                ++at;
            }
        }
        return out;
    }

    // Every `name(arguments)` in the code, with its top-level arguments and where it ends.
    template <typename Visit> static void forEachCall(const std::string& code, Visit&& visit) {
        // The outer loop moves on by one character after a call, not past its end, so nested calls
        // get a visit of their own: `f(g(a), b)` gives f with `g(a)` and ` b`, then g with `a`.
        for (std::size_t at = 0; at < code.size(); ++at) {
            if (code[at] == '"' || code[at] == '\'') {
                // One less than the index past the literal, since the loop's own increment adds it
                // back.
                at = pastLiteral(code, at) - 1;
                continue;
            }
            if (code[at] != '(')
                continue;
            // The name is read backwards from the bracket, over spaces and then over word
            // characters. A qualifier is left out: `Painter::icon(` gives `icon`. A bracket with
            // no word before it gives an empty name and is not visited.
            std::size_t nameEnd = at;
            while (nameEnd > 0 && code[nameEnd - 1] == ' ')
                --nameEnd;
            std::size_t nameStart = nameEnd;
            while (nameStart > 0 && isWordCharacter(code[nameStart - 1]))
                --nameStart;
            // Starts with one empty argument, so a call without arguments still reports one, at
            // index 0.
            std::vector<std::string> args(1);
            int depth = 0;
            std::size_t end = at + 1;
            for (; end < code.size(); ++end) {
                const char c = code[end];
                // A literal is copied whole, so a comma or bracket inside it neither splits the
                // argument nor changes the depth.
                if (c == '"' || c == '\'') {
                    const std::size_t past = pastLiteral(code, end);
                    args.back() += code.substr(end, past - end);
                    end = past - 1;
                    continue;
                }
                if (c == '(' || c == '{' || c == '[')
                    ++depth;
                if (c == ')' || c == '}' || c == ']') {
                    // A closing bracket at depth 0 belongs to the call itself. `end` stays on it,
                    // or equals the code's size if the call is never closed.
                    if (depth == 0)
                        break;
                    --depth;
                }
                if (c == ',' && depth == 0)
                    args.emplace_back();
                else
                    args.back() += c;
            }
            if (nameStart < nameEnd)
                visit(code.substr(nameStart, nameEnd - nameStart), args, end);
        }
    }

    // "const QString& symbol" or "const QString& designName = {}": a type, then the name (not
    // a member, a braced value or a variable declared in a condition).
    static bool declaresSymbolParameter(std::string argument) {
        // The default value is cut off first, because its braces or quotes would otherwise make
        // the next check reject a real parameter.
        if (const std::size_t equals = argument.find('='); equals != std::string::npos)
            argument.resize(equals);
        if (argument.find_first_of("{}().\"") != std::string::npos ||
            argument.find("->") != std::string::npos)
            return false;
        std::vector<std::string> words;
        std::string word;
        // The added space ends the last word, which would otherwise never be stored.
        for (const char c : argument + " ") {
            if (isWordCharacter(c)) {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        // A lone `symbol` is a value being passed on, so at least two words are needed. `const
        // QString& symbol` splits into const, QString and symbol and is accepted; `const auto&
        // symbol` is refused for its auto.
        return words.size() >= 2 && words[words.size() - 2] != "auto" &&
               (words.back() == "symbol" || words.back() == "designName");
    }

    static void addDesignNames(const std::string& file, const std::string& text,
                               std::vector<Use>& uses) {
        for (std::size_t at = 0; at < text.size(); ++at) {
            if (text[at] != '"')
                continue;
            const std::size_t past = pastLiteral(text, at);
            // Both quotes are dropped: for `"mic.fill"` at index 0, past is 10 and the length
            // taken is 10 - 0 - 2 = 8.
            const std::string literal = text.substr(at + 1, past - at - 2);
            at = past - 1;
            // Keeps only lower-case letters, digits and dots, starting with a letter, with no dot
            // at the end and no two in a row. Text such as `Open` or `open file` is therefore
            // ignored, and so is a name that starts with a digit.
            const bool shaped = !literal.empty() &&
                                std::islower(static_cast<unsigned char>(literal[0])) &&
                                literal.back() != '.' && literal.find("..") == std::string::npos &&
                                std::all_of(literal.begin(), literal.end(), [](char c) {
                                    return std::islower(static_cast<unsigned char>(c)) ||
                                           std::isdigit(static_cast<unsigned char>(c)) || c == '.';
                                });
            if (shaped)
                uses.push_back({file, literal});
        }
    }

    void collectUses(const std::string& file, const std::string& code) {
        forEachCall(code, [&](const std::string& name, const std::vector<std::string>& args,
                              std::size_t end) {
            // The whole argument is searched, so both names in `on ? "mic.fill" : "mic"` are
            // taken.
            for (std::size_t index = 0; index < args.size(); ++index)
                if (takers_.count({name, index}))
                    addDesignNames(file, args[index], uses_);
            // A function giving a symbol: every name it returns.
            if (!QString::fromStdString(name).endsWith(QStringLiteral("symbol"),
                                                       Qt::CaseInsensitive))
                return;
            // Tells a definition from a call or a declaration: `symbol(Kind kind) const {` reaches
            // its brace, while `symbol(kind);` and `f(symbol(kind))` stop at the semicolon or
            // bracket.
            std::size_t open = end + 1;
            while (open < code.size() && code[open] != '{' && code[open] != ';' &&
                   code[open] != ')' && code[open] != ',')
                ++open;
            if (open >= code.size() || code[open] != '{')
                return;
            // Finds the brace that closes the body, skipping literals so that a brace inside one
            // is not counted.
            int depth = 0;
            std::size_t close = open;
            for (; close < code.size(); ++close) {
                if (code[close] == '"' || code[close] == '\'') {
                    close = pastLiteral(code, close) - 1;
                    continue;
                }
                if (code[close] == '{')
                    ++depth;
                if (code[close] == '}' && --depth == 0)
                    break;
            }
            const std::string body = code.substr(open, close - open);
            // Each `return` that is a whole word is read up to its semicolon; `returned` does not
            // count. If no semicolon follows, substr stops at the end of the body.
            for (std::size_t at = body.find("return"); at != std::string::npos;
                 at = body.find("return", at + 1))
                if ((at == 0 || !isWordCharacter(body[at - 1])) &&
                    (at + 6 >= body.size() || !isWordCharacter(body[at + 6])))
                    addDesignNames(file, body.substr(at, body.find(';', at) - at), uses_);
        });
        // Covers assignments such as `row.symbol = "folder";`. The checks around the word leave
        // out longer names like `symbols`, and comparisons with `==`.
        for (std::size_t at = code.find("symbol"); at != std::string::npos;
             at = code.find("symbol", at + 1)) {
            if (at > 0 && isWordCharacter(code[at - 1]))
                continue;
            std::size_t next = at + 6;
            while (next < code.size() && code[next] == ' ')
                ++next;
            if (next + 1 < code.size() && code[next] == '=' && code[next + 1] != '=')
                addDesignNames(file, code.substr(next, code.find(';', next) - next), uses_);
        }
    }

    // Function name and argument index of each parameter that takes a design name. It must be
    // complete before collectUses runs, which only reads it.
    std::set<std::pair<std::string, std::size_t>> takers_;
    std::vector<Use> uses_;
};

// Every design name a window asks the painter for has a drawing, so no window shows the
// placeholder ring with a letter. The editor toolbar's names are drawn as text glyphs by the
// Notes pane itself and never reach the painter.
TEST(SymbolPainterTest, EveryDesignNameTheWindowsAskForHasADrawing) {
    // Reads the source tree at run time, so the sources must be present at the path fixed when the
    // test was built.
    const DesignNameScan scan(std::filesystem::path(SORVEL_SOURCE_DIR) / "Sources" / "SorvelApp");
    std::set<std::string> seen;
    for (const auto& use : scan.uses()) {
        if (use.file == "MainWindow/MarkdownFormat.cpp")
            continue;
        seen.insert(use.name);
        EXPECT_TRUE(SymbolPainter::isDrawn(QString::fromStdString(use.name)))
            << use.file << " asks for \"" << use.name << "\", which has no drawing";
    }
    // The scan finds the names asked for in each of its ways.
    for (const char* known : {"waveform.circle.fill", "mic.fill", "speaker.wave.2.fill",
                              "house.fill", "gearshape", "lock.open", "testtube.2"})
        EXPECT_TRUE(seen.count(known)) << known << " was not found in the sources";
}

TEST(SymbolPainterTest, ALabelShowsTheCardSymbolAndKeepsItsName) {
    QLabel label;
    SymbolPainter::apply(label, QStringLiteral("checklist"), 20, QColor(Qt::black));
    EXPECT_EQ(label.size(), QSize(20, 20));
    EXPECT_EQ(label.property(SymbolPainter::nameProperty).toString(), "checklist");
    EXPECT_EQ(label.pixmap().toImage(),
              SymbolPainter::pixmap(Symbol::checklist, QColor(Qt::black), 20, 1.0).toImage());
    // A second call on the same label has to replace both the picture and the stored name. The
    // name `circle` is drawn by the symbol called ring.
    SymbolPainter::apply(label, QStringLiteral("circle"), 20, QColor(Qt::black));
    EXPECT_EQ(label.property(SymbolPainter::nameProperty).toString(), "circle");
    EXPECT_EQ(label.pixmap().toImage(),
              SymbolPainter::pixmap(Symbol::ring, QColor(Qt::black), 20, 1.0).toImage());
}

} // namespace
} // namespace sorvel
