#include "SorvelCore/CaptureEngine/CaptureStorageFailure.hpp"

#include <cerrno>
#include <system_error>

namespace sorvel {

CaptureStorageFailure::CaptureStorageFailure(std::string message, std::filesystem::path folder,
                                             Step step, int errorNumber)
    : SorvelError(Case::captureFailed, std::move(message)), folder_(std::move(folder)), step_(step),
      errorNumber_(errorNumber) {}

bool CaptureStorageFailure::isOutOfSpace() const {
    return errorNumber_ == ENOSPC || errorNumber_ == EDQUOT;
}

int CaptureStorageFailure::errorNumberOf(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().value();
    return 0;
}

} // namespace sorvel
