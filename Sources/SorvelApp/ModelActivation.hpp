#pragma once

#include "SorvelApp/Models/ModelUse.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QObject>
#include <QPointer>

#include <memory>

namespace sorvel {

class DictationServices;

// Whether a speech-model change may happen now, and the change itself: what the model center
// and the wizard ask before and when they switch models. Built before them, so until the
// dictation stack is attached (the stack holds the whole busy rule) every change counts as
// blocked and an activation only writes the setting.
//
// GUI thread only.
class ModelActivation : public QObject {
    Q_OBJECT
public:
    explicit ModelActivation(std::shared_ptr<AppSettingsStore> settings, QObject* parent = nullptr);

    // Once, when the dictation stack exists; held weakly, so its end blocks changes again.
    void attach(DictationServices& dictation);

    // Writes the model's setting for the use; what follows the setting re-arms from the store.
    // Once attached, a dictation model goes through the stack (prepared over even when it stays
    // the same) and a meeting model that stays the same announces meetingModelReaffirmed.
    void activate(WhisperModel model, ModelUse use);
    bool changesAreBlocked() const;

Q_SIGNALS:
    // The meeting model was activated again without changing the store.
    void meetingModelReaffirmed();

private:
    std::shared_ptr<AppSettingsStore> settings_;
    QPointer<DictationServices> dictation_;
};

} // namespace sorvel
