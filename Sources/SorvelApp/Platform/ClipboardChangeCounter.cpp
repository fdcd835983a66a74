#include "SorvelApp/Platform/ClipboardChangeCounter.hpp"

#include <QClipboard>

namespace sorvel {

ClipboardChangeCounter::ClipboardChangeCounter(QClipboard& clipboard, QObject* parent)
    : QObject(parent) {
    connect(&clipboard, &QClipboard::changed, this, [this](QClipboard::Mode mode) {
        if (mode == QClipboard::Clipboard)
            ++m_count;
    });
}

} // namespace sorvel
