#pragma once

#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace sorvel {

class DesktopOpener;
class OnboardingFlow;

// The API-key page: where to get a key (a link opened through the desktop opener), a masked
// field and "Save key", the flow's error or "Key saved", and "I'll do this later". The typed
// key lives only in the field: never filled from the keyring and emptied after a save that
// succeeded.
//
// GUI thread only. The flow and the opener must outlive the page.
class OnboardingAPIKeyStepView : public QWidget {
    Q_OBJECT
public:
    OnboardingAPIKeyStepView(OnboardingFlow& flow, DesktopOpener& opener,
                             QWidget* parent = nullptr);

    // The provider's API overview page on the documentation site of the settings.
    static QUrl documentationUrl(const QString& site);

private:
    QHBoxLayout* buildDocumentationLinkRow();
    QWidget* buildSavedConfirmation(const QFont& base);
    QHBoxLayout* buildLaterRow();
    void save();
    void render();

    OnboardingFlow& flow_;
    DesktopOpener& opener_;
    QLineEdit* keyField_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QLabel* error_ = nullptr;
    QWidget* confirmation_ = nullptr;
};

} // namespace sorvel
