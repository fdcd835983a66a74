#pragma once

#include <QString>

#include <utility>

namespace sorvel {

// The outcome of one re-summarize call as the panel shows it: the note's summary region was
// rewritten, or it was not and `message` is a complete sentence for the user. Plain value.
class RetryUIResult {
public:
    static RetryUIResult success() { return RetryUIResult(true, QString()); }
    static RetryUIResult failure(QString message) {
        return RetryUIResult(false, std::move(message));
    }

    bool isSuccess() const { return success_; }
    // Empty for success.
    const QString& message() const { return message_; }

    friend bool operator==(const RetryUIResult&, const RetryUIResult&) = default;

private:
    RetryUIResult(bool success, QString message)
        : success_(success), message_(std::move(message)) {}

    bool success_;
    QString message_;
};

} // namespace sorvel
