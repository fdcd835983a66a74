/*
 * Asks whether to quit during a recording and hands the answer back as a button index. The order
 * of the button list ties the parts together: the dismissed index, the default index and the test
 * in the answer callback all refer to positions in it.
 */
#include "SorvelApp/Panel/RecordingQuitConfirmation.hpp"

#include "SorvelApp/Support/ModalAlert.hpp"

#include <QCoreApplication>

namespace sorvel {

namespace {

// A free function has no tr(), so the translation context is named here. Without a matching
// translation the source text comes back unchanged.
QString text(const char* source) {
    return QCoreApplication::translate("RecordingQuitConfirmation", source);
}

} // namespace

QMessageBox* RecordingQuitConfirmation::open(QWidget* parent, std::function<void()> quit) {
    QMessageBox* box = ModalAlert::open(
        {.objectName = QString::fromLatin1(objectName),
         .messageText = text("A recording is in progress. Quit anyway?"),
         .informativeText = text("The partial audio is kept safe and Sorvel will offer to process "
                                 "it when you reopen the app."),
         .buttons = {{.text = text("Quit — recover the audio next launch"),
                      .objectName = QString::fromLatin1(quitButtonName),
                      .role = QMessageBox::DestructiveRole},
                     {.text = text("Keep recording"),
                      .objectName = QString::fromLatin1(keepButtonName),
                      .role = QMessageBox::RejectRole}},
         .dismissedIndex = 1,
         .defaultIndex = 1,
         .title = text("Quit Sorvel"),
         .icon = QMessageBox::Question},
        parent, [quit = std::move(quit)](int answer) {
            // Index 0 is the quit button; 1 is keeping, which dismissal also reports. An empty
            // callback is accepted and simply does nothing.
            if (answer == 0 && quit)
                quit();
        });
    if (parent == nullptr) {
        // Asked from the tray, no window of ours is in front: the question must be.
        box->raise();
        box->activateWindow();
    }
    return box;
}

} // namespace sorvel
