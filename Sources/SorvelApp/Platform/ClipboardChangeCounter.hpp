#pragma once

#include <QClipboard>
#include <QObject>

#include <cstdint>

namespace sorvel {

// Counts changes of the system clipboard (or, asked for, of the X11 PRIMARY selection), ours
// included, from the moment it is made: two equal readings mean nobody wrote to it in between.
//
// GUI thread only; the clipboard must outlive it.
class ClipboardChangeCounter : public QObject {
    Q_OBJECT
public:
    explicit ClipboardChangeCounter(QClipboard& clipboard,
                                    QClipboard::Mode mode = QClipboard::Clipboard,
                                    QObject* parent = nullptr);

    std::uint64_t changeCount() const { return m_count; }

private:
    std::uint64_t m_count = 0;
};

} // namespace sorvel
