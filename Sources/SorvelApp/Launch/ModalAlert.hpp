#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace sorvel {

// One modal question to the user: a message, an informative text and buttons shown left to
// right in the given order. The answer is the index of the chosen button; closing the alert
// without choosing (Escape, the window's close button) answers dismissedIndex.
//
// run() shows an application-modal QMessageBox and blocks in its own event loop until it is
// answered; the box and each button carry the request's object names, so tests find and click
// them. GUI thread only.
class ModalAlert {
public:
    struct Button {
        QString text;
        QString objectName;
    };
    struct Request {
        QString objectName;
        QString messageText;
        QString informativeText;
        std::vector<Button> buttons;
        // The answer when the alert is closed without a button; none: -1.
        std::optional<int> dismissedIndex = std::nullopt;
    };
    // The alert seam of the launch sequence: tests of its logic answer without a window.
    using Runner = std::function<int(const Request&)>;

    static int run(const Request& request);
};

} // namespace sorvel
