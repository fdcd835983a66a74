/*
 * Copies the clipboard's formats into plain byte arrays and later builds fresh mime data from
 * them. Because the bytes are copied out, the snapshot does not depend on the clipboard's own data
 * object, which may go away when the contents change. An empty format list travels from take to
 * restore as a request to clear.
 */
#include "SorvelApp/Platform/ClipboardSnapshot.hpp"

#include <QClipboard>
#include <QMimeData>

#include <algorithm>

namespace sorvel {

ClipboardSnapshot::ClipboardSnapshot(std::vector<Format> formats) : m_formats(std::move(formats)) {}

ClipboardSnapshot ClipboardSnapshot::take(const QClipboard& clipboard, QClipboard::Mode mode) {
    const QMimeData* data = clipboard.mimeData(mode);
    if (data == nullptr)
        return {};
    std::vector<Format> formats;
    for (const QString& format : data->formats()) {
        QByteArray bytes = data->data(format);
        // If every format is skipped here, the snapshot is empty and restoring it clears the
        // clipboard.
        if (bytes.isEmpty())
            continue;
        // A format named twice keeps its last bytes, in its first place.
        const auto same = std::find_if(formats.begin(), formats.end(),
                                       [&](const Format& saved) { return saved.first == format; });
        if (same != formats.end())
            same->second = std::move(bytes);
        else
            formats.emplace_back(format, std::move(bytes));
    }
    return ClipboardSnapshot(std::move(formats));
}

void ClipboardSnapshot::restore(QClipboard& clipboard, QClipboard::Mode mode) const {
    if (m_formats.empty()) {
        clipboard.clear(mode);
        return;
    }
    auto* data = new QMimeData;
    for (const auto& [format, bytes] : m_formats)
        data->setData(format, bytes);
    clipboard.setMimeData(data, mode); // takes ownership
}

} // namespace sorvel
