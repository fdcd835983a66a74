#pragma once

#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QString>
#include <QWidget>

#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace sorvel {

class OnboardingFlow;

// The speech-model page: the meeting-model picker, the preparation's progress and caption, the
// explanation, the flow's error and the prepare button. The picker starts at the flow's model
// (its attempted one while a preparation runs, else the settings' meeting model); only a user's
// change of it reaches the flow. The tiny and turbo rows exist only while selected.
//
// GUI thread only. The flow must outlive the page; a preparation outlives the page.
class OnboardingModelStepView : public QWidget {
    Q_OBJECT
public:
    explicit OnboardingModelStepView(OnboardingFlow& flow, QWidget* parent = nullptr);

    WhisperModel selectedModel() const { return selected_; }
    // The picker's rows for a selection: label and model, in display order.
    static std::vector<std::pair<QString, WhisperModel>> rows(WhisperModel selected);

private:
    void rebuildPicker();
    void render();
    void prepare();

    OnboardingFlow& flow_;
    WhisperModel selected_;
    QComboBox* picker_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QLabel* captionSymbol_ = nullptr;
    QLabel* caption_ = nullptr;
    QLabel* error_ = nullptr;
    QPushButton* prepareButton_ = nullptr;
};

} // namespace sorvel
