#include "SorvelApp/Dictation/CursorTextInserter.hpp"

#include "SorvelApp/Platform/DesktopFocusProbe.hpp"
#include "SorvelApp/Platform/XTestPaster.hpp"

#include <QClipboard>
#include <QMimeData>
#include <QTimer>

namespace sorvel {

CursorTextInserter::CursorTextInserter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)), m_changes(m_dependencies.clipboard),
      m_selectionChanges(m_dependencies.clipboard, QClipboard::Selection) {
    if (!m_dependencies.focus)
        m_dependencies.focus = [] { return DesktopFocusProbe().focusedElement(); };
    if (!m_dependencies.paste)
        m_dependencies.paste = [](PasteChord chord) { return XTestPaster::postPaste(chord); };
    if (!m_dependencies.canPostPaste)
        m_dependencies.canPostPaste = [] { return !qEnvironmentVariableIsEmpty("DISPLAY"); };
    if (!m_dependencies.schedule) {
        m_dependencies.schedule = [this](std::chrono::milliseconds delay,
                                         std::function<void()> callback) {
            QTimer::singleShot(delay, &m_changes, std::move(callback));
        };
    }
}

InsertionPlan CursorTextInserter::insertionStrategy(const FocusedElement& focus) {
    if (focus.secureInput)
        return InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::secureInput);
    // A keystroke into nothing would be recorded as pasted while the text is lost.
    if (focus.noKeystrokeTarget)
        return InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::noPasteTarget);
    // The window that gets the keystroke is a terminal known by its class, whatever the
    // accessibility bus thinks has the focus.
    if (focus.windowChord)
        return InsertionPlan::paste(InsertionPlan::PasteFocus::editable, *focus.windowChord);
    const PasteChord chord = focus.terminal ? PasteChord::ctrlShiftV : PasteChord::ctrlV;
    switch (focus.editability) {
    case FocusEditability::editable:
        return InsertionPlan::paste(InsertionPlan::PasteFocus::editable, chord);
    case FocusEditability::notEditable:
        return InsertionPlan::clipboardOnly(InsertionPlan::ClipboardOnlyReason::noEditableFocus);
    case FocusEditability::unknown:
        break;
    }
    return InsertionPlan::paste(InsertionPlan::PasteFocus::unknown, chord);
}

InsertionPlan CursorTextInserter::plan() {
    return insertionStrategy(m_dependencies.focus());
}

bool CursorTextInserter::insert(const QString& text, const InsertionPlan& plan) {
    // A restore that was not asked for right after its paste keeps the dictated text.
    m_restorable.reset();
    if (!plan.isPaste()) {
        // Text meant for a password field is a secret: on the clipboard any other program
        // (and any clipboard history) could read it, so it is not written at all.
        if (plan.reason != InsertionPlan::ClipboardOnlyReason::secureInput)
            writeText(text);
        return false;
    }

    // A restore still pending over an untouched clipboard holds the user's real clipboard; the
    // clipboard now only holds our previous dictation, which must not become the original.
    const auto originalOf = [this](const SavedContents* pending,
                                   const ClipboardChangeCounter& changes, QClipboard::Mode mode) {
        return pending != nullptr && pending->savedChangeCount == changes.changeCount()
                   ? pending->original
                   : ClipboardSnapshot::take(m_dependencies.clipboard, mode);
    };
    ClipboardSnapshot original =
        originalOf(m_pending ? &m_pending->clipboard : nullptr, m_changes, QClipboard::Clipboard);
    std::optional<ClipboardSnapshot> originalSelection;
    if (hasSelection())
        originalSelection =
            originalOf(m_pending && m_pending->selection ? &*m_pending->selection : nullptr,
                       m_selectionChanges, QClipboard::Selection);
    m_pending.reset();
    const std::uint64_t generation = ++m_generation;

    writeText(text);
    PendingRestore restore{
        .clipboard = {.original = std::move(original), .savedChangeCount = m_changes.changeCount()},
        .generation = generation};
    if (originalSelection)
        restore.selection = SavedContents{.original = std::move(*originalSelection),
                                          .savedChangeCount = m_selectionChanges.changeCount()};
    if (!m_dependencies.paste(plan.chord))
        return false; // the text stays on the clipboard for the user to paste
    m_restorable = std::move(restore);
    return true;
}

void CursorTextInserter::scheduleClipboardRestore() {
    if (!m_restorable)
        return;
    const std::uint64_t generation = m_restorable->generation;
    m_pending = std::move(m_restorable);
    m_restorable.reset();
    m_dependencies.schedule(clipboardRestoreDelay,
                            [this, generation] { restoreIfUnchanged(generation); });
}

bool CursorTextInserter::hasSelection() const {
    return m_dependencies.clipboard.supportsSelection();
}

void CursorTextInserter::writeText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    m_dependencies.clipboard.setMimeData(data, QClipboard::Clipboard);
    if (hasSelection()) {
        auto* selection = new QMimeData;
        selection->setText(text);
        m_dependencies.clipboard.setMimeData(selection, QClipboard::Selection);
    }
}

void CursorTextInserter::restoreIfUnchanged(std::uint64_t generation) {
    if (!m_pending || m_pending->generation != generation)
        return; // a later paste took this restore over
    const PendingRestore pending = std::move(*m_pending);
    m_pending.reset();
    if (pending.clipboard.savedChangeCount == m_changes.changeCount())
        pending.clipboard.original.restore(m_dependencies.clipboard);
    if (pending.selection &&
        pending.selection->savedChangeCount == m_selectionChanges.changeCount())
        pending.selection->original.restore(m_dependencies.clipboard, QClipboard::Selection);
}

} // namespace sorvel
