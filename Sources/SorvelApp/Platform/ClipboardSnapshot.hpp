#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QString>

#include <utility>
#include <vector>

namespace sorvel {

// Every format the clipboard (or the X11 PRIMARY selection) offered at one moment, with its
// bytes, in the order offered. An empty snapshot means it held nothing; restoring it clears it.
//
// A plain value; take and restore it on the GUI thread (QClipboard is GUI-thread only).
class ClipboardSnapshot {
public:
    using Format = std::pair<QString, QByteArray>;

    ClipboardSnapshot() = default;
    explicit ClipboardSnapshot(std::vector<Format> formats);

    // Reads every format the clipboard offers now. A format without bytes is left out; on X11
    // this blocks while the owning application answers (Qt bounds each read).
    static ClipboardSnapshot take(const QClipboard& clipboard,
                                  QClipboard::Mode mode = QClipboard::Clipboard);

    // Puts the saved formats back as one write, or clears the clipboard when nothing was saved.
    void restore(QClipboard& clipboard, QClipboard::Mode mode = QClipboard::Clipboard) const;

    bool isEmpty() const { return m_formats.empty(); }
    const std::vector<Format>& formats() const { return m_formats; }

    friend bool operator==(const ClipboardSnapshot&, const ClipboardSnapshot&) = default;

private:
    std::vector<Format> m_formats;
};

} // namespace sorvel
