#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sorvel {

// Word-level text measures for the echo test of the two-track merge. Pure functions.
namespace TextSimilarity {

// Lower-cases (full Unicode mapping, no locale), turns every punctuation (P*) and symbol (S*)
// code point into a space, splits at Unicode White_Space and drops empty pieces. Tokens are in
// NFC, so canonically equivalent words are equal strings. "don't" gives "don", "t".
std::vector<std::string> normalizedTokens(std::string_view text);

// Dice coefficient of the two token sets: 1 when both are empty, 0 when one is.
double similarity(std::string_view a, std::string_view b);

// The share of a's tokens found in order in b's (longest common subsequence / |a|); 0 when
// either has no tokens.
double containmentCoverage(std::string_view a, std::string_view b);

// The share of x found in order in y; 0 when either is empty.
double tokenCoverage(const std::vector<std::string>& x, const std::vector<std::string>& y);

// Two rows of the classic table: memory proportional to |b|.
std::size_t longestCommonSubsequenceLength(const std::vector<std::string>& a,
                                           const std::vector<std::string>& b);

} // namespace TextSimilarity
} // namespace sorvel
