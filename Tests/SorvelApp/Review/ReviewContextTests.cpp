#include "SorvelApp/Review/ReviewContext.hpp"

#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Models/ModelCenterViewModel.hpp"
#include "SorvelApp/Onboarding/OnboardingFlow.hpp"
#include "SorvelApp/Onboarding/PermissionGuidanceModel.hpp"
#include "SorvelApp/RecordingCoordinator.hpp"
#include "SorvelApp/Review/ReviewCapture.hpp"
#include "SorvelApp/Review/ReviewDefaults.hpp"
#include "SorvelApp/Review/ReviewModelState.hpp"
#include "SorvelApp/Review/ReviewSampleNote.hpp"
#include "SorvelApp/Support/AppSettingsStore.hpp"
#include "SorvelCore/CaptureEngine/SessionStore.hpp"
#include "SorvelCore/Contracts/SorvelError.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace sorvel {
namespace {

namespace fs = std::filesystem;
using test::TemporaryDirectory;

std::string readBytes(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> files;
    if (fs::exists(folder))
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

std::string expectedNote(const std::string& title, const std::string& notes) {
    return "# " + title + "\n\n" + notes +
           "\n\nSynthetic UI demonstration. No audio or API was used.\n";
}

class ReviewContextTest : public ::testing::Test {
protected:
    TemporaryDirectory folder{"review-context"};
    fs::path root = folder / "run";
    ReviewContext context{{.root = root}};

    // Finishes the running sample and waits for the coordinator to file its note.
    void finishSample() {
        ASSERT_EQ(context.coordinator().state().stateCase(), RecordingState::Case::recording);
        context.coordinator().toggle();
        test::awaitTask(context.coordinator().waitForInFlightToggle());
        ASSERT_TRUE(test::waitFor([&] {
            return context.coordinator().state().stateCase() == RecordingState::Case::done;
        })) << static_cast<int>(context.coordinator().state().stateCase());
    }
};

TEST_F(ReviewContextTest, StartsWithTheTestVaultAndTheProductionModelInMemoryOnly) {
    EXPECT_TRUE(fs::is_directory(root / "TestVault"));
    EXPECT_EQ(context.settings()->vaultPath(), (root / "TestVault").string());
    EXPECT_EQ(context.defaults().string("com.sorvel.app.settings.whisperModel"),
              "large-v3-v20240930_626MB");
    EXPECT_EQ(context.defaults().snapshot().size(), 2u);
    EXPECT_EQ(context.models().installedModels(),
              (std::unordered_set<WhisperModel>{WhisperModel::production, WhisperModel::turbo}));
    EXPECT_EQ(context.onboarding().vaultDraft().path,
              QString::fromStdString((root / "TestVault").string()));
    EXPECT_FALSE(context.onboarding().isComplete());
    EXPECT_TRUE(context.includePersonalNotes());
    EXPECT_FALSE(context.failModelPreparation());
}

TEST_F(ReviewContextTest, TypedReadsNeverParseText) {
    context.defaults().setString("flag", "true");
    context.defaults().setString("count", "12");
    EXPECT_FALSE(context.defaults().boolean("flag"));
    EXPECT_EQ(context.defaults().integer("count"), 0);
}

TEST_F(ReviewContextTest, PermissionsAreGrantedWhenAskedAndTheFlowIsToldNothingIsAllowed) {
    PermissionGuidanceModel& guide = context.permissions();
    test::awaitTask(guide.refresh(true, true));
    EXPECT_EQ(guide.authorization(PermissionKind::microphone).value(),
              PermissionAuthorization::Case::authorized);
    for (const PermissionKind kind :
         {PermissionKind::systemAudio, PermissionKind::accessibility,
          PermissionKind::inputMonitoring, PermissionKind::notifications})
        EXPECT_EQ(guide.authorization(kind).value(), PermissionAuthorization::Case::needsAccess);
    test::awaitTask(guide.requestAccess(PermissionKind::notifications));
    EXPECT_EQ(guide.authorization(PermissionKind::notifications).value(),
              PermissionAuthorization::Case::authorized);
    EXPECT_FALSE(guide.errorMessage(PermissionKind::notifications));

    OnboardingFlow& flow = context.onboarding();
    EXPECT_FALSE(test::awaitTask(flow.requestMicrophoneAuthorization()));
    EXPECT_FALSE(test::awaitTask(flow.requestScreenRecordingAuthorization()));
    test::awaitTask(flow.requestNotificationAuthorization());
    EXPECT_FALSE(flow.notificationsAuthorized());
}

TEST_F(ReviewContextTest, TheWizardSavesAnyKeyWithoutStoringItAndPreparesThroughTheModelCenter) {
    OnboardingFlow& flow = context.onboarding();
    flow.saveAPIKey("sk-ant-review-secret");
    EXPECT_TRUE(flow.apiKeyWasSet());
    EXPECT_FALSE(flow.apiKeySaveError());
    for (const auto& [key, value] : context.defaults().snapshot())
        EXPECT_EQ(key.find("secret"), std::string::npos);

    test::awaitTask(flow.startModelDownload(WhisperModel::base));
    EXPECT_EQ(flow.readyModel(), WhisperModel::base);
    EXPECT_TRUE(context.modelState().isInstalled(WhisperModel::base));
    EXPECT_FALSE(
        fs::exists(root / ("synthetic-model-" + std::string(WhisperModel::base.rawValue()))));
}

TEST_F(ReviewContextTest, FlagsWriteThroughEveryTimeAndSignalOnlyChanges) {
    QSignalSpy failSpy(&context, &ReviewContext::failModelPreparationChanged);
    context.setFailModelPreparation(true);
    EXPECT_TRUE(context.modelState().shouldFail());
    context.modelState().setShouldFail(false);
    context.setFailModelPreparation(true);
    EXPECT_TRUE(context.modelState().shouldFail());
    EXPECT_EQ(failSpy.count(), 1);

    QSignalSpy notesSpy(&context, &ReviewContext::includePersonalNotesChanged);
    context.setIncludePersonalNotes(false);
    EXPECT_FALSE(context.settings()->includePersonalNotesInSummary());
    context.setIncludePersonalNotes(false);
    EXPECT_EQ(notesSpy.count(), 1);
}

TEST(ReviewContext, AVaultThatCannotBeCreatedFailsTheConstructionWithTheSystemsReason) {
    TemporaryDirectory folder("review-context-blocked");
    fs::create_directories(folder / "run");
    std::ofstream(folder / "run" / "TestVault") << "in the way";
    try {
        ReviewContext context({.root = folder / "run"});
        FAIL() << "built over a blocked vault";
    } catch (const std::system_error& error) {
        EXPECT_FALSE(std::string(error.what()).empty());
    }
    EXPECT_EQ(readBytes(folder / "run" / "TestVault"), "in the way");
}

TEST_F(ReviewContextTest, ASampleFilesTheTypedNotesUnderTheSampleTitle) {
    test::awaitTask(context.startSample());
    RecordingCoordinator& coordinator = context.coordinator();
    ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::recording);
    EXPECT_EQ(coordinator.title(), ReviewContext::sampleTitle);
    EXPECT_EQ(context.notes().text(), ReviewContext::sampleNotes());
    EXPECT_EQ(ReviewContext::sampleNotes().size(), 234);
    EXPECT_TRUE(test::waitFor([&] { return coordinator.currentLevelDBFS() == -24.0F; }));
    const fs::path session = *coordinator.activeSessionDir();
    finishSample();

    const fs::path note = root / "TestVault" / ("synthetic-" + session.filename().string() + ".md");
    EXPECT_EQ(readBytes(note),
              expectedNote(ReviewContext::sampleTitle, ReviewContext::sampleNotes().toStdString()));
    const SessionStore store(root / "Sessions");
    EXPECT_EQ(store.loadManifest(session).status, SessionStatus::interrupted);
    for (const auto& file : filesIn(session))
        EXPECT_NE(file.extension(), ".caf") << file;
    EXPECT_FALSE(fs::exists(session / "mic.caf"));

    test::awaitTask(context.startSample());
    finishSample();
    EXPECT_EQ(filesIn(root / "TestVault").size(), 2u);
    EXPECT_EQ(filesIn(root / "Sessions").size(), 2u);
}

TEST_F(ReviewContextTest, ARecordingWithoutTypedNotesFilesItsTitleAndAnEmptyBody) {
    RecordingCoordinator& coordinator = context.coordinator();
    coordinator.toggle();
    test::awaitTask(coordinator.waitForInFlightToggle());
    ASSERT_EQ(coordinator.state().stateCase(), RecordingState::Case::recording);
    coordinator.setTitle("Standup");
    const fs::path session = *coordinator.activeSessionDir();
    finishSample();
    EXPECT_EQ(readBytes(root / "TestVault" / ("synthetic-" + session.filename().string() + ".md")),
              expectedNote("Standup", ""));
}

TEST(ReviewSampleNote, ComposesTheHeadingNotesAndFooter) {
    struct Case {
        std::optional<std::string> title;
        std::string notes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"Weekly", "- a\n- b",
         "# Weekly\n\n- a\n- b\n\nSynthetic UI demonstration. No audio or API was used.\n"},
        {std::nullopt, "",
         "# Sample meeting\n\n\n\nSynthetic UI demonstration. No audio or API was used.\n"},
    };
    for (const auto& item : cases)
        EXPECT_EQ(ReviewSampleNote::compose(item.title, item.notes), item.expected);
}

TEST(ReviewSampleNote, UnreadableOrNonUtf8NotesCountAsEmptyAndTheNoteReplacesAnOlderOne) {
    TemporaryDirectory folder("review-sample-note");
    const fs::path session = folder / "S1";
    const fs::path vault = folder / "vault";
    fs::create_directories(session);
    fs::create_directories(vault);
    std::ofstream(vault / "synthetic-S1.md") << "older";
    std::ofstream(session / "notes.md", std::ios::binary) << std::string("\xff\xfe bad", 6);
    const auto result = ReviewSampleNote::write(session, vault, std::nullopt);
    EXPECT_EQ(result.noteURL, vault / "synthetic-S1.md");
    EXPECT_EQ(result.summaryOutcome, SummaryOutcome::skippedNoSummarizer);
    EXPECT_TRUE(result.strandedAudio.empty());
    EXPECT_FALSE(result.queuedNoteFilename);
    EXPECT_EQ(readBytes(vault / "synthetic-S1.md"), expectedNote("Sample meeting", ""));
    fs::remove(session / "notes.md");
    ReviewSampleNote::write(session, vault, "T");
    EXPECT_EQ(readBytes(vault / "synthetic-S1.md"), expectedNote("T", ""));
    EXPECT_THROW(ReviewSampleNote::write(session, folder / "missing", "T"), std::exception);
}

TEST(ReviewCapture, StopWithoutStartFailsAndStartReportsOneLevelOfMinus24) {
    TemporaryDirectory folder("review-capture");
    ReviewCapture capture(SessionStore(folder / "Sessions"));
    try {
        capture.stop(true);
        FAIL() << "stopped without a session";
    } catch (const SorvelError& error) {
        EXPECT_EQ(error.errorCase(), SorvelError::Case::captureFailed);
        EXPECT_EQ(error.message(), ReviewCapture::noSessionMessage);
    }
    std::vector<float> levels;
    capture.setOnLevel([&](float level) { levels.push_back(level); });
    const fs::path session = capture.start(CaptureScope::allSystemAudio(), std::nullopt);
    EXPECT_EQ(levels, std::vector<float>{-24.0F});
    const auto stopped = capture.stop(false);
    EXPECT_EQ(stopped.dir, session);
    EXPECT_EQ(stopped.manifest.status, SessionStatus::interrupted);
    EXPECT_EQ(stopped.manifest.sampleRate, 16000);
    EXPECT_EQ(stopped.manifest.channelCount, 1);
    EXPECT_EQ(capture.stop(false).dir, session);
}

} // namespace
} // namespace sorvel
