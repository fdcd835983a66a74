#include "SorvelApp/Dictation/DictationFailurePresenter.hpp"

namespace sorvel {

DictationFailurePresenter::DictationFailurePresenter(QObject* parent) : QObject(parent) {}

void DictationFailurePresenter::report(const QString& text) {
    set(text);
}

void DictationFailurePresenter::clear() {
    set(std::nullopt);
}

void DictationFailurePresenter::set(std::optional<QString> text) {
    if (text == lastErrorText_)
        return;
    lastErrorText_ = std::move(text);
    Q_EMIT changed();
}

} // namespace sorvel
