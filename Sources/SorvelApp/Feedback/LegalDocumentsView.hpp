#pragma once

#include "SorvelApp/Feedback/LegalDocument.hpp"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QButtonGroup;
class QScrollArea;

namespace sorvel {

class DataFlowExplanation;
class LegalNoticeStore;

// The whole information pack: heading, the data-flow box with the notes-privacy switch, a
// chooser of the three documents, the chosen document, the pack version and "Got it", which
// acknowledges the pack and then runs the host's onDone. Showing the view marks the pack shown.
//
// The switch is the host's binding: `writeIncludePersonalNotes` persists a user change and the
// host pushes outside changes in with setIncludePersonalNotes. Documents are read each time one
// is chosen, from `textSource`.
//
// GUI thread only.
class LegalDocumentsView : public QWidget {
    Q_OBJECT
public:
    struct Request {
        LegalNoticeStore* store;
        bool includePersonalNotes;
        std::function<void(bool)> writeIncludePersonalNotes;
        std::function<void()> onDone = {};
        LegalDocuments::TextSource textSource = {};
    };

    explicit LegalDocumentsView(Request request, QWidget* parent = nullptr);

    void setIncludePersonalNotes(bool include);
    bool includePersonalNotes() const;

    LegalDocument selected() const { return selected_; }
    void select(LegalDocument document);

    // The body of a document's text: the licence as one monospaced block; other documents split
    // into paragraphs at every blank line ("# " and "## " make headings, the rest is inline
    // Markdown). Exposed for tests.
    static QWidget* makeBody(LegalDocument document, const QString& text, QWidget* parent);
    // What shows when a document's text could not be read.
    static QString notLoadedText(LegalDocument document);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showSelectedDocument();

    Request request_;
    LegalDocument selected_ = LegalDocument::privacy;
    DataFlowExplanation* explanation_ = nullptr;
    QButtonGroup* chooser_ = nullptr;
    QScrollArea* documentArea_ = nullptr;
};

} // namespace sorvel
