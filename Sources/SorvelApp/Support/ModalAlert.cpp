/*
 * Turns a request into a QMessageBox and the user's click back into an index. Both entry points
 * build the box the same way and keep the returned button list, whose positions are the request's
 * indices, until the box finishes. They differ in lifetime: the blocking one keeps the box on the
 * stack, the other allocates it and lets it delete itself on close.
 */
#include "SorvelApp/Support/ModalAlert.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

#include <memory>

namespace sorvel {

namespace {

// Builds the box with its buttons in the request's order; returns them by index.
std::vector<QAbstractButton*> build(QMessageBox& box, const ModalAlert::Request& request) {
    box.setIcon(request.icon);
    box.setWindowTitle(request.title.isEmpty() ? QApplication::applicationName() : request.title);
    box.setText(request.messageText);
    box.setObjectName(request.objectName);
    box.setInformativeText(request.informativeText);
    std::vector<QAbstractButton*> buttons;
    for (const ModalAlert::Button& button : request.buttons) {
        // A standard button brings its own role as well as its text, so the request's role is
        // ignored for it.
        QPushButton* added = button.standard != QMessageBox::NoButton
                                 ? box.addButton(button.standard)
                                 : box.addButton(button.text, button.role);
        added->setObjectName(button.objectName);
        buttons.push_back(added);
    }
    // An absent or out-of-range index gives null, and the box then keeps its own choice: with two
    // buttons, 0 and 1 are accepted, -1 and 2 are not.
    const auto at = [&](std::optional<int> index) -> QPushButton* {
        if (!index || *index < 0 || *index >= int(buttons.size()))
            return nullptr;
        return qobject_cast<QPushButton*>(buttons[std::size_t(*index)]);
    };
    if (QPushButton* button = at(request.defaultIndex))
        box.setDefaultButton(button);
    if (QPushButton* button = at(request.dismissedIndex))
        box.setEscapeButton(button);
    return buttons;
}

int answerOf(const QMessageBox& box, const std::vector<QAbstractButton*>& buttons,
             const ModalAlert::Request& request) {
    const QAbstractButton* clicked = box.clickedButton();
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        if (buttons[index] == clicked)
            return static_cast<int>(index);
    }
    // Reached when no listed button was clicked, for example when clickedButton() is null.
    return request.dismissedIndex.value_or(-1);
}

} // namespace

int ModalAlert::run(const Request& request) {
    QMessageBox box;
    const std::vector<QAbstractButton*> buttons = build(box, request);
    box.setWindowModality(Qt::ApplicationModal);
    box.raise();
    box.activateWindow();
    box.exec();
    return answerOf(box, buttons, request);
}

QMessageBox* ModalAlert::open(const Request& request, QWidget* parent, Answer answer) {
    auto* box = new QMessageBox(parent);
    const std::vector<QAbstractButton*> buttons = build(*box, request);
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // This function returns before the answer comes, so the lambda holds its own copies of the
    // request and the button list. The box is the connection's context and is still alive while
    // finished is emitted.
    QObject::connect(box, &QMessageBox::finished, box,
                     [box, buttons, request, answer = std::move(answer)] {
                         if (answer)
                             answer(answerOf(*box, buttons, request));
                     });
    box->open();
    return box;
}

} // namespace sorvel
