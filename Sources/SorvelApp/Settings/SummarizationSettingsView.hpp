#pragma once

#include "SorvelCore/Summarizer/SummaryFormat.hpp"

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QShowEvent;

namespace sorvel {

class APIKeyStoring;
class AppSettingsStore;
class DesktopOpener;

// The Summarization tab: the Anthropic API key (held in the key store, written only by the key
// button), the model name, the default summary format, whether typed notes are sent, and the
// standing custom instructions. The key is read once when the tab is built and lives only in
// the masked field and the key store: it is never logged, shown or written to the settings.
// Every other control writes its setting at each change. The notes toggle re-reads the store
// each time the tab is shown and on every notes-privacy signal, without writing.
//
// GUI thread only; the key button blocks on the key store.
class SummarizationSettingsView final : public QWidget {
    Q_OBJECT
public:
    struct Request {
        AppSettingsStore* store = nullptr;
        APIKeyStoring* keychain = nullptr; // outlives the tab
        DesktopOpener* opener = nullptr;   // outlives the tab; opens the console page
    };

    static constexpr const char* keyAccount = "default";
    static constexpr const char* consoleKeysURL = "https://console.anthropic.com/settings/keys";
    static constexpr const char* savedMessage = "API key saved. No request was sent.";
    static constexpr const char* removedMessage =
        "API key removed. Local transcription remains available.";
    static constexpr const char* failurePrefix = "Could not save the API key: ";

    explicit SummarizationSettingsView(Request request, QWidget* parent = nullptr);
    ~SummarizationSettingsView() override;

    // "Remove API key" when the field's text is empty after trimming, else "Save API key".
    static QString keyButtonTitle(const QString& fieldText);
    // The picker's entries, in order; voiceNote is not offered.
    static QString formatTitle(SummaryFormat format);

    // The key button: trims the field's text, then saves it or, when nothing is left, removes
    // the stored key; the outcome shows below. The field keeps what the user typed.
    void pressKeyButton();

    const std::optional<QString>& apiKeySaveMessage() const { return apiKeySaveMessage_; }
    bool apiKeySaveFailed() const { return apiKeySaveFailed_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void rereadIncludeNotes();
    void fitInstructionsHeight();
    void render();

    Request request_;
    std::optional<QString> apiKeySaveMessage_;
    bool apiKeySaveFailed_ = false;

    QLineEdit* keyField_ = nullptr;
    QPushButton* keyButton_ = nullptr;
    QLabel* keyMessage_ = nullptr;
    QLineEdit* modelField_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    QCheckBox* notesToggle_ = nullptr;
    QPlainTextEdit* instructions_ = nullptr;
};

} // namespace sorvel
