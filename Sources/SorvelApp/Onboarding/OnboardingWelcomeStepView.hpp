#pragma once

#include <QWidget>

namespace sorvel {

// The wizard's first page: what Sorvel does and what leaves this computer. Fixed text.
// GUI thread only.
class OnboardingWelcomeStepView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingWelcomeStepView(QWidget* parent = nullptr);
};

} // namespace sorvel
