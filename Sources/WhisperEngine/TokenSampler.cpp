/*
 * Turns one row of logits into a token. next() first asks greedy() for the largest logit; with a
 * positive temperature it then gathers the topK_ largest finite logits, weights them and draws one
 * with random_. A draw advances the generator, so results depend on the order of calls.
 * logSumExp() is a separate static calculation that uses no sampler state.
 */
#include "WhisperEngine/TokenSampler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace sorvel::whisper {

// topK_ is at least 1 because next() reads top.back() as soon as top holds topK_ entries.
TokenSampler::TokenSampler(double temperature, int topK, std::uint32_t seed, TokenID fallbackToken)
    : temperature_(temperature), topK_(std::max(1, topK)), random_(seed),
      fallbackToken_(fallbackToken) {}

double TokenSampler::logSumExp(std::span<const float> logits) {
    float largest = -std::numeric_limits<float>::infinity();
    for (const float value : logits)
        if (value > largest)
            largest = value;
    if (!std::isfinite(largest))
        return -std::numeric_limits<double>::infinity();
    // Subtracting the largest logit keeps each exponential at or below 1, so large logits cannot
    // overflow: {1000, 1000} sums to 2 and gives 1000 + ln 2.
    double sum = 0.0;
    for (const float value : logits)
        sum += std::exp(static_cast<double>(value) - largest);
    return largest + std::log(sum);
}

TokenID TokenSampler::greedy(std::span<const float> logits) const {
    std::size_t best = 0;
    float bestValue = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < logits.size(); ++i)
        if (logits[i] > bestValue) { // NaN never wins
            bestValue = logits[i];
            best = i;
        }
    return std::isfinite(bestValue) ? static_cast<TokenID>(best) : fallbackToken_;
}

TokenID TokenSampler::next(std::span<const float> logits) {
    const TokenID best = greedy(logits);
    if (temperature_ <= 0.0 || best == fallbackToken_)
        return best;
    // The topK largest finite logits, kept sorted, largest first.
    std::vector<std::pair<float, TokenID>> top;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float value = logits[i];
        if (!std::isfinite(value))
            continue;
        if (static_cast<int>(top.size()) == topK_ && value <= top.back().first)
            continue;
        const auto at = std::find_if(top.begin(), top.end(),
                                     [value](const auto& e) { return value > e.first; });
        top.insert(at, {value, static_cast<TokenID>(i)});
        if (static_cast<int>(top.size()) > topK_)
            top.pop_back();
    }
    // Logits 2 and 1 at temperature 0.5 weigh 1 and e^-2 ≈ 0.135, so the first is drawn about 88%
    // of the time.
    std::vector<double> weights;
    for (const auto& [value, token] : top)
        weights.push_back(
            std::exp((static_cast<double>(value) - top.front().first) / temperature_));
    std::discrete_distribution<std::size_t> draw(weights.begin(), weights.end());
    return top[draw(random_)].second;
}

} // namespace sorvel::whisper
