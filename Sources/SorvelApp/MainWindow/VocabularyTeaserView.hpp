#pragma once

#include <QWidget>

#include <optional>

class QLabel;

namespace sorvel {

class CapsuleLabel;

// The announcement of custom vocabulary shown for the sidebar's Vocabulary section: a title, a
// "Soon" badge and one centred sentence at most 360 points wide. Static: no inputs, no
// actions; it only restyles when the palette changes. GUI thread only.
class VocabularyTeaserView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int descriptionMaximumWidth = 360;

    explicit VocabularyTeaserView(QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void restyle();

    QLabel* title_ = nullptr;
    CapsuleLabel* badge_ = nullptr;
    QLabel* description_ = nullptr;
    std::optional<bool> styledDark_;
};

} // namespace sorvel
