/*
 * Lays out the information page: the data flow box, a row of exclusive buttons that choose a
 * document, a scroll area with its text, and an acknowledgment button. A click or a call to
 * select() sets selected_, and showSelectedDocument() then loads the text and replaces the scroll
 * area's content. The notes setting is passed through to the box, which holds its value. The store
 * is told separately that the page was shown and that the user acknowledged it.
 */
#include "SorvelApp/Feedback/LegalDocumentsView.hpp"

#include "SorvelApp/Feedback/DataFlowExplanation.hpp"
#include "SorvelApp/Feedback/LegalTypography.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "SorvelApp/Support/Theme.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace sorvel {

namespace {

// The format is set before the text, so the text is not first interpreted in the label's automatic
// format. Plain text keeps characters such as "<" or "*" literal, and the interaction flags let
// the user select and copy by mouse or keyboard.
QLabel* selectableLabel(const QString& text, Qt::TextFormat format, const QFont& font,
                        QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(format);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

QString objectNameFor(LegalDocument document) {
    return QStringLiteral("legalDocument_") + LegalDocuments::rawValue(document);
}

} // namespace

// The request must carry a valid store, since showing the page and the button both use it
// unchecked; onDone may be empty.
LegalDocumentsView::LegalDocumentsView(Request request, QWidget* parent)
    : QWidget(parent), request_(std::move(request)) {
    setObjectName(QStringLiteral("legalDocumentsView"));
    setMinimumSize(500, 540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(18);

    auto* heading = new QLabel(QStringLiteral("Your notes, your choices"), this);
    heading->setObjectName(QStringLiteral("legalHeading"));
    heading->setFont(LegalTypography::title2(font()));
    layout->addWidget(heading);

    explanation_ = new DataFlowExplanation(request_.includePersonalNotes,
                                           request_.writeIncludePersonalNotes, this);
    layout->addWidget(explanation_);

    auto* chooserRow = new QHBoxLayout();
    chooserRow->setSpacing(0);
    auto* chooserLabel = new QLabel(QStringLiteral("Information"), this);
    chooserLabel->setObjectName(QStringLiteral("legalChooserLabel"));
    chooserRow->addWidget(chooserLabel);
    chooserRow->addSpacing(10);
    chooser_ = new QButtonGroup(this);
    chooser_->setExclusive(true);
    for (LegalDocument document : LegalDocuments::allCases) {
        auto* segment = new QToolButton(this);
        segment->setObjectName(QStringLiteral("legalSegment_") +
                               LegalDocuments::rawValue(document));
        segment->setText(LegalDocuments::title(document));
        segment->setCheckable(true);
        segment->setChecked(document == selected_);
        // The enum value serves as the button id. The click handler casts it back and select()
        // looks the button up by it, so all three places must keep the same mapping.
        chooser_->addButton(segment, static_cast<int>(document));
        chooserRow->addWidget(segment);
    }
    chooserRow->addStretch(1);
    layout->addLayout(chooserRow);
    // idClicked comes from clicks and not from setChecked(), so select() can check a button
    // without calling itself again.
    connect(chooser_, &QButtonGroup::idClicked, this,
            [this](int id) { select(static_cast<LegalDocument>(id)); });

    documentArea_ = new QScrollArea(this);
    documentArea_->setObjectName(QStringLiteral("legalDocumentArea"));
    // The body takes the width of the viewport, which makes its labels wrap. This matters because
    // the horizontal scroll bar is off and wider content could not be reached.
    documentArea_->setWidgetResizable(true);
    documentArea_->setMinimumHeight(220);
    documentArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    documentArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(documentArea_, 1);

    auto* versionRow = new QHBoxLayout();
    auto* version = new QLabel(QStringLiteral("Information version ") +
                                   QString::fromLatin1(LegalNoticeStore::currentVersion) +
                                   QStringLiteral(". Available offline."),
                               this);
    version->setObjectName(QStringLiteral("legalVersion"));
    LegalTypography::makeSecondary(version, LegalTypography::caption(font()));
    version->setWordWrap(false);
    versionRow->addWidget(version);
    versionRow->addStretch(1);
    auto* gotIt = new QPushButton(QStringLiteral("Got it"), this);
    gotIt->setObjectName(QStringLiteral("legalGotItButton"));
    gotIt->setDefault(true);
    QPalette accentPalette = gotIt->palette();
    accentPalette.setColor(QPalette::Button, Theme::accent().color());
    accentPalette.setColor(QPalette::ButtonText, Theme::accentForeground().color());
    gotIt->setPalette(accentPalette);
    gotIt->setAutoFillBackground(true);
    versionRow->addWidget(gotIt);
    layout->addLayout(versionRow);
    connect(gotIt, &QPushButton::clicked, this, [this] {
        // Recorded before onDone runs, so the acknowledgment is already stored if the host closes
        // the page in that callback.
        request_.store->acknowledge();
        if (request_.onDone)
            request_.onDone();
    });

    auto* footnote = new QLabel(
        QStringLiteral("Acknowledgment records that this information was shown. It does not "
                       "grant participant consent or limit your GPL rights."),
        this);
    footnote->setObjectName(QStringLiteral("legalFootnote"));
    LegalTypography::makeSecondary(footnote, LegalTypography::caption(font()));
    layout->addWidget(footnote);

    // Fills the area for the initially selected document; the buttons load one only when clicked.
    showSelectedDocument();
}

void LegalDocumentsView::setIncludePersonalNotes(bool include) {
    explanation_->setIncludePersonalNotes(include);
}

bool LegalDocumentsView::includePersonalNotes() const {
    return explanation_->includePersonalNotes();
}

void LegalDocumentsView::select(LegalDocument document) {
    selected_ = document;
    // After a click the button is already checked and this changes nothing. For a call from code
    // it moves the mark, and the exclusive group unchecks the previous button.
    if (QAbstractButton* segment = chooser_->button(static_cast<int>(document)))
        segment->setChecked(true);
    showSelectedDocument();
}

void LegalDocumentsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs at each show, also when the page is hidden and shown again, and is independent of the
    // acknowledgment.
    request_.store->markShown();
}

void LegalDocumentsView::showSelectedDocument() {
    // Loaded afresh for each selection, with no cache, so choosing a document again also retries
    // one that could not be read before.
    const auto text = LegalDocuments::loadText(selected_, request_.textSource);
    QWidget* body = nullptr;
    if (text) {
        body = makeBody(selected_, *text, documentArea_);
    } else {
        body = new QWidget(documentArea_);
        auto* row = new QHBoxLayout(body);
        auto* icon = new QLabel(body);
        icon->setObjectName(QStringLiteral("legalNotLoadedIcon"));
        icon->setPixmap(LegalTypography::symbol(QStringLiteral("dialog-warning"), style(), 20));
        auto* message = selectableLabel(notLoadedText(selected_), Qt::PlainText,
                                        LegalTypography::callout(font()), body);
        message->setObjectName(QStringLiteral("legalNotLoadedText"));
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addWidget(message, 1);
    }
    body->setObjectName(objectNameFor(selected_));
    // The body gets its layout and children before this call, as QScrollArea requires: a layout
    // added afterwards would leave the content invisible.
    documentArea_->setWidget(body); // deletes the previous document
}

// Turns the text into a column of labels. For example, "# A", "Some text" and "## B", separated by
// blank lines, become a large title "A", a Markdown label and a headline "B", named
// legalParagraph_0 to legalParagraph_2.
QWidget* LegalDocumentsView::makeBody(LegalDocument document, const QString& text,
                                      QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(4, 4, 4, 4);
    column->setSpacing(12);
    const QFont base = body->font();
    if (document == LegalDocument::license) {
        // The licence stays one plain monospaced block, so its line breaks and indentation are
        // kept and nothing in it is read as Markdown.
        QLabel* block =
            selectableLabel(text, Qt::PlainText, LegalTypography::monospacedCaption(base), body);
        block->setObjectName(QStringLiteral("legalParagraph_0"));
        column->addWidget(block);
    } else {
        // Exactly two newlines separate paragraphs. A third one stays at the start of the next
        // part, which then no longer begins with "# " and is shown as Markdown in the body font.
        // Four in a row produce an empty label.
        const QStringList paragraphs = text.split(QStringLiteral("\n\n"));
        for (qsizetype index = 0; index < paragraphs.size(); ++index) {
            const QString& paragraph = paragraphs[index];
            QLabel* label = nullptr;
            // "## B" does not match here, since its second character is not a space, so the order
            // of the two heading tests does not matter. The marker and its space are cut off, two
            // characters here and three below. Text that follows a heading without a blank line is
            // part of the same label and gets the heading font.
            if (paragraph.startsWith(QStringLiteral("# "))) {
                label = selectableLabel(paragraph.mid(2), Qt::PlainText,
                                        LegalTypography::title2(base), body);
            } else if (paragraph.startsWith(QStringLiteral("## "))) {
                label = selectableLabel(paragraph.mid(3), Qt::PlainText,
                                        LegalTypography::headline(base), body);
            } else {
                label = selectableLabel(paragraph, Qt::MarkdownText, LegalTypography::callout(base),
                                        body);
            }
            label->setObjectName(QStringLiteral("legalParagraph_%1").arg(index));
            column->addWidget(label);
        }
    }
    // Takes up the spare height, so a short document stays at the top instead of having its labels
    // spread out.
    column->addStretch(1);
    return body;
}

// The licence comes from the system and may simply not be installed, so the message says where to
// read it. The other texts belong to the application, so their absence points to an incomplete
// installation.
QString LegalDocumentsView::notLoadedText(LegalDocument document) {
    if (document == LegalDocument::license) {
        return QStringLiteral("The GPL-3.0 license is not installed on this system. Read it at ") +
               QString::fromLatin1(LegalDocuments::licenseURL);
    }
    return QStringLiteral(
        "This information could not be loaded from the app. The app bundle may be incomplete.");
}

} // namespace sorvel
