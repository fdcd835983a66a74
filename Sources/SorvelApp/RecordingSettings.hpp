#pragma once

#include "SorvelCore/Contracts/CaptureScope.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"
#include "SorvelCore/Contracts/SpeakerLabels.hpp"
#include "SorvelCore/Summarizer/SummaryFormat.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace sorvel {

// The settings one recording start or one processing run uses, read at that moment.
struct RecordingSettings {
    CaptureScope scope = CaptureScope::defaultScope();
    // None: the system's default input.
    std::optional<std::string> micDeviceUID = std::nullopt;
    SpeakerLabels labels;
    NoteTemplate noteTemplate = NoteTemplate::generic;
    WhisperModel model = WhisperModel::defaultModel;
    // None: detect the language.
    std::optional<std::string> languageHint = std::nullopt;
    // None: no vault configured yet.
    std::optional<std::filesystem::path> vaultFolder = std::nullopt;
    // The summary format a new meeting starts with.
    SummaryFormat summaryFormat = SummaryFormat::meeting;

    friend bool operator==(const RecordingSettings&, const RecordingSettings&) = default;
};

} // namespace sorvel
