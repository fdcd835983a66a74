#pragma once

#include <QObject>

namespace sorvel {

class AppSettingsStore;

// The process-wide announcer of settings changes that observers must hear about. Its signals
// are emitted synchronously on the thread that made the change; receivers on other threads get
// them queued. Observers re-read the setting from their own store.
class AppSettingsNotifier : public QObject {
    Q_OBJECT
public:
    // The one notifier of the process, created on first use (thread-safe).
    static AppSettingsNotifier& shared();

Q_SIGNALS:
    // "com.sorvel.app.notesPrivacyDidChange": includePersonalNotesInSummary changed; `sender` is
    // the store that wrote it.
    void notesPrivacyDidChange(const sorvel::AppSettingsStore* sender);

private:
    AppSettingsNotifier() = default;
};

} // namespace sorvel
