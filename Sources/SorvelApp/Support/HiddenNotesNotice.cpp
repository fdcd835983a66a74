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

void HiddenNotesNotice::show(const std::vector<std::string>& notes) {
    bool added = false;
    std::vector<std::string> untold;
    for (const std::string& note : notes) {
        if (holds(dismissed_, note) || holds(notes_, note))
            continue;
        notes_.push_back(note);
        added = true;
        if (!holds(told_, note)) {
            told_.push_back(note);
            untold.push_back(note);
        }
    }
    if (!added)
        return;
    assignAndNotify(this, text_, std::optional(noticeText(notes_)),
                    &HiddenNotesNotice::textChanged);
    if (!untold.empty() && request_.notify)
        request_.notify(noticeText(untold));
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

QString HiddenNotesNotice::noticeText(const std::vector<std::string>& notes) {
    QStringList names;
    for (const std::string& note : notes)
        names << QString::fromStdString(note);
    const bool one = notes.size() == 1;
    return QStringLiteral("Your vault's drive or share was mounted over the folder Sorvel had "
                          "written %1 into: %2. %3 hidden under the drive until it is unmounted.")
        .arg(one ? QStringLiteral("a note") : QStringLiteral("%1 notes").arg(notes.size()),
             names.join(QStringLiteral(", ")),
             one ? QStringLiteral("The note is") : QStringLiteral("They are"));
}

} // namespace sorvel
