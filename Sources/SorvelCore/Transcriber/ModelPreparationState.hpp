#pragma once

#include <functional>
#include <string>

namespace sorvel {

// How far getting a model usable has come. Two downloading states are equal when their
// fractions are equal; the other kinds carry no payload (fraction is then 0).
struct ModelPreparationState {
    enum class Kind { downloading, checking, preparing, ready };

    Kind kind = Kind::checking;
    // Completed fraction of the download, 0 to 1; meaningful only for downloading.
    double fraction = 0;

    static ModelPreparationState downloading(double completedFraction) {
        return {Kind::downloading, completedFraction};
    }
    static ModelPreparationState checking() { return {Kind::checking, 0}; }
    static ModelPreparationState preparing() { return {Kind::preparing, 0}; }
    static ModelPreparationState ready() { return {Kind::ready, 0}; }

    friend bool operator==(const ModelPreparationState& a, const ModelPreparationState& b) {
        return a.kind == b.kind && (a.kind != Kind::downloading || a.fraction == b.fraction);
    }

    // "downloading(0.5)", "checking", "preparing", "ready": for logs and test messages.
    std::string description() const;
};

// Receives preparation states; may be called on any thread.
using ModelStateCallback = std::function<void(const ModelPreparationState&)>;

// Receives a completed fraction (0 to 1); may be called on any thread.
using ProgressCallback = std::function<void(double fraction)>;

} // namespace sorvel
