#pragma once

#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Models/ModelUse.hpp"
#include "SorvelCore/Transcriber/ModelPreparationState.hpp"
#include "SorvelCore/Transcriber/WhisperModel.hpp"

#include <QString>
#include <QWidget>

#include <map>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QShowEvent;

namespace sorvel {

// The Models pane: memory guidance, the status of the running preparation with its progress
// and cancel button, the three model cards with their meetings and dictation buttons, and the
// legacy dictation card while dictation still uses turbo. It has no state of its own: it
// re-renders whenever the view model notifies, and refreshes the view model each time it is
// shown. A choice button starts prepareAndActivate and does not wait for it. GUI thread only.
class ModelCenterView : public QWidget {
    Q_OBJECT

public:
    explicit ModelCenterView(ModelCenterViewModel& model, QWidget* parent = nullptr);

    static QString title(WhisperModel model);
    static QString detail(WhisperModel model);
    // "Approximate download: " and the catalogue's size.
    static QString sizeText(WhisperModel model);

    // The determinate bar's value: the fraction clamped to 0…1, only for a downloading state
    // with a finite fraction; none means an indeterminate indicator.
    static std::optional<double> progressValue(const std::optional<ModelPreparationState>& state);
    // "N% downloaded" for a clamped fraction, N rounded half away from zero.
    static QString percentText(double clampedFraction);
    // The choice button's label and accessible name.
    static QString buttonText(ModelUse use, bool active);
    static QString accessibleName(WhisperModel model, ModelUse use, bool active);

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Card {
        QFrame* frame = nullptr;
        QLabel* installIcon = nullptr;
        QLabel* installText = nullptr;
        QPushButton* meetings = nullptr;
        QPushButton* dictation = nullptr;
    };

    QWidget* buildHeader();
    QFrame* buildStatusBox();
    QWidget* buildBusyNotice();
    Card buildCard(WhisperModel model);
    QFrame* buildLegacyCard();
    void render();
    void renderCard(WhisperModel model, Card& card, bool preparing, bool busy);
    void renderButton(QPushButton* button, WhisperModel model, ModelUse use, bool active);

    ModelCenterViewModel& model_;
    QLabel* recommendation_ = nullptr;
    QFrame* statusBox_ = nullptr;
    QLabel* statusIcon_ = nullptr;
    QLabel* statusText_ = nullptr;
    QProgressBar* downloadProgress_ = nullptr;
    QLabel* downloadPercent_ = nullptr;
    QProgressBar* spinner_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QLabel* retryHint_ = nullptr;
    QWidget* busyNotice_ = nullptr;
    std::map<WhisperModel::Case, Card> cards_;
    QFrame* legacyCard_ = nullptr;
};

} // namespace sorvel
