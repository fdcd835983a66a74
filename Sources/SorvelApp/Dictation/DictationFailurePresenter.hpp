#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace sorvel {

// The last dictation problem shown to the user (Settings › Dictation and the Dictation pane).
// GUI thread only; changed() follows every change of the text.
class DictationFailurePresenter : public QObject {
    Q_OBJECT
public:
    explicit DictationFailurePresenter(QObject* parent = nullptr) : QObject(parent) {}

    const std::optional<QString>& lastErrorText() const { return m_lastErrorText; }
    void report(const QString& text);
    void clear();

signals:
    void changed();

private:
    std::optional<QString> m_lastErrorText;
};

} // namespace sorvel
