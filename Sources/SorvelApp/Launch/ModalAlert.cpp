/*
 * Builds a warning box from the request, blocks until it is answered, and turns the clicked button
 * back into its position in the request's list.
 */
#include "SorvelApp/Launch/ModalAlert.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace sorvel {

int ModalAlert::run(const Request& request) {
    QMessageBox box(QMessageBox::Warning, QApplication::applicationName(), request.messageText,
                    QMessageBox::NoButton);
    box.setObjectName(request.objectName);
    box.setInformativeText(request.informativeText);
    box.setWindowModality(Qt::ApplicationModal);
    std::vector<QAbstractButton*> buttons;
    for (const Button& button : request.buttons) {
        // One role for all: the box then keeps the order in which they were added.
        QPushButton* added = box.addButton(button.text, QMessageBox::ActionRole);
        added->setObjectName(button.objectName);
        buttons.push_back(added);
    }
    if (!buttons.empty())
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons.front()));
    box.raise();
    box.activateWindow();
    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    // Matching is by pointer, so buttons with equal texts stay distinct: a click on the second of
    // three returns 1.
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        if (buttons[index] == clicked)
            return static_cast<int>(index);
    }
    // With an empty button list Qt adds its own OK button, which is not in buttons, so that click
    // ends here too.
    return request.dismissedIndex.value_or(-1);
}

} // namespace sorvel
