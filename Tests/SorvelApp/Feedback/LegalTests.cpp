/*
 * Checks how the legal notice is recorded, loaded, rendered and shown. Store tests seed an
 * in-memory defaults map and read the outcome through a LegalNoticeStore; most view tests use the
 * same pair, so a click on a widget found by its object name can be verified in the store or the
 * settings. Document text comes from the default source, or from a temporary folder where a test
 * needs known, missing or broken content. The current pack version is written out as a literal in
 * the expectations, so a new pack means editing them too.
 */
#include "AppSupport/WidgetLookup.hpp"
#include "SorvelApp/Feedback/DataFlowExplanation.hpp"
#include "SorvelApp/Feedback/LegalDocument.hpp"
#include "SorvelApp/Feedback/LegalDocumentsView.hpp"
#include "SorvelApp/Feedback/LegalInformationWindow.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelApp/Support/LegalNoticeStore.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace sorvel {
namespace {

using test::findByName;

// Shared so that a test can keep its own reference and read back what a store wrote. The map is
// taken by value, so a table row that is passed in stays unchanged.
std::shared_ptr<InMemoryUserDefaults> defaultsWith(std::map<std::string, UserDefaults::Value> v) {
    return std::make_shared<InMemoryUserDefaults>(std::move(v));
}

// Only a stored string equal to the current pack ends presentation. An older string is still
// reported as acknowledged, which keeps "what was accepted" apart from "is that enough".
TEST(LegalNoticeStoreTestHeadless, readsBothRecordsAndPresentsUntilTheCurrentPackIsAcknowledged) {
    struct Case {
        const char* name;
        std::map<std::string, UserDefaults::Value> stored;
        bool needsPresentation;
        // Empty means no usable record, whether the key is absent or holds another type.
        std::optional<QString> acknowledged;
    };
    // The integer row uses the digits of the current pack's date on purpose: a store that
    // converted numbers to text would report an acknowledgement, where this one must report none.
    const Case cases[] = {
        {"fresh install", {}, true, std::nullopt},
        {"an older pack",
         {{LegalNoticeStore::acknowledgedVersionKey, std::string("2025-01-01.1")}},
         true,
         QStringLiteral("2025-01-01.1")},
        {"not a string",
         {{LegalNoticeStore::acknowledgedVersionKey, std::int64_t{20260910}}},
         true,
         std::nullopt},
        {"the current pack",
         {{LegalNoticeStore::acknowledgedVersionKey, std::string("2026-09-10.1")}},
         false,
         QStringLiteral("2026-09-10.1")},
    };
    for (const Case& c : cases) {
        LegalNoticeStore store(defaultsWith(c.stored));
        EXPECT_EQ(store.needsPresentation(), c.needsPresentation) << c.name;
        EXPECT_EQ(store.acknowledgedVersion(), c.acknowledged) << c.name;
        // No row seeds the shown key, so an acknowledged version must not leak into the shown one.
        EXPECT_EQ(store.shownVersion(), std::nullopt) << c.name;
    }
}

// Shown and acknowledged are separate records: markShown leaves the notice due, and only
// acknowledge settles it. The raw map is read as well, to prove that each call writes through
// instead of only updating the store's own state.
TEST(LegalNoticeStoreTestHeadless, markShownThenAcknowledgeWriteThrough) {
    auto defaults = defaultsWith({});
    LegalNoticeStore store(defaults);
    // Both spies attach before the first write, so no notification is missed.
    QSignalSpy shown(&store, &LegalNoticeStore::shownVersionChanged);
    QSignalSpy acknowledged(&store, &LegalNoticeStore::acknowledgedVersionChanged);

    store.markShown();
    EXPECT_TRUE(store.needsPresentation());
    EXPECT_EQ(defaults->string(LegalNoticeStore::shownVersionKey), "2026-09-10.1");
    EXPECT_FALSE(defaults->contains(LegalNoticeStore::acknowledgedVersionKey));

    store.acknowledge();
    EXPECT_FALSE(store.needsPresentation());
    EXPECT_EQ(defaults->string(LegalNoticeStore::acknowledgedVersionKey), "2026-09-10.1");
    EXPECT_EQ(shown.count(), 1) << "the same version again does not notify";
    EXPECT_EQ(acknowledged.count(), 1);
    // A second store over the same map acts like the next launch. It shares nothing else with the
    // first, so its answer has to come from what was written.
    EXPECT_FALSE(LegalNoticeStore(defaults).needsPresentation());
}

TEST(LegalDocumentTestHeadless, namesAndTexts) {
    using namespace LegalDocuments;
    EXPECT_EQ(fromRawValue(QStringLiteral("privacy")), LegalDocument::privacy);
    EXPECT_EQ(fromRawValue(QStringLiteral("license")), LegalDocument::license);
    // Raw names match by exact case; a capital letter yields no document.
    EXPECT_EQ(fromRawValue(QStringLiteral("Privacy")), std::nullopt);
    EXPECT_EQ(title(LegalDocument::terms), QStringLiteral("Test-build information"));
    EXPECT_EQ(title(LegalDocument::license), QStringLiteral("GPL-3.0 license"));

    // With no source argument the default location is used. The ASSERT has to come before the
    // arrow access, because reading through an empty optional is undefined.
    const auto privacy = loadText(LegalDocument::privacy);
    ASSERT_TRUE(privacy.has_value());
    EXPECT_TRUE(privacy->startsWith(QStringLiteral("# Privacy\n\n")));
    ASSERT_TRUE(loadText(LegalDocument::terms).has_value());

    test::TemporaryDirectory folder("legal");
    test::writeTextFile(folder.path() / "GPL-3", "GNU GENERAL PUBLIC LICENSE\nVersion 3\n");
    // Neither 0xFF nor 0xFE can occur in UTF-8. The space after the second escape matters: without
    // it the "b" of "bytes" would be read as another hex digit.
    test::writeTextFile(folder.path() / "Privacy.md", std::string("bad \xff\xfe bytes"));
    const QString base = QString::fromStdString(folder.path().string());
    // licensePath names the file itself, whereas resourceFolder names the directory that holds the
    // other documents.
    EXPECT_EQ(loadText(LegalDocument::license, {.licensePath = base + "/GPL-3"}),
              QStringLiteral("GNU GENERAL PUBLIC LICENSE\nVersion 3\n"));
    EXPECT_EQ(loadText(LegalDocument::license, {.licensePath = base + "/missing"}), std::nullopt);
    EXPECT_EQ(loadText(LegalDocument::privacy, {.resourceFolder = base}), std::nullopt)
        << "not valid UTF-8";
    // The folder holds no file for this document, so an empty result shows that loading does not
    // fall back to the default source.
    EXPECT_EQ(loadText(LegalDocument::terms, {.resourceFolder = base}), std::nullopt);
}

// Blank lines split the text into labels numbered from zero: "# Big" is 0, "## Smaller" is 1 and
// the two-line block is 2. The same text passed as the license stays one plain label, marks
// included.
TEST(LegalDocumentsViewTest, bodyRules) {
    const QString text = QStringLiteral("# Big\n\n## Smaller\n\nA **bold** word\nsame paragraph");
    // Declared before the bodies so that it is destroyed after them. A parent deletes its
    // remaining children, so the reverse order could delete a body twice.
    QWidget parent;
    std::unique_ptr<QWidget> body(
        LegalDocumentsView::makeBody(LegalDocument::privacy, text, &parent));
    auto& heading = findByName<QLabel>(*body, "legalParagraph_0");
    auto& subheading = findByName<QLabel>(*body, "legalParagraph_1");
    auto& paragraph = findByName<QLabel>(*body, "legalParagraph_2");
    EXPECT_EQ(heading.text(), QStringLiteral("Big"));
    EXPECT_TRUE(heading.font().bold());
    // Sizes are compared with each other, not with fixed numbers, so the check holds for whatever
    // base font the machine has.
    EXPECT_GT(heading.font().pointSizeF(), subheading.font().pointSizeF());
    EXPECT_EQ(subheading.text(), QStringLiteral("Smaller"));
    EXPECT_GT(subheading.font().pointSizeF(), paragraph.font().pointSizeF());
    // Inline marks are left for QLabel to render, which is why text() below still returns the
    // asterisks.
    EXPECT_EQ(paragraph.textFormat(), Qt::MarkdownText);
    EXPECT_EQ(paragraph.text(), QStringLiteral("A **bold** word\nsame paragraph"));
    EXPECT_TRUE(paragraph.textInteractionFlags() & Qt::TextSelectableByMouse);
    // An empty list proves that the single newline in the last block did not start another label.
    EXPECT_TRUE(body->findChildren<QLabel*>(QStringLiteral("legalParagraph_3")).isEmpty());

    std::unique_ptr<QWidget> licence(
        LegalDocumentsView::makeBody(LegalDocument::license, text, &parent));
    auto& block = findByName<QLabel>(*licence, "legalParagraph_0");
    EXPECT_EQ(block.text(), text) << "every mark left as typed";
    EXPECT_EQ(block.textFormat(), Qt::PlainText);
    // QFontInfo describes the font that was really matched, while QFont would only repeat the
    // request. The machine therefore needs a fixed-pitch font installed.
    EXPECT_TRUE(QFontInfo(block.font()).fixedPitch());
}

// defaults must stay above store, because members are initialised in declaration order and store
// is built from it. Views receive a raw pointer to store, so each test declares the fixture before
// its views.
struct ViewFixture {
    std::shared_ptr<InMemoryUserDefaults> defaults = defaultsWith({});
    LegalNoticeStore store{defaults};
};

// Runs once with a callback and once with an empty one. Calling an empty std::function throws, so
// the second pass proves that the button checks before it calls.
TEST(LegalDocumentsViewTest, showingMarksShownAndGotItAcknowledgesThenRunsOnDone) {
    for (const bool withOnDone : {true, false}) {
        ViewFixture fixture;
        int done = 0;
        LegalDocumentsView view({.store = &fixture.store,
                                 .includePersonalNotes = true,
                                 .writeIncludePersonalNotes = {},
                                 .onDone = withOnDone ? std::function<void()>([&] { ++done; })
                                                      : std::function<void()>()});
        EXPECT_EQ(fixture.store.shownVersion(), std::nullopt);
        // Building the view records nothing; the shown version is written when the view appears.
        view.show();
        EXPECT_EQ(fixture.store.shownVersion(), QStringLiteral("2026-09-10.1"));
        EXPECT_TRUE(fixture.store.needsPresentation());
        QTest::mouseClick(&findByName<QPushButton>(view, "legalGotItButton"), Qt::LeftButton);
        EXPECT_FALSE(fixture.store.needsPresentation());
        EXPECT_EQ(done, withOnDone ? 1 : 0);
        // The button does not hide the view. Closing is up to whoever supplies onDone.
        EXPECT_TRUE(view.isVisible());
        EXPECT_EQ(findByName<QLabel>(view, "legalVersion").text(),
                  QStringLiteral("Information version 2026-09-10.1. Available offline."));
    }
}

TEST(LegalDocumentsViewTest, chooserShowsEachDocumentAndTheMissingLicenceText) {
    ViewFixture fixture;
    test::TemporaryDirectory folder("legal");
    // The second block would become a heading under the Markdown rules, so finding the whole text
    // in one label proves that the license is left unparsed.
    test::writeTextFile(folder.path() / "GPL-3", "GNU GENERAL PUBLIC LICENSE\n\n# not a heading");
    LegalDocumentsView view({.store = &fixture.store,
                             .includePersonalNotes = true,
                             .writeIncludePersonalNotes = {},
                             .textSource = {.licensePath = QString::fromStdString(
                                                (folder.path() / "GPL-3").string())}});
    view.show();
    EXPECT_EQ(view.selected(), LegalDocument::privacy);
    findByName<QLabel>(view, "legalParagraph_0"); // the privacy heading

    QTest::mouseClick(&findByName<QToolButton>(view, "legalSegment_license"), Qt::LeftButton);
    EXPECT_EQ(view.selected(), LegalDocument::license);
    EXPECT_EQ(findByName<QLabel>(view, "legalParagraph_0").text(),
              QStringLiteral("GNU GENERAL PUBLIC LICENSE\n\n# not a heading"));

    // This view is never shown, so select() alone must bring in the message, without help from a
    // show event.
    LegalDocumentsView missing(
        {.store = &fixture.store,
         .includePersonalNotes = true,
         .writeIncludePersonalNotes = {},
         .textSource = {.licensePath = QStringLiteral("/nonexistent/GPL-3")}});
    missing.select(LegalDocument::license);
    EXPECT_EQ(findByName<QLabel>(missing, "legalNotLoadedText").text(),
              QStringLiteral("The GPL-3.0 license is not installed on this system. Read it at "
                             "https://www.gnu.org/licenses/gpl-3.0.txt"));
    // A null pixmap would mean that the icon was not found or could not be drawn.
    EXPECT_FALSE(findByName<QLabel>(missing, "legalNotLoadedIcon").pixmap().isNull());
}

// The windows do not know each other; they share only the settings store. A click travels from the
// first switch to the store and from there to the second window.
TEST(LegalDocumentsViewTest, twoWindowsKeepTheirSwitchesInAgreement) {
    ViewFixture fixture;
    AppSettingsStore settings(fixture.defaults);
    // Set explicitly before the windows are built, so the later click has a known direction, from
    // on to off.
    settings.setIncludePersonalNotesInSummary(true);
    LegalInformationWindow first(
        {.store = &fixture.store, .settings = &settings, .dismissWindow = {}});
    LegalInformationWindow second(
        {.store = &fixture.store, .settings = &settings, .dismissWindow = {}});
    first.show();
    second.show();
    auto& firstSwitch = findByName<QCheckBox>(first, "includePersonalNotesSwitch");
    auto& secondSwitch = findByName<QCheckBox>(second, "includePersonalNotesSwitch");
    // Stops here if the switch starts off, since the unchecked expectation after the click would
    // then pass without proving anything.
    ASSERT_TRUE(secondSwitch.isChecked());

    firstSwitch.click();
    EXPECT_FALSE(settings.includePersonalNotesInSummary());
    EXPECT_FALSE(secondSwitch.isChecked());
    // The window's own flag and its caption must follow the setting too, not just the checkbox.
    EXPECT_FALSE(second.includesNotes());
    EXPECT_TRUE(findByName<QLabel>(second, "includePersonalNotesCaption")
                    .text()
                    .startsWith(QStringLiteral("Your personal meeting notes stay local")));

    // A change from elsewhere (the settings window) reaches both.
    settings.setIncludePersonalNotesInSummary(true);
    EXPECT_TRUE(firstSwitch.isChecked());
    EXPECT_TRUE(secondSwitch.isChecked());
}

// Writes images next to the test binary for a person to look at. Only the saving is checked;
// nothing is compared with a reference picture.
TEST(LegalDocumentsViewTest, Screenshot) {
    ViewFixture fixture;
    AppSettingsStore settings(fixture.defaults);
    LegalInformationWindow window(
        {.store = &fixture.store, .settings = &settings, .dismissWindow = {}});
    window.show();
    const QString folder = QCoreApplication::applicationDirPath() + "/screenshots";
    // mkpath also succeeds when the folder already exists, so repeated runs pass.
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(window.grab().save(folder + "/LegalInformationWindow.png"));
    window.documentsView()->select(LegalDocument::license);
    EXPECT_TRUE(window.grab().save(folder + "/LegalInformationWindow-license.png"));
}

} // namespace
} // namespace sorvel
