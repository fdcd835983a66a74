/*
 * Turns each report of hidden notes into a notice text and at most one notification. show drops
 * dismissed names, works out which of the rest are new in this run, and updates the text only when
 * the list or the cover state changed. dismiss moves the shown names to dismissed_ and hands them
 * to the seen callback.
 */
#include "SorvelApp/Support/HiddenNotesNotice.hpp"

#include "SorvelApp/Support/ObservableProperty.hpp"

#include <algorithm>

namespace sorvel {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

} // namespace

HiddenNotesNotice::HiddenNotesNotice(Request request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {}

void HiddenNotesNotice::show(const std::vector<std::string>& notes, bool covered) {
    std::vector<std::string> shown;
    std::vector<std::string> untold;
    for (const std::string& note : notes) {
        // Also drops repeats within one report: a, a, b with b dismissed shows only a.
        if (holds(dismissed_, note) || holds(shown, note))
            continue;
        shown.push_back(note);
        // told_ is never trimmed, so a note that goes and comes back returns to the notice without
        // a second notification.
        if (!holds(told_, note)) {
            told_.push_back(note);
            untold.push_back(note);
        }
    }
    // Every name in notes_ is also in told_, so an untold name makes the lists differ and is not
    // lost by this return.
    if (shown == notes_ && covered == covered_)
        return;
    notes_ = std::move(shown);
    covered_ = covered;
    const std::optional<QString> text =
        notes_.empty() ? std::nullopt : std::optional(noticeText(notes_, covered_));
    assignAndNotify(this, text_, text, &HiddenNotesNotice::textChanged);
    if (!untold.empty() && request_.notify)
        request_.notify(noticeText(untold, covered_));
}

void HiddenNotesNotice::dismiss() {
    if (notes_.empty())
        return;
    const std::vector<std::string> seen = std::move(notes_);
    notes_.clear();
    dismissed_.insert(dismissed_.end(), seen.begin(), seen.end());
    assignAndNotify(this, text_, std::optional<QString>(), &HiddenNotesNotice::textChanged);
    if (request_.seen)
        request_.seen(seen);
}

QString HiddenNotesNotice::noticeText(const std::vector<std::string>& notes, bool covered) {
    QStringList names;
    for (const std::string& note : notes)
        names << QString::fromStdString(note);
    const bool one = notes.size() == 1;
    const QString counted =
        one ? QStringLiteral("a note") : QStringLiteral("%1 notes").arg(notes.size());
    // The multi-argument arg fills all places in one pass, so a note name containing "%3" stays as
    // written.
    if (!covered)
        return QStringLiteral(
                   "Sorvel had written %1 into the folder your vault's drive or share is "
                   "mounted on: %2. The drive isn't there now, so %3 in that folder "
                   "again; move %4 into your vault once the drive is back.")
            .arg(counted, names.join(QStringLiteral(", ")),
                 one ? QStringLiteral("the note is") : QStringLiteral("they are"),
                 one ? QStringLiteral("it") : QStringLiteral("them"));
    return QStringLiteral("Your vault's drive or share was mounted over the folder Sorvel had "
                          "written %1 into: %2. %3 hidden under the drive until it is unmounted.")
        .arg(counted, names.join(QStringLiteral(", ")),
             one ? QStringLiteral("The note is") : QStringLiteral("They are"));
}

} // namespace sorvel
