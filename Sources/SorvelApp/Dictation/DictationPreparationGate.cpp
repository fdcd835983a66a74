/*
 * Decides one trigger press from a snapshot of the preparation state, testing blocked first, then
 * preparing, then ready, then failed or not prepared. A refusal calls both callbacks before it
 * returns false, so both must be set; a press that is let through calls neither.
 */
#include "SorvelApp/Dictation/DictationPreparationGate.hpp"

namespace sorvel::DictationPreparationGate {

bool allowTrigger(const Request& request) {
    if (request.isBlocked) {
        const QString text = QStringLiteral(
            "Dictation is paused while another recording or processing job finishes.");
        request.showNotice(text);
        request.report(text);
        return false;
    }
    if (request.isPreparing) {
        // The indicator gets the short status, while the report adds what to do next.
        const QString notice =
            request.status.value_or(QStringLiteral("Preparing dictation model…"));
        request.showNotice(notice);
        request.report(notice + QStringLiteral(" Try the shortcut again when preparation finishes. "
                                               "Progress is in Home and Settings › Dictation."));
        return false;
    }
    // A failure outweighs readiness: with isReady true and a failure set, the press is refused
    // with the Retry text.
    if (request.isReady && !request.failure)
        return true;
    const QString text =
        request.failure
            ? QStringLiteral(
                  "Dictation setup needs attention. Open Settings › Dictation and choose Retry.")
            : QStringLiteral(
                  "Prepare the dictation model in Settings › Dictation before recording.");
    request.showNotice(text);
    // The report puts the failure's own text before the advice; the notice shows the advice alone.
    request.report(request.failure ? *request.failure + QLatin1Char(' ') + text : text);
    return false;
}

} // namespace sorvel::DictationPreparationGate
