/*
 * Listens to the clipboard's change signal, which names the mode that changed, and counts only
 * signals for the mode chosen at construction.
 */
#include "SorvelApp/Platform/ClipboardChangeCounter.hpp"

#include <QClipboard>

namespace sorvel {

ClipboardChangeCounter::ClipboardChangeCounter(QClipboard& clipboard, QClipboard::Mode mode,
                                               QObject* parent)
    : QObject(parent) {
    connect(&clipboard, &QClipboard::changed, this, [this, mode](QClipboard::Mode changed) {
        if (changed == mode)
            ++m_count;
    });
}

} // namespace sorvel
