/*
 * Defines the app's named shortcuts with their default chords. The name is part of the settings
 * key, so renaming one loses sight of the user's stored choice.
 */
#include "SorvelApp/Platform/GlobalShortcutName.hpp"

namespace sorvel {

std::string GlobalShortcutName::defaultsKey() const {
    return "com.sorvel.app.shortcuts." + name.toStdString();
}

GlobalShortcutName GlobalShortcutName::toggleRecording() {
    return {QStringLiteral("toggleRecording"),
            GlobalShortcut(Qt::Key_R, Qt::ControlModifier | Qt::AltModifier)};
}

GlobalShortcutName GlobalShortcutName::dictate() {
    return {QStringLiteral("dictate"),
            GlobalShortcut(Qt::Key_D, Qt::ControlModifier | Qt::AltModifier)};
}

} // namespace sorvel
