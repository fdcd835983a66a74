#pragma once

#include <QString>

#include <functional>
#include <optional>

namespace sorvel {

// The rule applied on every trigger press: may a dictation start now, and if not, what the
// user is told (a notice in the listening indicator and a reported failure).
//
// GUI thread; the callbacks run synchronously.
namespace DictationPreparationGate {

struct Request {
    bool isPreparing = false;
    std::optional<QString> status = std::nullopt;
    bool isReady = false;
    std::optional<QString> failure = std::nullopt;
    bool isBlocked = false;
    std::function<void(const QString&)> showNotice = {};
    std::function<void(const QString&)> report = {};
};

bool allowTrigger(const Request& request);

} // namespace DictationPreparationGate

} // namespace sorvel
