/*
 * Loads two optional version strings from the user defaults once, at construction, then answers
 * from memory. Showing or acknowledging the pack updates the member through assignAndNotify and
 * writes the defaults. Acknowledging runs the showing step first, so both records end at the
 * current version.
 */
#include "SorvelApp/Support/LegalNoticeStore.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"

#include <string>

namespace sorvel {

namespace {

// Only a stored string counts: the typed string read would also turn a number into text.
std::optional<QString> storedString(const UserDefaults& defaults, const char* key) {
    const auto value = defaults.value(key);
    if (!value)
        return std::nullopt;
    const auto* text = std::get_if<std::string>(&*value);
    if (text == nullptr)
        return std::nullopt;
    return QString::fromStdString(*text);
}

} // namespace

// defaults_ is declared before the two version members, so it is initialised first and they can
// read through it. The pointer must not be null.
LegalNoticeStore::LegalNoticeStore(std::shared_ptr<UserDefaults> defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)),
      shownVersion_(storedString(*defaults_, shownVersionKey)),
      acknowledgedVersion_(storedString(*defaults_, acknowledgedVersionKey)) {}

bool LegalNoticeStore::needsPresentation() const {
    // An absent record is unequal to any string, and so is an older or newer version: only an
    // exact match gives false.
    return acknowledgedVersion_ != QString::fromLatin1(currentVersion);
}

void LegalNoticeStore::markShown() {
    assignAndNotify(this, shownVersion_, std::optional(QString::fromLatin1(currentVersion)),
                    &LegalNoticeStore::shownVersionChanged);
    defaults_->setString(shownVersionKey, currentVersion);
}

void LegalNoticeStore::acknowledge() {
    markShown();
    assignAndNotify(this, acknowledgedVersion_, std::optional(QString::fromLatin1(currentVersion)),
                    &LegalNoticeStore::acknowledgedVersionChanged);
    defaults_->setString(acknowledgedVersionKey, currentVersion);
}

} // namespace sorvel
