#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace sorvel {

// The Whisper model variants the system can transcribe with. The variant name (rawValue) is a
// model's identity everywhere: settings, note metadata, download keys and folder names.
// Two models are equal when they are the same case.
class WhisperModel {
public:
    enum class Case { production, tiny, base, small, turbo };

    constexpr WhisperModel(Case modelCase) : case_(modelCase) {}

    static const WhisperModel production;
    static const WhisperModel tiny;
    static const WhisperModel base;
    static const WhisperModel small;
    static const WhisperModel turbo;

    // Every case, in declaration order.
    static const std::array<WhisperModel, 5>& allCases();

    // The meeting model when nothing else is chosen, and the dictation feature's default.
    static const WhisperModel defaultModel;
    static const WhisperModel dictationModel;

    // "production", "base", "small", "tiny" in this order; turbo cannot be chosen by word.
    static const std::array<std::string_view, 4>& selectionNames();

    // The environment variable that may name the meeting model: "SORVEL_TEST_MODEL".
    static constexpr std::string_view environmentOverrideKey = "SORVEL_TEST_MODEL";

    // Exact, case-sensitive match of a variant name; anything else gives no model.
    static std::optional<WhisperModel> fromRawValue(std::string_view variantName);
    // Exact, case-sensitive match of a selection name; anything else (also "turbo") gives none.
    static std::optional<WhisperModel> fromSelectionName(std::string_view selectionName);
    // The model named by SORVEL_TEST_MODEL when its value is a variant name, else production.
    // Selection names are not accepted: "production" and "turbo" give production.
    static WhisperModel resolved(const std::map<std::string, std::string>& environment);

    Case modelCase() const { return case_; }
    // The variant name, e.g. "tiny" or "large-v3-v20240930_626MB".
    std::string_view rawValue() const;

    friend bool operator==(WhisperModel a, WhisperModel b) { return a.case_ == b.case_; }

private:
    Case case_;
};

inline constexpr WhisperModel WhisperModel::production{Case::production};
inline constexpr WhisperModel WhisperModel::tiny{Case::tiny};
inline constexpr WhisperModel WhisperModel::base{Case::base};
inline constexpr WhisperModel WhisperModel::small{Case::small};
inline constexpr WhisperModel WhisperModel::turbo{Case::turbo};
inline constexpr WhisperModel WhisperModel::defaultModel{Case::production};
inline constexpr WhisperModel WhisperModel::dictationModel{Case::turbo};

} // namespace sorvel

// Hashing follows the variant name.
template <> struct std::hash<sorvel::WhisperModel> {
    std::size_t operator()(sorvel::WhisperModel model) const noexcept {
        return std::hash<std::string_view>{}(model.rawValue());
    }
};
