#include "SorvelApp/Dictation/CursorTextInserter.hpp"

#include "SorvelApp/Platform/AtSpiFocusProbe.hpp"

#include <QClipboard>
#include <QMimeData>
#include <QTimer>

namespace sorvel {

CursorTextInserter::CursorTextInserter(Dependencies dependencies)
    : m_dependencies(std::move(dependencies)), m_changes(m_dependencies.clipboard) {
    if (!m_dependencies.focus)
        m_dependencies.focus = [] { return AtSpiFocusProbe().focusedElement(); };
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

bool CursorTextInserter::insert(const QString& text, const InsertionPlan& plan,
                                bool scheduleClipboardRestore) {
    if (!plan.isPaste()) {
        // Text meant for a password field is a secret: on the clipboard any other program
        // (and any clipboard history) could read it, so it is not written at all.
        if (plan.reason == InsertionPlan::ClipboardOnlyReason::noEditableFocus)
            writeText(text);
        return false;
    }

    // A restore still pending over an untouched clipboard holds the user's real clipboard; the
    // clipboard now only holds our previous dictation, which must not become the original.
    ClipboardSnapshot original = m_pending && m_pending->savedChangeCount == m_changes.changeCount()
                                     ? m_pending->original
                                     : ClipboardSnapshot::take(m_dependencies.clipboard);
    m_pending.reset();
    const std::uint64_t generation = ++m_generation;

    writeText(text);
    const std::uint64_t savedChangeCount = m_changes.changeCount();
    if (!m_dependencies.paste(plan.chord))
        return false; // the text stays on the clipboard for the user to paste
    if (!scheduleClipboardRestore)
        return true;
    m_pending = PendingRestore{.original = std::move(original),
                               .savedChangeCount = savedChangeCount,
                               .generation = generation};
    m_dependencies.schedule(clipboardRestoreDelay,
                            [this, generation] { restoreIfUnchanged(generation); });
    return true;
}

void CursorTextInserter::writeText(const QString& text) {
    auto* data = new QMimeData;
    data->setText(text);
    m_dependencies.clipboard.setMimeData(data, QClipboard::Clipboard);
}

void CursorTextInserter::restoreIfUnchanged(std::uint64_t generation) {
    if (!m_pending || m_pending->generation != generation)
        return; // a later paste took this restore over
    const PendingRestore pending = std::move(*m_pending);
    m_pending.reset();
    if (pending.savedChangeCount == m_changes.changeCount())
        pending.original.restore(m_dependencies.clipboard);
}

} // namespace sorvel
