#pragma once

#include <QMessageBox>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace sorvel {

// One question to the user: a message, an informative text and buttons. The answer is the index
// of the chosen button; closing the alert without choosing (Escape, the window's close button)
// answers dismissedIndex. The box and each button carry the request's object names, so tests
// find and click them.
//
// run() shows an application-modal box and blocks in its own event loop until it is answered
// (the launch, before any window exists). open() shows a box modal to its parent window and
// returns at once; the answer arrives later through the callback, exactly once. GUI thread only.
class ModalAlert {
public:
    struct Button {
        QString text = {};
        QString objectName = {};
        // The desktop's button layout places buttons by role; buttons of one role keep the order
        // in which they are given.
        QMessageBox::ButtonRole role = QMessageBox::ActionRole;
        // A standard button (its text comes from the desktop) instead of `text`.
        QMessageBox::StandardButton standard = QMessageBox::NoButton;
    };
    struct Request {
        QString objectName = {};
        QString messageText = {};
        QString informativeText = {};
        std::vector<Button> buttons = {};
        // The answer when the alert is closed without a button; none: -1. Escape chooses it.
        std::optional<int> dismissedIndex = std::nullopt;
        // The button Return chooses; none: the desktop's choice by role.
        std::optional<int> defaultIndex = 0;
        // The window title; empty: the application's name.
        QString title = {};
        QMessageBox::Icon icon = QMessageBox::Warning;
    };
    // The alert seam of the launch sequence: tests of its logic answer without a window.
    using Runner = std::function<int(const Request&)>;
    using Answer = std::function<void(int index)>;

    static int run(const Request& request);
    // The box, owned by `parent` and deleted once answered; keep it in a QPointer to avoid asking
    // twice.
    static QMessageBox* open(const Request& request, QWidget* parent, Answer answer);
};

} // namespace sorvel
