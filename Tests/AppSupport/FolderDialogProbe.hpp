#pragma once

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace sorvel::test {

// Runs `open`, which shows a modal folder dialog, and answers that dialog as soon as it is up:
// returns the folder it opened in and cancels it. Empty when no dialog came up. GUI thread.
inline QString folderTheDialogOpensIn(const std::function<void()>& open) {
    QString seen;
    QTimer watch;
    watch.setInterval(10);
    QObject::connect(&watch, &QTimer::timeout, [&seen] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        seen = QDir(dialog->directory()).absolutePath();
        dialog->reject();
    });
    watch.start();
    open();
    watch.stop();
    return seen;
}

} // namespace sorvel::test
