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

// Puts dictated text where the keyboard focus is: writes it to the clipboard, posts the paste
// keystroke and, 1.5 s later, puts the user's previous clipboard back unless something else
// was copied meanwhile. A focus that takes no text only gets the clipboard; text meant for a
// password field is neither pasted nor put on the clipboard.
//
// GUI thread only; the restore runs there too.
class CursorTextInserter : public TextInserting {
public:
    static constexpr std::chrono::milliseconds clipboardRestoreDelay{1500};

    using Schedule = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    struct Dependencies {
        QClipboard& clipboard;
        // Unset members get the system's: the AT-SPI focus probe, the XTest keystroke and a
        // QTimer.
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
    bool insert(const QString& text, const InsertionPlan& plan,
                bool scheduleClipboardRestore) override;
    bool canPostPaste() const override { return m_dependencies.canPostPaste(); }

    static InsertionPlan insertionStrategy(const FocusedElement& focus);

private:
    struct PendingRestore {
        ClipboardSnapshot original;
        std::uint64_t savedChangeCount = 0;
        std::uint64_t generation = 0;
    };

    void writeText(const QString& text);
    void restoreIfUnchanged(std::uint64_t generation);

    Dependencies m_dependencies;
    ClipboardChangeCounter m_changes;
    std::optional<PendingRestore> m_pending;
    std::uint64_t m_generation = 0;
};

} // namespace sorvel
