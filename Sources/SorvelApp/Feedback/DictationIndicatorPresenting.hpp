#pragma once

#include <QString>

namespace sorvel {

// What the dictation controller shows while listening and after a dictation. GUI thread.
class DictationIndicatorPresenting {
public:
    virtual ~DictationIndicatorPresenting() = default;
    virtual void showListening() = 0;
    virtual void hide() = 0;
    // A short text notice that hides itself after a few seconds.
    virtual void showNotice(const QString& text) = 0;
};

} // namespace sorvel
