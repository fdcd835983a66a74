#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sorvel {

// The notes a drive or share taken as the vault hides in the folder under it, told until the
// user has seen them: a notice on Home (its text while present) and one notification for each
// note not told of before in this run. The vault's memory keeps them across runs until seen, and
// the vault probe reports them as they stand at every probe: still covered by the drive, or in
// that folder again while the drive is away. The notice says what holds now and follows the
// probe: a note no longer hidden (moved into the vault, the folder chosen as the vault) goes.
// Its words never name "this note" of another: only the hidden notes by their names.
//
// GUI thread only.
class HiddenNotesNotice : public QObject {
    Q_OBJECT
public:
    struct Request {
        // The user saw these: the memory may forget them. Empty: nothing is kept.
        std::function<void(const std::vector<std::string>& notes)> seen = {};
        // Posts the notification with the notice's words. Empty: none.
        std::function<void(const QString& text)> notify = {};
    };

    explicit HiddenNotesNotice(Request request, QObject* parent = nullptr);

    // Notes reported hidden (paths below the vault), and whether the drive still covers them:
    // the notice shows them, and those not told of yet in this run are told in a notification.
    // Notes the user dismissed in this run are not shown again (a probe may still report them
    // once).
    void show(const std::vector<std::string>& notes, bool covered = true);
    // The user has seen the notice: it goes, and the memory is told.
    void dismiss();

    const std::optional<QString>& text() const { return text_; }
    const std::vector<std::string>& notes() const { return notes_; }

    // Covered: "Your vault's drive or share was mounted over the folder Sorvel had written a
    // note into: <name>. The note is hidden under the drive until it is unmounted." Otherwise:
    // "Sorvel had written a note into the folder your vault's drive or share is mounted on:
    // <name>. The drive isn't there now, so the note is in that folder again; move it into your
    // vault once the drive is back." (several: "<n> notes", their names, "They are …", "they
    // are", "move them").
    static QString noticeText(const std::vector<std::string>& notes, bool covered = true);

Q_SIGNALS:
    void textChanged();

private:
    Request request_;
    std::vector<std::string> notes_;
    std::vector<std::string> told_;
    std::vector<std::string> dismissed_;
    bool covered_ = true;
    std::optional<QString> text_;
};

} // namespace sorvel
