/*
 * Holds the state of one model preparation at a time and turns it into status text. begin() hands
 * out a token, update() and finish() move the state on while that token is current, and reset()
 * returns to idle. The fields are rewritten together before changed() is emitted, so a listener
 * sees a consistent state.
 */
#include "SorvelApp/Dictation/DictationModelPreparation.hpp"

#include <algorithm>
#include <cmath>

namespace sorvel {

DictationModelPreparation::DictationModelPreparation(QObject* parent) : QObject(parent) {}

QUuid DictationModelPreparation::begin() {
    // The new token makes updates and tokened finishes of an earlier operation stale.
    m_operation = QUuid::createUuid();
    m_isPreparing = true;
    m_isReady = false;
    m_progress.reset();
    m_stage = ModelPreparationState::checking();
    m_errorMessage.reset();
    emit changed();
    return m_operation;
}

void DictationModelPreparation::update(const ModelPreparationState& state, const QUuid& operation) {
    // Updates are queued from another thread and can arrive after finish(), which keeps the token,
    // so m_isPreparing is tested as well.
    if (!m_isPreparing || operation != m_operation)
        return;
    m_stage = state;
    // NaN would pass through std::clamp unchanged, so it is ruled out first; a fraction of 1.2
    // becomes 1.0.
    if (state.kind == ModelPreparationState::Kind::downloading && std::isfinite(state.fraction))
        m_progress = std::clamp(state.fraction, 0.0, 1.0);
    else
        m_progress.reset();
    emit changed();
}

void DictationModelPreparation::finish(const std::optional<QString>& error,
                                       const std::optional<QUuid>& operation) {
    if (operation && *operation != m_operation)
        return;
    m_isPreparing = false;
    m_progress.reset();
    m_errorMessage = error;
    // An error leaves isReady() false and no stage, so statusText() shows the error alone.
    m_isReady = !error;
    if (error)
        m_stage.reset();
    else
        m_stage = ModelPreparationState::ready();
    emit changed();
}

void DictationModelPreparation::reset() {
    m_operation = QUuid::createUuid();
    m_isPreparing = false;
    m_isReady = false;
    m_progress.reset();
    m_stage.reset();
    m_errorMessage.reset();
    emit changed();
}

std::optional<QString> DictationModelPreparation::statusText() const {
    if (m_errorMessage)
        return m_errorMessage;
    if (m_isPreparing) {
        if (!m_stage)
            return QStringLiteral("Preparing dictation model…");
        switch (m_stage->kind) {
        case ModelPreparationState::Kind::downloading:
            return preparingCaption(true, m_progress);
        case ModelPreparationState::Kind::checking:
            return QStringLiteral("Checking installed dictation model…");
        case ModelPreparationState::Kind::preparing:
            return QStringLiteral("Preparing dictation model and tokenizer…");
        case ModelPreparationState::Kind::ready:
            // The loader can report ready before finish() is called, so the text does not yet say
            // prepared.
            return QStringLiteral("Finishing dictation preparation…");
        }
    }
    if (m_isReady)
        return QStringLiteral("Dictation model prepared");
    return std::nullopt;
}

std::optional<QString> DictationModelPreparation::preparingCaption(bool isPreparing,
                                                                   std::optional<double> progress) {
    if (!isPreparing)
        return std::nullopt;
    // Without a usable fraction the caption has no percentage; 0.424 would give 42%.
    if (!progress || !std::isfinite(*progress))
        return QStringLiteral("Preparing dictation model…");
    // std::lround rounds halves away from zero (0.5% shows as 1%).
    const long whole = std::lround(std::clamp(*progress, 0.0, 1.0) * 100.0);
    return QStringLiteral("Downloading dictation model… %1%").arg(whole);
}

} // namespace sorvel
