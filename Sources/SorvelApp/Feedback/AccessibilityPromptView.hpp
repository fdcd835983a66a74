#pragma once

#include <QWidget>

namespace sorvel {

class AccessibilityPreflight;

// A card asking for the accessibility permission while the preflight needs it, with a button
// that requests it and opens the system settings; empty once granted. Checks again each time it
// comes on screen. GUI thread only.
class AccessibilityPromptView : public QWidget {
    Q_OBJECT
public:
    explicit AccessibilityPromptView(AccessibilityPreflight* preflight, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();

    AccessibilityPreflight* preflight_;
    QWidget* card_ = nullptr;
};

} // namespace sorvel
