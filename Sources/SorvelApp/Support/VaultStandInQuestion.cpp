/*
 * Builds the two-button alert about a doubtful vault folder and turns its answer back into yes or
 * no, both by the same button positions.
 */
#include "SorvelApp/Support/VaultStandInQuestion.hpp"

#include <QCoreApplication>

namespace sorvel {

namespace {

// Positions in the buttons list of request(); reordering that list without changing these would
// make takesFolder() misread the answer.
constexpr int keepWaiting = 0;
constexpr int useFolder = 1;

QString translated(const char* text) {
    return QCoreApplication::translate("VaultStandInQuestion", text);
}

} // namespace

ModalAlert::Request VaultStandInQuestion::request(const QString& warning) {
    return {.objectName = QStringLiteral("vaultStandInAlert"),
            .messageText = translated("Use this folder as your vault?"),
            .informativeText = warning,
            .buttons = {{.text = translated("Keep Waiting"),
                         .objectName = QStringLiteral("vaultKeepWaitingButton"),
                         .role = QMessageBox::RejectRole},
                        {.text = translated("Use This Folder"),
                         .objectName = QStringLiteral("vaultUseFolderButton"),
                         .role = QMessageBox::AcceptRole}},
            .dismissedIndex = keepWaiting,
            .defaultIndex = keepWaiting};
}

// Any index but 1 leaves the folder untaken, including the dismissed index 0.
bool VaultStandInQuestion::takesFolder(int answer) {
    return answer == useFolder;
}

} // namespace sorvel
