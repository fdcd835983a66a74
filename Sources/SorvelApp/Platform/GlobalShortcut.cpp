/*
 * Converts between Qt key sequences and a single key chord; parsed text passes through the same
 * checks as a sequence, and both text forms are made from keySequence().
 */
#include "SorvelApp/Platform/GlobalShortcut.hpp"

namespace sorvel {

// Other modifier bits, such as Qt::KeypadModifier, are dropped, so equality and the text forms
// depend on the four supported modifiers alone.
GlobalShortcut::GlobalShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers)
    : key_(key), modifiers_(modifiers & modifierMask) {}

std::optional<GlobalShortcut> GlobalShortcut::fromKeySequence(const QKeySequence& sequence) {
    // Also makes the access to element 0 valid. "Ctrl+K, Ctrl+C" counts two chords and is refused.
    if (sequence.count() != 1)
        return std::nullopt;
    const QKeyCombination chord = sequence[0];
    const Qt::Key key = chord.key();
    // A chord of modifiers alone names no key to grab.
    if (key == Qt::Key_unknown || key == 0 || key == Qt::Key_Control || key == Qt::Key_Alt ||
        key == Qt::Key_Shift || key == Qt::Key_Meta || key == Qt::Key_AltGr)
        return std::nullopt;
    return GlobalShortcut(key, chord.keyboardModifiers());
}

std::optional<GlobalShortcut> GlobalShortcut::fromPortableText(const QString& text) {
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return fromKeySequence(QKeySequence::fromString(text, QKeySequence::PortableText));
}

QKeySequence GlobalShortcut::keySequence() const {
    return QKeySequence(QKeyCombination(modifiers_, key_));
}

QString GlobalShortcut::portableText() const {
    return keySequence().toString(QKeySequence::PortableText);
}

QString GlobalShortcut::displayText() const {
    return keySequence().toString(QKeySequence::NativeText);
}

} // namespace sorvel
