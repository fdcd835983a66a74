#pragma once

#include <QScrollArea>
#include <QString>

class QFormLayout;
class QLabel;
class QVBoxLayout;

namespace sorvel {

// The grouped form every settings tab is built on: titled sections stacked in a scroll area,
// each a two-column form (row label, control) that also takes full-width rows for buttons and
// explanations. It only lays out; the tab owns every control and its rules. GUI thread only.
class SettingsForm final : public QScrollArea {
    Q_OBJECT
public:
    explicit SettingsForm(QWidget* parent = nullptr);

    // Appends a section titled `title`; its group box is named `objectName`.
    QFormLayout* addSection(const QString& objectName, const QString& title);

    // How a caption-size text reads: an explanation, or an inline error.
    enum class CaptionTone { secondary, error };

    // A wrapped plain-text label in the caption font.
    static QLabel* caption(const QString& objectName, const QString& text,
                           CaptionTone tone = CaptionTone::secondary);
    static void setCaptionTone(QLabel* label, CaptionTone tone);
    // The tone a caption currently shows, as set by setCaptionTone.
    static CaptionTone captionTone(const QLabel* label);

private:
    QVBoxLayout* sections_ = nullptr;
};

} // namespace sorvel
