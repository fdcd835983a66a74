#pragma once

#include "SorvelApp/Support/UserDefaults.hpp"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace sorvel {

// Records, per version of the information pack this build carries, that the user was shown it
// and that the user acknowledged it. Both records live in the user defaults and are written
// through at once; an acknowledgement of an older pack asks for the current one to be shown.
//
// GUI thread only. Never fails.
class LegalNoticeStore : public QObject {
    Q_OBJECT
public:
    static constexpr const char* currentVersion = "2026-09-10.1";
    static constexpr const char* shownVersionKey = "com.sorvel.app.legal.shownVersion";
    static constexpr const char* acknowledgedVersionKey =
        "com.sorvel.app.legal.acknowledgedVersion";

    // Reads both records; a missing value or one that is not a string counts as absent.
    explicit LegalNoticeStore(std::shared_ptr<UserDefaults> defaults, QObject* parent = nullptr);

    std::optional<QString> shownVersion() const { return shownVersion_; }
    std::optional<QString> acknowledgedVersion() const { return acknowledgedVersion_; }

    // True unless the current pack was acknowledged.
    bool needsPresentation() const;

    void markShown();
    // Marks the pack shown, then acknowledged.
    void acknowledge();

Q_SIGNALS:
    void shownVersionChanged();
    void acknowledgedVersionChanged();

private:
    std::shared_ptr<UserDefaults> defaults_;
    std::optional<QString> shownVersion_;
    std::optional<QString> acknowledgedVersion_;
};

} // namespace sorvel
