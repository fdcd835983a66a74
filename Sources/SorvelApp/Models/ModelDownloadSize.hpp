#pragma once

#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QString>

#include <cstdint>

namespace sorvel {

// How much a model's checkpoint downloads: the sum of the files of the repository the model
// maps to, rounded, as published. Shown on the model cards so the user knows what to expect.
class ModelDownloadSize {
public:
    ModelDownloadSize() = delete;

    // Approximate bytes of the model's checkpoint download (decimal units).
    static std::uint64_t approximateBytes(WhisperModel model);
    // "150 MB", "1.6 GB": decimal units, one decimal place from a gigabyte on.
    static QString text(WhisperModel model);
};

} // namespace sorvel
