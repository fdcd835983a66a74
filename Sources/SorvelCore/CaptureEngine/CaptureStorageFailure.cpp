/*
 * Carries a storage failure as a captureFailed error: SorvelError takes the message and error
 * number, while folder and step stay here.
 */
#include "SorvelCore/CaptureEngine/CaptureStorageFailure.hpp"

namespace sorvel {

CaptureStorageFailure::CaptureStorageFailure(std::string message, std::filesystem::path folder,
                                             Step step, int errorNumber)
    : SorvelError(Case::captureFailed, std::move(message), errorNumber), folder_(std::move(folder)),
      step_(step) {}

} // namespace sorvel
