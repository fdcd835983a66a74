#pragma once

#include "SorvelApp/Feedback/LegalDocument.hpp"

#include <QWidget>

#include <functional>

namespace sorvel {

class AppSettingsStore;
class LegalDocumentsView;
class LegalNoticeStore;

// The content of the "privacy-information" window: the information pack, with the notes-privacy
// switch bound to the settings store. It re-reads the setting when it comes on screen and at
// every notesPrivacyDidChange of the process, so every open copy of the switch agrees.
//
// GUI thread only.
class LegalInformationWindow : public QWidget {
    Q_OBJECT
public:
    struct Request {
        LegalNoticeStore* store;
        AppSettingsStore* settings;
        // Closes the window (the composition root's window-closing action).
        std::function<void()> dismissWindow;
        LegalDocuments::TextSource textSource = {};
    };

    explicit LegalInformationWindow(Request request, QWidget* parent = nullptr);

    static constexpr const char* windowTitleText = "Sorvel Privacy & Terms";

    bool includesNotes() const { return includesNotes_; }
    LegalDocumentsView* documentsView() const { return view_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshFromSettings();

    AppSettingsStore* settings_;
    bool includesNotes_ = true;
    LegalDocumentsView* view_ = nullptr;
};

} // namespace sorvel
