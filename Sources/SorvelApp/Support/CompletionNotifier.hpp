#pragma once

#include <QObject>

namespace sorvel {

// Raised once by a Completion (Completion.hpp) when its work has ended.
class CompletionNotifier : public QObject {
    Q_OBJECT
Q_SIGNALS:
    void finished();
};

} // namespace sorvel
