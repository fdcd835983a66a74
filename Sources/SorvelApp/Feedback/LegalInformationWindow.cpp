/*
 * Hosts the documents view in a window and keeps its notes-privacy switch in step with the
 * settings store. A user change goes from the view through a callback into the store; changes made
 * elsewhere come back through the notifier and a fresh read. The store is held as a plain pointer,
 * so it must outlive the window.
 */
#include "SorvelApp/Feedback/LegalInformationWindow.hpp"

#include "SorvelApp/Feedback/LegalDocumentsView.hpp"
#include "SorvelApp/Support/AppSettingsNotifier.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"

#include <QVBoxLayout>

namespace sorvel {

LegalInformationWindow::LegalInformationWindow(Request request, QWidget* parent)
    : QWidget(parent), settings_(request.settings) {
    setObjectName(QStringLiteral("legalInformationWindow"));
    setWindowTitle(QString::fromUtf8(windowTitleText));
    resize(680, 680);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The switch starts from the member's default, true, not from the store; the stored value
    // first arrives with showEvent.
    view_ = new LegalDocumentsView({.store = request.store,
                                    .includePersonalNotes = includesNotes_,
                                    .writeIncludePersonalNotes =
                                        [this](bool include) {
                                            includesNotes_ = include;
                                            settings_->setIncludePersonalNotesInSummary(include);
                                        },
                                    .onDone = std::move(request.dismissWindow),
                                    .textSource = request.textSource},
                                   this);
    layout->addWidget(view_);
    // Connected only after view_ is set, because the refresh dereferences it.
    connect(&AppSettingsNotifier::shared(), &AppSettingsNotifier::notesPrivacyDidChange, this,
            [this] { refreshFromSettings(); });
}

void LegalInformationWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshFromSettings();
}

void LegalInformationWindow::refreshFromSettings() {
    includesNotes_ = settings_->includePersonalNotesInSummary();
    view_->setIncludePersonalNotes(includesNotes_);
}

} // namespace sorvel
