#pragma once

#include <QKeySequence>
#include <QString>

#include <optional>

namespace sorvel {

// One key chord a global shortcut can be: a key with Ctrl, Alt, Shift and Meta modifiers.
// Two shortcuts are equal when their key and their modifier set are.
class GlobalShortcut {
public:
    GlobalShortcut(Qt::Key key, Qt::KeyboardModifiers modifiers);

    // The first chord of a one-chord sequence; nothing for an empty sequence, a sequence of
    // several chords, or a chord without a key.
    static std::optional<GlobalShortcut> fromKeySequence(const QKeySequence& sequence);
    // Parses QKeySequence's portable text ("Ctrl+Alt+R"); nothing when it is not one chord.
    static std::optional<GlobalShortcut> fromPortableText(const QString& text);

    Qt::Key key() const { return key_; }
    Qt::KeyboardModifiers modifiers() const { return modifiers_; }

    QKeySequence keySequence() const;
    // The stored form: QKeySequence's portable text, "Ctrl+Alt+R".
    QString portableText() const;
    // What the user reads: the platform's native text, "Ctrl+Alt+R" here.
    QString displayText() const;

    friend bool operator==(const GlobalShortcut& left, const GlobalShortcut& right) {
        return left.key_ == right.key_ && left.modifiers_ == right.modifiers_;
    }

    static constexpr Qt::KeyboardModifiers modifierMask =
        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;

private:
    Qt::Key key_;
    Qt::KeyboardModifiers modifiers_;
};

} // namespace sorvel
