// A process typing into the real editor over the production notes writer is killed mid-typing:
// the notes file it leaves holds one complete prefix of what was typed, never a torn mix.
#include "AppSupport/QtWaiting.hpp"
#include "SorvelApp/MainWindow/CoreNotesWriter.hpp"
#include "SorvelApp/MainWindow/MarkdownEditor.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"
#include "SorvelCore/Notes/SessionNotes.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sorvel {
namespace {

constexpr const char* folderVariable = "SORVEL_NOTES_CRASH_FOLDER";

// Line `index` of the text the child types; multi-byte characters show a cut inside one.
QString typedLine(int index) {
    return QStringLiteral("Line %1: décision ✓ — next\n").arg(index);
}

// The child's text up to at least `length` bytes of UTF-8.
std::string typedText(std::size_t length) {
    std::string text;
    for (int line = 0; text.size() < length; ++line)
        text += typedLine(line).toStdString();
    return text;
}

// Key presses with their text, as a keyboard layout would send them (also for characters
// beyond ASCII, which QTest::keyClicks refuses).
void typeInto(QWidget& view, const QString& text) {
    for (const QChar character : text) {
        if (character == u'\n')
            QTest::keyClick(&view, Qt::Key_Return);
        else
            QTest::sendKeyEvent(QTest::Click, &view, Qt::Key_unknown, QString(character),
                                Qt::NoModifier);
    }
}

// Entry point of the child process; does nothing in an ordinary test run.
TEST(NotesCrashChild, TypesUntilKilled) {
    const char* folder = std::getenv(folderVariable);
    if (folder == nullptr)
        GTEST_SKIP() << "runs only as the child of NotesCrashTest";
    auto settings = std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>());
    // A short debounce, so that the writes fall between the lines typed.
    PersonalNotesController notes({
        .settings = settings,
        .makeWriter = CoreNotesWriter::factory(systemMonotonicClock(), 2'000'000),
    });
    int savedReports = 0;
    QObject::connect(&notes, &PersonalNotesController::saveStateChanged, [&] {
        if (notes.saveState() == NotesSaveState::saved())
            ++savedReports;
    });
    notes.beginSession(folder);
    MarkdownEditorCommands commands;
    MarkdownEditor editor({.text = [&] { return notes.text(); },
                           .setText = [&](const QString& text) { notes.setText(text); }},
                          &commands);
    editor.show();
    MarkdownTextView* view = editor.textView();
    view->setFocus();
    for (int line = 0;; ++line) {
        typeInto(*view, typedLine(line));
        // A typist pausing after each line: the writer stores it before the next one starts.
        const int before = savedReports;
        ASSERT_TRUE(test::waitFor([&] { return savedReports > before; }));
    }
}

TEST(NotesCrashTest, KilledWhileTypingLeavesACompletePrefix) {
    test::TemporaryDirectory folder{"notes-crash"};
    // Everything the child needs is prepared before fork: this process has other threads.
    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::vector<std::string> variables{std::string(folderVariable) + "=" + folder.path().string()};
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    std::vector<char*> childEnvironment;
    for (std::string& variable : variables)
        childEnvironment.push_back(variable.data());
    childEnvironment.push_back(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execle(self.c_str(), "notes-crash-child", "--gtest_filter=NotesCrashChild.TypesUntilKilled",
               static_cast<char*>(nullptr), childEnvironment.data());
        _exit(127);
    }
    // Several snapshots have replaced each other by the time the child dies. Only the file's
    // size is looked at meanwhile: reading the notes may tidy the folder, which is the child's.
    const auto notesFile = SessionNotes::notesURL(folder.path());
    bool ended = false;
    int status = 0;
    const bool typing = test::waitUntil(
        [&] {
            ended = waitpid(child, &status, WNOHANG) == child;
            if (ended)
                return true;
            std::error_code error;
            const auto size = std::filesystem::file_size(notesFile, error);
            return !error && size > 400;
        },
        std::chrono::seconds(60));
    ASSERT_FALSE(ended) << "the child ended by itself";
    ::kill(child, SIGKILL);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(typing) << "the child never saved its notes";
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";

    const std::optional<std::string> left = SessionNotes::load(folder.path());
    ASSERT_TRUE(left.has_value());
    EXPECT_GT(left->size(), 400u);
    EXPECT_EQ(*left, typedText(left->size()).substr(0, left->size()));
}

} // namespace
} // namespace sorvel
