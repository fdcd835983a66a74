/*
 * Maps a model to a fixed download size in decimal bytes and formats that figure for display;
 * nothing is measured or fetched.
 */
#include "SorvelApp/Models/ModelDownloadSize.hpp"

namespace sorvel {

std::uint64_t ModelDownloadSize::approximateBytes(WhisperModel model) {
    // Production and turbo map to the same checkpoint repository.
    switch (model.modelCase()) {
    case WhisperModel::Case::tiny:
        return 150'000'000;
    case WhisperModel::Case::base:
        return 290'000'000;
    case WhisperModel::Case::small:
        return 970'000'000;
    case WhisperModel::Case::production:
    case WhisperModel::Case::turbo:
        return 1'600'000'000;
    }
    return 0;
}

QString ModelDownloadSize::text(WhisperModel model) {
    const std::uint64_t bytes = approximateBytes(model);
    if (bytes >= 1'000'000'000)
        return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / 1e9, 0, 'f', 1);
    // Adding half a megabyte makes the integer division round to nearest: 970'000'000 gives "970
    // MB", and the fallback 0 gives "0 MB".
    return QStringLiteral("%1 MB").arg((bytes + 500'000) / 1'000'000);
}

} // namespace sorvel
