/*
 * Keeps at most one error text and signals only real changes, so repeating a report or clearing
 * twice stays silent.
 */
#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"

namespace sorvel {

void DictationFailurePresenter::report(const QString& text) {
    if (m_lastErrorText == text)
        return;
    m_lastErrorText = text;
    emit changed();
}

void DictationFailurePresenter::clear() {
    if (!m_lastErrorText)
        return;
    m_lastErrorText.reset();
    emit changed();
}

} // namespace sorvel
