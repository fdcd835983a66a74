#pragma once

#include "SorvelApp/Support/ModalAlert.hpp"
#include "SorvelCore/Contracts/NoteTemplate.hpp"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace sorvel {

class OnboardingFlow;

// The vault page: the vault folder (typed or chosen), the output folder inside it and the note
// template. Its fields start from the flow's draft and every edit is pushed back into the draft
// at once (an empty field is no value; other text goes as typed); the flow stores the draft in
// the settings on Next. The page itself writes no setting; a chosen folder is checked (through
// the flow) only for whether it stands in for a vault whose drive is away. While the flow asks
// about a folder (off the GUI thread), the page says it is checking it.
//
// GUI thread only. The flow must outlive the page.
class OnboardingVaultStepView : public QWidget {
    Q_OBJECT
public:
    // Asks the user for one folder, starting at `startFolder`; none when cancelled. Blocks (a
    // modal dialog).
    using FolderChooser =
        std::function<std::optional<QString>(QWidget* parent, const QString& startFolder)>;

    // An empty chooser is defaultFolderChooser. The chooser starts at the field's text, or
    // outside it when it stands in for a vault (asked first). A chosen folder that stands in for a
    // vault whose drive is away is taken only when the user says so through `ask` (empty:
    // ModalAlert::run).
    OnboardingVaultStepView(OnboardingFlow& flow, FolderChooser chooseFolder,
                            QWidget* parent = nullptr, ModalAlert::Runner ask = {});

    // A modal folder dialog that picks exactly one existing folder, its accept button reading
    // "Choose Vault"; it opens at the typed path, or in the home folder.
    static std::optional<QString> defaultFolderChooser(QWidget* parent, const QString& typedPath);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // A captioned column added to the page, and the layout its controls go in.
    std::pair<QWidget*, QVBoxLayout*> addGroup(QVBoxLayout& layout, const QString& caption,
                                               const QString& name);
    // Returns the "Choose…" button, connected once the fields are seeded.
    QPushButton* buildVaultFolderSection(QVBoxLayout& layout);
    void buildOutputFolderSection(QVBoxLayout& layout);
    void buildTemplateSection(QVBoxLayout& layout);
    void pushDraft();
    void templateChanged(NoteTemplate chosen);
    QCoro::Task<> chooseVaultFolder();
    NoteTemplate chosenTemplate() const;

    OnboardingFlow& flow_;
    FolderChooser chooseFolder_;
    ModalAlert::Runner ask_;
    QLineEdit* pathField_ = nullptr;
    QLabel* checking_ = nullptr;
    QLineEdit* outputField_ = nullptr;
    QButtonGroup* templates_ = nullptr;
};

} // namespace sorvel
