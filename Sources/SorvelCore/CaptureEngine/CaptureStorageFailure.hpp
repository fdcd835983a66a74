#pragma once

#include "SorvelCore/Contracts/SorvelError.hpp"

#include <exception>
#include <filesystem>
#include <string>

namespace sorvel {

// A recording could not start because its files could not be stored: a folder could not be
// made, or a file in it not written. It is the captureFailed error the failing step always
// raised, with the same message, and it also tells which folder failed, whether the folder
// itself could not be made, and the system's error number, so the application can say what
// failed (a full disk reads differently from a folder in the way) instead of a device problem.
class CaptureStorageFailure : public SorvelError {
public:
    enum class Step { creatingFolder, writingFile };

    CaptureStorageFailure(std::string message, std::filesystem::path folder, Step step,
                          int errorNumber);

    const std::filesystem::path& folder() const { return folder_; }
    Step step() const { return step_; }

private:
    std::filesystem::path folder_;
    Step step_;
};

} // namespace sorvel
