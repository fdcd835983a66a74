#pragma once

#include "SorvelApp/Dictation/TextInserting.hpp"
#include "SorvelApp/Platform/ClipboardChangeCounter.hpp"
#include "SorvelApp/Platform/ClipboardSnapshot.hpp"
#include "SorvelApp/Platform/FocusedElement.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

class QClipboard;

namespace sorvel {

// Puts dictated text where the keyboard focus is: writes it to the clipboard and the X11
// PRIMARY selection (which xterm-like terminals paste) and posts the paste keystroke. Asked to
// after the paste, it puts the user's previous clipboard and selection back 1.5 s later unless
// something else was copied or selected meanwhile. A focus that takes no text, or no window
// that a keystroke would reach, only gets the clipboard; text meant for a password field is
// neither pasted nor put on the clipboard.
//
// GUI thread only; the restore runs there too.
class CursorTextInserter : public TextInserting {
public:
    static constexpr std::chrono::milliseconds clipboardRestoreDelay{1500};

    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    struct Dependencies {
        QClipboard& clipboard;
        // Unset members get the system's: the desktop focus probe (AT-SPI and the X server),
        // the XTest keystroke and a QTimer.
        // Where the focus is.
        std::function<FocusedElement()> focus = {};
        // Posts the keystroke; false when it could not (no X11, no XTEST).
        std::function<bool(PasteChord)> paste = {};
        // Whether a keystroke can be posted at all: an X11 display is named.
        std::function<bool()> canPostPaste = {};
        // Runs the callback on the GUI thread after the delay.
        Schedule schedule = {};
    };

    explicit CursorTextInserter(Dependencies dependencies);

    InsertionPlan plan() override;
    bool insert(const QString& text, const InsertionPlan& plan) override;
    void scheduleClipboardRestore() override;
    bool canPostPaste() const override { return m_dependencies.canPostPaste(); }

    static InsertionPlan insertionStrategy(const FocusedElement& focus);

private:
    // What one of the clipboard or the selection held before the dictation, and its change
    // count right after the dictation was written there.
    struct SavedContents {
        ClipboardSnapshot original;
        std::uint64_t savedChangeCount = 0;
    };
    struct PendingRestore {
        SavedContents clipboard;
        std::optional<SavedContents> selection = std::nullopt; // where the platform has one
        std::uint64_t generation = 0;
    };

    bool hasSelection() const;
    void writeText(const QString& text);
    void restoreIfUnchanged(std::uint64_t generation);

    Dependencies m_dependencies;
    ClipboardChangeCounter m_changes;
    ClipboardChangeCounter m_selectionChanges;
    // The last posted paste's restore, until it is scheduled or the next dictation drops it.
    std::optional<PendingRestore> m_restorable;
    // The scheduled restore.
    std::optional<PendingRestore> m_pending;
    std::uint64_t m_generation = 0;
};

} // namespace sorvel
