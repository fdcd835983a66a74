#include "SorvelApp/Dictation/CursorTextInserter.hpp"

#include "SorvelApp/Platform/AtSpiFocusProbe.hpp"
#include "SorvelApp/Support/RecordingNotifier.hpp"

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
    if (!m_dependencies.postSecureFallback) {
        m_dependencies.postSecureFallback = [] {
            // Fire and forget: the task runs on the GUI thread's event loop on its own, and
            // whether the notification was shown changes nothing here.
            auto posting = [](QCoro::Task<bool> task) -> QCoro::Task<> {
                co_await std::move(task);
            };
            posting(RecordingNotifier::postDictationClipboardFallback());
        };
    }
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
        const bool secret = plan.reason == InsertionPlan::ClipboardOnlyReason::secureInput;
        writeText(text, secret);
        if (secret && m_dependencies.postSecureFallback)
            m_dependencies.postSecureFallback();
        return false;
    }

    // A restore still pending over an untouched clipboard holds the user's real clipboard; the
    // clipboard now only holds our previous dictation, which must not become the original.
    ClipboardSnapshot original = m_pending && m_pending->savedChangeCount == m_changes.changeCount()
                                     ? m_pending->original
                                     : ClipboardSnapshot::take(m_dependencies.clipboard);
    m_pending.reset();
    const std::uint64_t generation = ++m_generation;

    writeText(text, false);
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

void CursorTextInserter::writeText(const QString& text, bool secret) {
    auto* data = new QMimeData;
    data->setText(text);
    // Clipboard managers keep no history of an entry marked secret.
    if (secret)
        data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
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
