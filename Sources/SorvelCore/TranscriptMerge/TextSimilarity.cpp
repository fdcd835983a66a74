/*
 * Measures how alike two pieces of text are by comparing words instead of characters.
 * normalizedTokens turns text into comparable words; similarity then compares them as sets,
 * ignoring order and repeats, while the two coverage functions respect both by way of
 * longestCommonSubsequenceLength. containmentCoverage tokenizes its inputs itself, whereas
 * tokenCoverage takes token lists the caller already holds.
 */
#include "SorvelCore/TranscriptMerge/TextSimilarity.hpp"

#include "SorvelCore/Support/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <set>

namespace sorvel::TextSimilarity {

namespace {
// Combining marks fall to the default branch, so a decomposed accent stays inside its word until
// NFC composes it.
bool isPunctuationOrSymbol(UChar32 c) {
    switch (u_charType(c)) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
        return true;
    default:
        return false;
    }
}
} // namespace

std::vector<std::string> normalizedTokens(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the machine's language. Lower-casing comes
    // before the loop because it can change the text's length.
    unicode.toLower(icu::Locale::getRoot());
    std::vector<std::string> tokens;
    icu::UnicodeString current;
    const auto flush = [&] {
        if (current.isEmpty())
            return;
        std::string utf8;
        current.toUTF8String(utf8);
        tokens.push_back(UnicodeText::nfc(utf8));
        current.remove();
    };
    for (int32_t i = 0; i < unicode.length();) {
        const UChar32 c = unicode.char32At(i);
        i += U16_LENGTH(c);
        if (isPunctuationOrSymbol(c) || u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            flush();
        else
            current.append(c);
    }
    // The last word may have no separator after it, so it needs its own flush.
    flush();
    return tokens;
}

double similarity(std::string_view a, std::string_view b) {
    const auto listA = normalizedTokens(a);
    const auto listB = normalizedTokens(b);
    if (listA.empty() && listB.empty())
        return 1.0;
    if (listA.empty() || listB.empty())
        return 0.0;
    // Repeats collapse in the sets: "yes yes ok" against "ok yes sure" shares 2 words between sets
    // of 2 and 3, giving 2 * 2 / 5 = 0.8.
    const std::set<std::string> setA(listA.begin(), listA.end());
    const std::set<std::string> setB(listB.begin(), listB.end());
    std::size_t shared = 0;
    for (const auto& token : setA)
        shared += setB.count(token);
    return 2.0 * static_cast<double>(shared) / static_cast<double>(setA.size() + setB.size());
}

std::size_t longestCommonSubsequenceLength(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
    std::vector<std::size_t> previous(b.size() + 1, 0);
    std::vector<std::size_t> current(b.size() + 1, 0);
    for (const auto& tokenA : a) {
        for (std::size_t j = 1; j <= b.size(); ++j)
            current[j] =
                tokenA == b[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        // After the swap previous holds the finished row. The stale row in current is overwritten
        // from index 1 on, and index 0 stays 0 in both.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double containmentCoverage(std::string_view a, std::string_view b) {
    const auto tokensA = normalizedTokens(a);
    const auto tokensB = normalizedTokens(b);
    if (tokensA.empty() || tokensB.empty())
        return 0.0;
    return static_cast<double>(longestCommonSubsequenceLength(tokensA, tokensB)) /
           static_cast<double>(tokensA.size());
}

double tokenCoverage(const std::vector<std::string>& x, const std::vector<std::string>& y) {
    if (x.empty() || y.empty())
        return 0.0;
    // The length is the same either way round; this order sizes the table rows by x.
    return static_cast<double>(longestCommonSubsequenceLength(y, x)) /
           static_cast<double>(x.size());
}

} // namespace sorvel::TextSimilarity
