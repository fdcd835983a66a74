#pragma once

#include <exception>

namespace sorvel {

// Why the model center refused to start a preparation. what() is the user-facing description.
class ModelCenterError : public std::exception {
public:
    enum class Case { alreadyPreparing, pipelineBusy };

    explicit ModelCenterError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    const char* what() const noexcept override;

private:
    Case case_;
};

} // namespace sorvel
