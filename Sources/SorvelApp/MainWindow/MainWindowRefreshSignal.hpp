#pragma once

#include <QObject>

namespace sorvel {

// The main window's shared reload counter: panes reload what they show whenever `revision`
// changes (its value carries no meaning). One per process; GUI thread only.
class MainWindowRefreshSignal final : public QObject {
    Q_OBJECT
    Q_PROPERTY(qint64 revision READ revision NOTIFY revisionChanged)

public:
    using QObject::QObject;

    qint64 revision() const { return revision_; }
    // Adds 1 and tells the observers.
    void bump();

signals:
    void revisionChanged();

private:
    qint64 revision_ = 0;
};

} // namespace sorvel
