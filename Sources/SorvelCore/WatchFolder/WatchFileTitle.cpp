/*
 * Turns a recording's file name into a note title. title cuts the name to its stem and asks
 * isMachineGenerated whether it looks like a device's work; if so, or if humanize leaves nothing,
 * the title is "Voice note " and the UTC time, otherwise the tidied stem. Word lengths and digit
 * shares are counted in grapheme clusters, so an accented letter normally counts once however it
 * is encoded. Nothing is kept between calls.
 */
#include "SorvelCore/WatchFolder/WatchFileTitle.hpp"

#include "SorvelCore/Support/UTCTime.hpp"
#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <cstdio>
#include <memory>
#include <vector>

namespace sorvel::WatchFileTitle {

namespace {

// Compared with the upper-cased stem, so entries must be upper case: "img_0042" matches "IMG_".
constexpr std::array<std::string_view, 5> machinePrefixes{"IMG_", "PTT-", "VN-", "REC-", "WA"};
constexpr double digitRatioThreshold = 0.6;
constexpr std::size_t minimumWordLength = 3;

icu::UnicodeString toICU(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The grapheme clusters of well-formed UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> graphemes(std::string_view text) {
    // Break positions are UTF-16 offsets, so clusters are cut from this copy, not from the UTF-8
    // input. It must also outlive the iterator, which reads it.
    const icu::UnicodeString utf16 = toICU(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::vector<std::string> clusters;
    if (U_FAILURE(status)) {
        // Without break data, fall back to one character per scalar.
        for (char32_t scalar : UnicodeText::scalars(text)) {
            std::string one;
            UnicodeText::appendScalar(one, scalar);
            clusters.push_back(std::move(one));
        }
        return clusters;
    }
    breaks->setText(utf16);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next())
        clusters.push_back(toUTF8(utf16.tempSubStringBetween(start, end)));
    return clusters;
}

char32_t firstScalar(std::string_view character) {
    const auto scalars = UnicodeText::scalars(character);
    return scalars.empty() ? U'\0' : scalars.front();
}

bool isLetter(std::string_view character) {
    // Only the first scalar is tested, so a letter followed by combining marks is still a letter.
    return u_hasBinaryProperty(static_cast<UChar32>(firstScalar(character)), UCHAR_ALPHABETIC);
}

bool isNumber(std::string_view character) {
    // Covers more than 0 to 9: a sign such as "½" has a numeric type too.
    return u_getIntPropertyValue(static_cast<UChar32>(firstScalar(character)),
                                 UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string uppercased(std::string_view text) {
    // The root locale keeps the result independent of the user's settings; under Turkish rules
    // "img_" would become "İMG_" and miss its prefix.
    return toUTF8(toICU(text).toUpper(icu::Locale::getRoot()));
}

bool isUUID(std::string_view stem) {
    // The layout is 8-4-4-4-12 hex digits, hence hyphens at 8, 13, 18 and 23. The digit share
    // alone would not do, because a group such as "deadbeef" passes for a word there.
    if (stem.size() != 36)
        return false;
    for (std::size_t i = 0; i < stem.size(); ++i) {
        const char c = stem[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool isMostlyDigitsWithNoWord(std::string_view stem) {
    // An empty stem, as from ".m4a", offers no name, and returning here keeps the share below from
    // dividing by zero.
    if (stem.empty())
        return true;
    // Pieces between non-alphanumeric scalars; a piece of three or more letters is a word.
    std::string piece;
    const auto pieceIsWord = [&] {
        const auto characters = graphemes(piece);
        if (characters.size() < minimumWordLength)
            return false;
        for (const auto& character : characters)
            if (!isLetter(character))
                return false;
        return true;
    };
    for (char32_t scalar : UnicodeText::scalars(stem)) {
        if (UnicodeText::isAlphanumeric(scalar)) {
            UnicodeText::appendScalar(piece, scalar);
            continue;
        }
        if (pieceIsWord())
            return false;
        piece.clear();
    }
    // The loop tests a piece only when a separator ends it, so the last one is tested here.
    if (pieceIsWord())
        return false;

    const auto characters = graphemes(stem);
    std::size_t counted = 0;
    for (const auto& character : characters)
        if (character == "-" || isNumber(character))
            ++counted;
    // "memo12345678" is one mixed piece and so no word; 8 of its 12 characters count, about 0.67,
    // which makes it machine-made. "memo 12345678" never gets this far, since "memo" is a word.
    // Spaces and underscores add to the total only.
    return static_cast<double>(counted) / static_cast<double>(characters.size()) >=
           digitRatioThreshold;
}

bool isMachineGenerated(std::string_view stem) {
    const std::string upper = uppercased(stem);
    for (std::string_view prefix : machinePrefixes)
        if (upper.starts_with(prefix))
            return true;
    return isUUID(stem) || isMostlyDigitsWithNoWord(stem);
}

std::string formatted(double date) {
    const auto f = UTCTime::fields(date);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", f.year, f.month, f.day, f.hour,
                  f.minute);
    return text;
}

std::string humanize(std::string_view stem) {
    // Runs of "-" and "_" become one space, then runs of white space become one space.
    std::string spaced;
    // Starts false, so leading separators also leave one space, which the trim below removes.
    bool inRun = false;
    for (char32_t scalar : UnicodeText::scalars(stem)) {
        const bool separator =
            scalar == U'-' || scalar == U'_' || UnicodeText::isWhitespaceOrNewline(scalar);
        if (separator) {
            if (!inRun)
                spaced += ' ';
            inRun = true;
        } else {
            UnicodeText::appendScalar(spaced, scalar);
            inRun = false;
        }
    }
    const std::string trimmed = UnicodeText::trimmed(spaced, UnicodeText::isHorizontalWhitespace);
    if (trimmed.empty())
        return {};
    const auto characters = graphemes(trimmed);
    std::string rest;
    for (std::size_t i = 1; i < characters.size(); ++i)
        rest += characters[i];
    // The first cluster is raised whole, keeping its accents, and the rest is lowered:
    // "team__SYNC-notes" becomes "Team sync notes".
    return uppercased(characters.front()) + UnicodeText::lowercased(rest);
}

std::string_view lastComponent(std::string_view name) {
    const auto slash = name.rfind('/');
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

} // namespace

std::string title(std::string_view fileName, double date) {
    // Repaired before anything else, since the helpers split and convert the text as well-formed
    // UTF-8.
    const std::string name = UnicodeText::repaired(lastComponent(fileName));
    const auto dot = name.rfind('.');
    // Only the last extension goes: "a.b.ogg" gives "a.b".
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string generated = "Voice note " + formatted(date);
    if (isMachineGenerated(stem))
        return generated;
    // A name made only of separators has nothing to show.
    std::string tidy = humanize(stem);
    return tidy.empty() ? generated : tidy;
}

} // namespace sorvel::WatchFileTitle
