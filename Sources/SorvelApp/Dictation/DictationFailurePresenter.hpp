#pragma once

#include <QObject>
#include <QString>

#include <optional>

namespace sorvel {

// The last dictation problem the user should see (Settings › Dictation, the Dictation pane).
// changed() follows every real change of the text.
//
// GUI thread only.
class DictationFailurePresenter : public QObject {
    Q_OBJECT
public:
    explicit DictationFailurePresenter(QObject* parent = nullptr);

    const std::optional<QString>& lastErrorText() const { return lastErrorText_; }

    void report(const QString& text);
    void clear();

Q_SIGNALS:
    void changed();

private:
    void set(std::optional<QString> text);

    std::optional<QString> lastErrorText_;
};

} // namespace sorvel
