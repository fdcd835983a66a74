#pragma once

#include "SorvelCore/Summarizer/Summarizing.hpp"
#include "SorvelCore/Summarizer/SummaryFormat.hpp"
#include "SorvelCore/VaultWriter/VaultWriter.hpp"

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace sorvel {

// Re-summarizes one vault note from the transcript stored in the note itself and rewrites only
// its summary region (and the front matter's status and update time), in place.
//
// Immutable; any thread. retry blocks (file reads, the summarizer's network exchange, the
// vault update): the application runs it on a worker.
class SummaryRetrier {
public:
    // Why a note cannot be re-summarized before anything is sent.
    class RetryError : public std::exception {
    public:
        enum class Case { invalidNoteStructure, noTranscriptBlock, missingAPIKey, notUpdateable };

        static RetryError invalidNoteStructure(std::string userMessage);
        static RetryError noTranscriptBlock();
        static RetryError missingAPIKey();
        static RetryError notUpdateable();

        Case errorCase() const { return case_; }
        // invalidNoteStructure: the grammar's message for the user, shown unchanged; else empty.
        const std::string& message() const { return message_; }
        const char* what() const noexcept override { return textForm_.c_str(); }
        friend bool operator==(const RetryError& a, const RetryError& b) {
            return a.case_ == b.case_ && a.message_ == b.message_;
        }

    private:
        RetryError(Case errorCase, std::string message);
        Case case_;
        std::string message_;
        std::string textForm_;
    };

    struct RetryRequest {
        std::filesystem::path noteURL;
        SummaryFormat format;
        std::optional<std::string> customInstructions = std::nullopt;
        std::string apiKey;
        std::string model;
        bool includePersonalNotes = true;
        double now = 0; // seconds since 1970; becomes the note's update time
    };

    SummaryRetrier(std::shared_ptr<const Summarizing> summarizer, VaultWriter vaultWriter);

    // Whether retry could work on the note, the API key aside: UTF-8 text, an intact grammar, a
    // transcript block and a replaceable summary region. Never fails.
    bool canSummarize(const std::filesystem::path& noteURL) const;

    // In this order: an empty key throws missingAPIKey before anything is read; the file read
    // error (or std::runtime_error for text that is not UTF-8); invalidNoteStructure,
    // noTranscriptBlock, notUpdateable; the summarizer's error unchanged; the vault writer's
    // error unchanged. Every failure leaves the note as it was. Returns the note's location.
    std::filesystem::path retry(const RetryRequest& request, std::stop_token stop = {}) const;

private:
    std::shared_ptr<const Summarizing> summarizer_;
    VaultWriter vaultWriter_;
};

} // namespace sorvel
