#pragma once

#include <QObject>

#include <cstdint>

class QClipboard;

namespace sorvel {

// Counts changes of the system clipboard (not the X11 selection), ours included, from the
// moment it is made: two equal readings mean nobody wrote to the clipboard in between.
//
// GUI thread only; the clipboard must outlive it.
class ClipboardChangeCounter : public QObject {
    Q_OBJECT
public:
    explicit ClipboardChangeCounter(QClipboard& clipboard, QObject* parent = nullptr);

    std::uint64_t changeCount() const { return m_count; }

private:
    std::uint64_t m_count = 0;
};

} // namespace sorvel
