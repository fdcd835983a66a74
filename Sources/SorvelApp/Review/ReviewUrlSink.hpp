#pragma once

#include <QObject>
#include <QUrl>

#include <array>

namespace sorvel {

// Takes over opening URLs of the web, file, mail and vault schemes for the life of the object,
// and opens nothing: review mode must never leave the process. GUI thread only.
class ReviewUrlSink : public QObject {
    Q_OBJECT
public:
    static constexpr std::array<const char*, 5> schemes{"http", "https", "file", "mailto",
                                                        "obsidian"};

    explicit ReviewUrlSink(QObject* parent = nullptr);
    ~ReviewUrlSink() override;

    // The URLs that would have been opened, in order.
    const QList<QUrl>& swallowed() const { return swallowed_; }

public Q_SLOTS:
    void openUrl(const QUrl& url);

private:
    QList<QUrl> swallowed_;
};

} // namespace sorvel
