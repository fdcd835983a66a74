#pragma once

#include "SorvelApp/Onboarding/PermissionKind.hpp"

#include <QFrame>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QTextEdit;
class QToolButton;
class QWidget;

namespace sorvel {

class PermissionGuidanceModel;

// One kind's card in the permission screen. Reads everything from the model on update(); the
// repair steps start collapsed and keep whatever the user chose for as long as the card lives.
// Child objectNames end in "." and the kind's raw value (e.g. "allowAccessButton.microphone").
//
// GUI thread only. The model must outlive the card.
class PermissionGuidanceCard : public QFrame {
    Q_OBJECT
public:
    PermissionGuidanceCard(PermissionGuidanceModel& model, PermissionKind kind,
                           std::function<void()> recheck, QWidget* parent = nullptr);

    void refreshContents();

private:
    QWidget* buildIllustration();
    QWidget* buildRepair();
    QWidget* buildIdentityBox(QWidget* parent);
    QString childName(const char* role) const;

    PermissionGuidanceModel& model_;
    PermissionKind kind_;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QPushButton* allowButton_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QToolButton* repairToggle_ = nullptr;
    QWidget* repairContent_ = nullptr;
};

} // namespace sorvel
