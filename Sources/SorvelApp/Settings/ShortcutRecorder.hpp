#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;
class QKeySequenceEdit;
class QLabel;
class QPushButton;

namespace sorvel {

class GlobalShortcutRegistry;

// The recorder control of one named global shortcut: shows the chord in force, records one
// new chord when the user presses it, and stores it in the registry. Escape cancels a
// recording; "Clear" stores no shortcut. A chord without Ctrl, Alt or Super is refused by the
// recorder itself (a global grab of a plain key would swallow that key everywhere), with its
// reason shown below the field; every other chord goes to the validation callback first, and a
// refused one is not stored and the chord in force stays shown. After each store the change
// callback runs. The shown chord follows the registry, whoever changes it, and while another
// application holds it (so it does nothing here) a line below the field says so.
//
// GUI thread only. The registry must outlive the recorder.
class ShortcutRecorder final : public QWidget {
    Q_OBJECT
public:
    // Nothing accepts the proposed chord; a text refuses it with that reason.
    using Validation = std::function<std::optional<QString>(const GlobalShortcut& proposed)>;

    struct Request {
        GlobalShortcutRegistry* registry = nullptr;
        GlobalShortcutName name;
        Validation validate;             // empty: every chord is accepted
        std::function<void()> onChanged; // empty: nothing to tell
    };

    static constexpr const char* missingModifierReason = "A shortcut needs Ctrl, Alt or Super.";
    static constexpr const char* heldElsewhereText =
        "This shortcut is already used by another application.";

    explicit ShortcutRecorder(Request request, QWidget* parent = nullptr);
    ~ShortcutRecorder() override;

    // Handles one key press of a recording, as the field delivers it: Escape cancels, a lone
    // modifier waits for the key, anything else is the proposed chord.
    void handleKeyPress(const QKeyEvent& event);
    // Proposes a chord as if the user had pressed it.
    void propose(const GlobalShortcut& chord);
    // "Clear": stores no shortcut.
    void clear();

    // The recorder's own refusal text, empty when there is none.
    QString refusalText() const;

private:
    void showChordInForce();
    void showWhetherHeldElsewhere();
    void setRefusal(const QString& text);

    Request request_;
    QKeySequenceEdit* edit_ = nullptr;
    QPushButton* clearButton_ = nullptr;
    QLabel* refusal_ = nullptr;
    QLabel* heldElsewhere_ = nullptr;
};

} // namespace sorvel
