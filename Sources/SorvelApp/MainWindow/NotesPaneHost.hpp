#pragma once

#include <QWidget>

#include <memory>

namespace sorvel {

class AppEnvironment;
class GlobalShortcutRegistry;
class NotesPaneView;
class PersonalNotesController;

// The main window's Notes pane over the composition root: the title, its save state, the
// displayed title, the session identity and the resume come from the root's recording
// coordinator (the pane refreshes on its changes and makes a fresh editor when its session
// folder changes), the dictation setting from its settings store, the settings route from
// openSettings(dictation), shortcut texts from `shortcuts` (null: the fallbacks). The root is
// held weakly; once it is gone the callbacks answer empty values and do nothing. The controller
// is the process's notes controller and must outlive the pane. GUI thread only.
class NotesPaneHost final {
public:
    static std::unique_ptr<NotesPaneView> build(AppEnvironment& environment,
                                                PersonalNotesController& controller,
                                                GlobalShortcutRegistry* shortcuts = nullptr,
                                                QWidget* parent = nullptr);
};

} // namespace sorvel
