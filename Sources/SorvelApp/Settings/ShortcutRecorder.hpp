#pragma once

#include "SorvelApp/Platform/GlobalShortcut.hpp"
#include "SorvelApp/Platform/GlobalShortcutName.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QKeySequenceEdit;
class QLabel;
class QPushButton;

namespace sorvel {

class GlobalShortcutRegistry;

// The recorder control of one global shortcut name: shows the chord in force, records the next
// chord typed into it, and stores it in the registry once the validation callback accepts it.
// Escape cancels a recording; "Clear" proposes no shortcut. A refused proposal stores nothing
// and the chord in force stays shown. A chord without Ctrl, Alt or Super is refused before the
// callback is asked, because a global grab of a plain key would swallow it everywhere.
//
// onChange runs after every store. GUI thread only; the registry must outlive the control.
class ShortcutRecorder : public QWidget {
    Q_OBJECT
public:
    // Nothing accepts the proposal; a text refuses it with that reason.
    using Validation = std::function<std::optional<QString>(const std::optional<GlobalShortcut>&)>;

    struct Request {
        GlobalShortcutRegistry* registry;
        GlobalShortcutName name;
        Validation validate = {}; // empty: accept everything
        std::function<void()> onChange = {};
    };

    static constexpr const char* needsModifierText = "A shortcut needs Ctrl, Alt or Super.";

    explicit ShortcutRecorder(Request request, QWidget* parent = nullptr);

    // What a recorded or cleared chord goes through; answers whether it was stored.
    bool propose(const std::optional<GlobalShortcut>& shortcut);

    // The reason the last proposal was refused, if it was.
    const std::optional<QString>& refusal() const { return refusal_; }

    // Shows the chord in force again (after another hand changed it).
    void reload();

protected:
    // Takes the first complete chord typed into the field at once.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Request request_;
    QKeySequenceEdit* edit_ = nullptr;
    QPushButton* clear_ = nullptr;
    QLabel* refusalLabel_ = nullptr;
    std::optional<QString> refusal_;
};

} // namespace sorvel
