/*
 * Routes a model choice to whoever must act on it: dictation changes go to the attached dictation
 * stack, or straight to the settings store while there is none, and meeting changes go to the
 * store.
 */
#include "SorvelApp/ModelActivation.hpp"

#include "SorvelApp/Dictation/DictationServices.hpp"

namespace sorvel {

ModelActivation::ModelActivation(std::shared_ptr<AppSettingsStore> settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)) {}

void ModelActivation::attach(DictationServices& dictation) {
    dictation_ = &dictation;
}

void ModelActivation::activate(WhisperModel model, ModelUse use) {
    if (use == ModelUse::dictation) {
        if (dictation_) {
            dictation_->activateDictationModel(model);
            return;
        }
        settings_->setDictationWhisperModel(model);
        return;
    }
    // A new model reaches its followers through the store; the same one is announced here.
    const bool sameModel = settings_->whisperModel() == model;
    // The comparison has to be made before this write; afterwards both sides would be equal.
    settings_->setWhisperModel(model);
    if (sameModel && dictation_)
        Q_EMIT meetingModelReaffirmed();
}

bool ModelActivation::changesAreBlocked() const {
    return dictation_ ? dictation_->modelChangesAreBlocked() : true;
}

} // namespace sorvel
