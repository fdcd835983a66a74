#pragma once

#include "SorvelApp/Onboarding/PermissionKind.hpp"

#include <QPointer>
#include <QWidget>

#include <map>
#include <vector>

class QVBoxLayout;

namespace sorvel {

class PermissionGuidanceModel;
class PermissionGuidanceCard;

// The permission screen: a header, one card per visible kind (what it is for, where its switch
// lives, its live status, "Allow access…" and "Open Settings", and for system audio the repair
// steps naming this running copy), and a closing note. Everything shown comes from the shared
// model; the view only re-renders on its changed() signal and asks it to re-check when shown,
// when the flags change while shown, when the application becomes active and on "Re-check".
//
// GUI thread only. The model must outlive the view.
class PermissionGuidanceView : public QWidget {
    Q_OBJECT
public:
    PermissionGuidanceView(PermissionGuidanceModel& model, bool includeDictation, bool usesFnKey,
                           QWidget* parent = nullptr);
    ~PermissionGuidanceView() override;

    // Changes which cards are shown; re-checks at once when the view is visible.
    void setFlags(bool includeDictation, bool usesFnKey);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startRefresh();
    void render();

    PermissionGuidanceModel& model_;
    bool includeDictation_;
    bool usesFnKey_;
    QVBoxLayout* cardsLayout_ = nullptr;
    std::map<PermissionKind, PermissionGuidanceCard*> cards_;
};

} // namespace sorvel
