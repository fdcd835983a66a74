/*
 * Translates model cases to variant names and back, and picks the meeting model from a map of
 * environment variables. fromRawValue() searches allCases() by rawValue(), so a new case must be
 * added to both before its name is recognised. The selection words are a separate, shorter list,
 * which selectionNames() and fromSelectionName() must keep in step.
 */
#include "SorvelCore/Transcriber/WhisperModel.hpp"

namespace sorvel {

const std::array<WhisperModel, 5>& WhisperModel::allCases() {
    static const std::array<WhisperModel, 5> cases{production, tiny, base, small, turbo};
    return cases;
}

const std::array<std::string_view, 4>& WhisperModel::selectionNames() {
    static const std::array<std::string_view, 4> names{"production", "base", "small", "tiny"};
    return names;
}

std::string_view WhisperModel::rawValue() const {
    switch (case_) {
    case Case::production:
        return "large-v3-v20240930_626MB";
    case Case::tiny:
        return "tiny";
    case Case::base:
        return "base";
    case Case::small:
        return "small";
    case Case::turbo:
        return "large-v3-v20240930_turbo_632MB";
    }
    // Reached only when case_ holds a value outside the enumerators.
    return "";
}

std::optional<WhisperModel> WhisperModel::fromRawValue(std::string_view variantName) {
    for (const auto model : allCases())
        if (model.rawValue() == variantName)
            return model;
    return std::nullopt;
}

std::optional<WhisperModel> WhisperModel::fromSelectionName(std::string_view selectionName) {
    if (selectionName == "production")
        return production;
    if (selectionName == "base")
        return base;
    if (selectionName == "small")
        return small;
    if (selectionName == "tiny")
        return tiny;
    return std::nullopt;
}

// An unknown value is not an error: "tiny" gives tiny, while "Tiny" or an unset variable gives the
// default.
WhisperModel WhisperModel::resolved(const std::map<std::string, std::string>& environment) {
    const auto found = environment.find(std::string(environmentOverrideKey));
    if (found != environment.end())
        if (auto model = fromRawValue(found->second))
            return *model;
    return defaultModel;
}

} // namespace sorvel
