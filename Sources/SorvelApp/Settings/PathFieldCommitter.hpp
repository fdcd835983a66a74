#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLineEdit;
class QWidget;

namespace sorvel {

// Says when the text of a path field (the vault, the output folder, the watch folder) is
// finished and hands it to its owner, which stores it and runs what follows: a stored path is
// created, watched or written into at once, so a half-typed one must never get there.
//
// Finished means: Return; the focus moving to another control of the same window (Tab, a
// click); the field being hidden (its window closed or hidden, its tab left); or the owner
// saying so (commit(), when it goes away). The focus leaving for another window (the tray's
// menu, a file manager, the folder dialog) finishes nothing: the user comes back and goes on
// typing. Nor does a click on the field's "Choose…" button: what its dialog returns is the
// owner's to store, and a cancelled dialog leaves the typing unfinished.
//
// The same text may be handed over more than once; the owner ignores a repeat.
//
// GUI thread only. Lives no longer than its field.
class PathFieldCommitter final : public QObject {
public:
    // What is known when the field loses the focus.
    struct FocusLoss {
        Qt::FocusReason reason;
        bool focusStaysInWindow; // a control of the field's own window takes the focus
        bool focusGoesToChooser; // that control is the field's "Choose…" button
    };
    // Whether that loss finishes the typing.
    static bool commitsOnFocusLoss(const FocusLoss& loss);

    struct Request {
        QLineEdit* field = nullptr;
        const QWidget* chooser = nullptr; // optional: its folder dialog replaces the text
        std::function<void(const QString& text)> commit;
    };

    explicit PathFieldCommitter(Request request, QObject* parent = nullptr);

    // Hands over the field's text now, whatever the focus.
    void commit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Request request_;
};

} // namespace sorvel
