// The desktop opener against a stand-in file manager on the private session bus and a
// stand-in xdg-open on PATH: reveals reach ShowItems with a correctly encoded URI, fall back to
// opening the folder, and the review opener reaches neither.
#include "AppSupport/QtWaiting.hpp"
#include "AppSupport/StubPrograms.hpp"
#include "SorvelApp/Platform/InertDesktopOpener.hpp"
#include "SorvelApp/Platform/SystemDesktopOpener.hpp"
#include "Support/ChildProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace sorvel {
// Checks how files, folders and links are handed to the desktop, with a recorder at either end: a
// Python process that holds the file manager's bus name, and a stub xdg-open placed first on PATH.
// The fixture sets up the stub and a notes folder; a test then builds an opener, makes a request
// and waits until a recorder or the answer callback has something to show. The application link
// tests replace the opening function instead, and steer the handler lookup by writing or removing
// a desktop entry under XDG_DATA_HOME.
void PrintTo(const InertDesktopOpener::Request& request, std::ostream* out) {
    *out << (request.kind == InertDesktopOpener::Request::Kind::openUrl ? "open " : "reveal ")
         << request.target.toStdString();
}
} // namespace sorvel

namespace sorvel::test {
namespace {

namespace fs = std::filesystem;
using Call = std::vector<std::string>;
using ::testing::ElementsAre;

const QString fileManagerName = QStringLiteral("org.freedesktop.FileManager1");

// The stand-in file manager of fake_file_manager.py, started on the test's session bus.
class FakeFileManager {
public:
    // Returns only once the name is on the bus, so a test's first reveal cannot come too early and
    // take the fallback to xdg-open.
    FakeFileManager() : records_("file-manager-calls") {
        // With exec, Python takes over the shell's process, so process_ stands for the file
        // manager itself and not for a shell around it. The single quotes keep a path with spaces
        // in one piece.
        process_ = std::make_unique<ChildProcess>("exec /usr/bin/python3 '" SORVEL_TEST_DIR
                                                  "/fake_file_manager.py' '" +
                                                  records_.path().string() + "'");
        const bool registered = waitFor([] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(fileManagerName)
                .value();
        });
        // An ASSERT cannot be used in a constructor, so failure is thrown; googletest reports the
        // exception as a failed test.
        if (!registered)
            throw std::runtime_error("the stand-in file manager did not claim its name");
    }

    // The URI lists of every ShowItems call so far, oldest first.
    std::vector<std::vector<std::string>> calls() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(records_.path()))
            if (entry.path().extension() == ".call")
                files.push_back(entry.path());
        // directory_iterator gives no fixed order. Oldest first holds because the script's file
        // names sort as text in the order of the calls.
        std::sort(files.begin(), files.end());
        std::vector<std::vector<std::string>> result;
        for (const auto& file : files) {
            std::istringstream lines(readTextFile(file));
            std::vector<std::string> uris;
            for (std::string line; std::getline(lines, line);)
                uris.push_back(line);
            result.push_back(uris);
        }
        return result;
    }

private:
    // Declared before process_ because the command line needs its path, and so destroyed after it:
    // the folder outlives the process object that writes there.
    TemporaryDirectory records_;
    std::unique_ptr<ChildProcess> process_;
};

std::string currentPath() {
    const char* path = std::getenv("PATH");
    // getenv gives null for an unset variable, and building a std::string from null is undefined.
    return path ? path : "";
}

// A folder whose path needs no percent-encoding, so the expected URIs below are plain text.
class DesktopOpenerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        stubs_.add("xdg-open");
        const std::string folder = notes_.path().string();
        // A folder with, say, a space in its name would appear as %20 in the real URIs and fail
        // the comparisons for the wrong reason. A failed ASSERT in SetUp keeps the test body from
        // running.
        ASSERT_EQ(folder.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                           "0123456789/-_."),
                  std::string::npos)
            << folder;
    }

    fs::path makeNote(const std::string& name) {
        writeTextFile(notes_ / name, "# Note\n");
        return notes_ / name;
    }

    // A desktop entry declaring folders, as installing a file manager leaves one; or none.
    static void installFolderApplication(bool installed) {
        const char* dataHome = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(dataHome, nullptr);
        const fs::path entry = fs::path(dataHome) / "applications" / "folder-browser.desktop";
        // Removing a file that is not there is no error, so this serves the first call as well as
        // later ones, and both values of the flag start from the same state.
        fs::remove(entry);
        if (!installed)
            return;
        fs::create_directories(entry.parent_path());
        writeTextFile(entry, "[Desktop Entry]\nType=Application\nName=Folder Browser\n"
                             "Exec=folder-browser %u\nMimeType=inode/directory;\n");
    }

    // Must come before path_, whose initializer asks it for the folder. Destruction runs the other
    // way round, so path_ goes while the folder still exists.
    StubPrograms stubs_;
    // The stub folder comes first, so xdg-open resolves to the stub, while real programs such as
    // xdg-mime are still found further along.
    ScopedPath path_{stubs_.folder().string() + ":" + currentPath()};
    TemporaryDirectory notes_{"notes"};
};

class DesktopOpenerOnX11 : public DesktopOpenerFixture {};

TEST_F(DesktopOpenerOnX11, RevealSendsTheEncodedFileUriToTheFileManager) {
    FakeFileManager fileManager;
    // The name holds what needs encoding: the space becomes %20, the # becomes %23 (left plain it
    // would begin a fragment), and the two UTF-8 bytes of the accented letter become %C3%A9.
    const fs::path note = makeNote("My Note #1 \xC3\xA9.md");

    SystemDesktopOpener opener;
    opener.revealFile(QString::fromStdString(note.string()));

    ASSERT_TRUE(waitFor([&] { return !fileManager.calls().empty(); }));
    EXPECT_THAT(fileManager.calls(), ElementsAre(Call{"file://" + notes_.path().string() +
                                                      "/My%20Note%20%231%20%C3%A9.md"}));
    EXPECT_TRUE(stubs_.calls().empty());
}

// Without a file manager on the bus (or without a bus) the folder is opened, but only when the
// desktop names an application for folders: xdg-open would start and then fail unseen. The
// answer comes from the real xdg-mime over this test's private XDG folders.
TEST_F(DesktopOpenerOnX11, WithoutAFileManagerRevealOpensTheFolderWhenSomethingOpensFolders) {
    // With any file manager on the bus the reveal would go there and the fallback would never be
    // tried.
    ASSERT_FALSE(
        QDBusConnection::sessionBus().interface()->isServiceRegistered(fileManagerName).value());
    const fs::path note = makeNote("My Note #1 \xC3\xA9.md");
    struct Case {
        const char* what;
        bool folderApplication;
        bool bus;
    };
    for (const Case& c : {
             Case{"nothing opens folders", false, true},
             Case{"an application opens folders", true, true},
             Case{"nothing opens folders, no session bus", false, false},
             Case{"an application opens folders, no session bus", true, false},
         }) {
        SCOPED_TRACE(c.what);
        installFolderApplication(c.folderApplication);
        // The stub's calls pile up over the loop, so counts are taken relative to this one. The
        // second case goes from 0 to 1 and then 2, the third stays at 2, and the fourth goes to 3
        // and then 4.
        const std::size_t startsBefore = stubs_.calls().size();
        // Connecting to a socket path that does not exist gives a connection that is not
        // connected, which stands for a desktop without a session bus.
        SystemDesktopOpener opener({.bus = c.bus ? QDBusConnection::sessionBus()
                                                 : QDBusConnection::connectToBus(
                                                       QStringLiteral("unix:path=/nonexistent/bus"),
                                                       QStringLiteral("missing-bus"))});
        // An empty optional means no answer yet, which a plain bool could not tell from the answer
        // false.
        std::optional<bool> shown;
        opener.revealFileAndReport(QString::fromStdString(note.string()),
                                   [&shown](bool answer) { shown = answer; });
        ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
        EXPECT_EQ(*shown, c.folderApplication);
        if (c.folderApplication) {
            ASSERT_TRUE(waitFor([&] { return stubs_.calls().size() == startsBefore + 1; }));
            // The target is the folder and not the note: opening the note would start whatever
            // handles Markdown instead of showing where the file lies.
            EXPECT_EQ(stubs_.calls().back(),
                      (Call{"xdg-open", "file://" + notes_.path().string()}));
        } else {
            // Checked after the answer has arrived, so the decision not to start anything has
            // already been made.
            EXPECT_EQ(stubs_.calls().size(), startsBefore) << "nothing is started in vain";
        }

        // The reveal that reports nothing takes the same road.
        if (c.folderApplication) {
            opener.revealFile(QString::fromStdString(note.string()));
            EXPECT_TRUE(waitFor([&] { return stubs_.calls().size() == startsBefore + 2; }));
        }
    }
}

TEST_F(DesktopOpenerOnX11, AFileManagerThatShowsTheFileReportsItShown) {
    FakeFileManager fileManager;
    const fs::path note = makeNote("note.md");
    SystemDesktopOpener opener;
    std::optional<bool> shown;
    opener.revealFileAndReport(QString::fromStdString(note.string()),
                               [&shown](bool answer) { shown = answer; });
    ASSERT_TRUE(waitFor([&] { return shown.has_value(); }));
    EXPECT_TRUE(*shown);
    EXPECT_EQ(fileManager.calls().size(), 1u);
    // A reveal the file manager accepted must not open the folder a second time through xdg-open.
    EXPECT_TRUE(stubs_.calls().empty());
}

TEST_F(DesktopOpenerOnX11, OpenUrlHandsObsidianAndFileUrlsToTheDesktop) {
    const fs::path note = makeNote("My Note #1 \xC3\xA9.md");
    const QUrl obsidian(QStringLiteral("obsidian://open?path=%2Fvault%2FMy%20Note.md"));
    const QUrl file = QUrl::fromLocalFile(QString::fromStdString(note.string()));

    SystemDesktopOpener opener;
    ASSERT_TRUE(opener.openUrl(obsidian));
    // Waiting here before the next request fixes the order of the two records; two programs
    // started together could write theirs either way round.
    ASSERT_TRUE(waitFor([&] { return stubs_.calls().size() == 1; }));
    ASSERT_TRUE(opener.openUrl(file));
    ASSERT_TRUE(waitFor([&] { return stubs_.calls().size() == 2; }));

    // The %2F in the query has to arrive still encoded, and the file URL must be encoded just as a
    // reveal encodes it.
    EXPECT_THAT(stubs_.calls(),
                ElementsAre(Call{"xdg-open", "obsidian://open?path=%2Fvault%2FMy%20Note.md"},
                            Call{"xdg-open", "file://" + notes_.path().string() +
                                                 "/My%20Note%20%231%20%C3%A9.md"}));
    // An empty URL is refused in the return value itself, so there is nothing to wait for.
    EXPECT_FALSE(opener.openUrl(QUrl()));
}

TEST_F(DesktopOpenerOnX11, TheReviewOpenerTakesEveryCallAndNothingReachesTheDesktop) {
    FakeFileManager fileManager;
    const fs::path note = makeNote("My Note #1 \xC3\xA9.md");
    const QString notePath = QString::fromStdString(note.string());
    const QUrl obsidian(QStringLiteral("obsidian://open?path=%2Fvault%2FMy%20Note.md"));

    InertDesktopOpener review;
    // The calls go through the base class, as they would from code that does not know which opener
    // it holds.
    DesktopOpener& opener = review;
    EXPECT_TRUE(opener.openUrl(obsidian));
    EXPECT_TRUE(opener.openUrl(QUrl::fromLocalFile(notePath)));
    opener.revealFile(notePath);

    using Kind = InertDesktopOpener::Request::Kind;
    // The two kinds are recorded differently: URLs in fully encoded form, the reveal as the plain
    // path it was given.
    EXPECT_THAT(
        review.requests(),
        ElementsAre(
            InertDesktopOpener::Request{Kind::openUrl, obsidian.toString(QUrl::FullyEncoded)},
            InertDesktopOpener::Request{Kind::openUrl,
                                        QUrl::fromLocalFile(notePath).toString(QUrl::FullyEncoded)},
            InertDesktopOpener::Request{Kind::revealFile, notePath}));

    // The real opener's calls travel the same roads after the review opener's; once they have
    // arrived, anything the review opener had sent would have arrived before them.
    const fs::path sentinel = makeNote("sentinel.md");
    SystemDesktopOpener real;
    real.revealFile(QString::fromStdString(sentinel.string()));
    ASSERT_TRUE(real.openUrl(QUrl(QStringLiteral("https://example.invalid/sentinel"))));
    ASSERT_TRUE(waitFor([&] { return !fileManager.calls().empty() && !stubs_.calls().empty(); }));
    // Exactly one entry in either recorder, the sentinel's own, shows that nothing came before it.
    EXPECT_THAT(fileManager.calls(), ElementsAre(Call{"file://" + sentinel.string()}));
    EXPECT_THAT(stubs_.calls(), ElementsAre(Call{"xdg-open", "https://example.invalid/sentinel"}));
}

// An application link is opened only when the desktop names a handler for its scheme; the
// answer comes from the real xdg-mime over this test's private XDG folders, where a desktop
// entry declaring the scheme is what installing such an application leaves.
TEST(DesktopOpenerApplicationLink, ReportsWhetherAnApplicationTookTheLink) {
    const QUrl link(QStringLiteral("obsidian://open?path=%2Fvault%2FNote.md"));
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(dataHome, nullptr);
    const fs::path entry = fs::path(dataHome) / "applications" / "vault-reader.desktop";
    struct Case {
        const char* what;
        bool handlerInstalled;
        bool openerStarts;
        bool expectOpened;
        int expectOpenCalls;
    };
    // In the first row the opening function would succeed, yet it must not be called and the
    // answer is false. In the last row a handler exists, so it is called once, and its own false
    // becomes the answer.
    for (const Case& c : {
             Case{"no application handles the scheme", false, true, false, 0},
             Case{"an application handles it", true, true, true, 1},
             Case{"the handler is known but nothing could be started", true, false, false, 1},
         }) {
        SCOPED_TRACE(c.what);
        // Without this a case would inherit the desktop entry of the one before it.
        fs::remove(entry);
        if (c.handlerInstalled) {
            fs::create_directories(entry.parent_path());
            writeTextFile(entry, "[Desktop Entry]\nType=Application\nName=Vault Reader\n"
                                 "Exec=vault-reader %u\nMimeType=x-scheme-handler/obsidian;\n");
        }
        // Declared before the opener, whose function holds a reference to it, so it is still there
        // for as long as the opener can call it.
        std::vector<QUrl> opened;
        SystemDesktopOpener opener(
            {.bus = QDBusConnection::sessionBus(), .openUrl = [&](const QUrl& url) {
                 opened.push_back(url);
                 return c.openerStarts;
             }});
        std::optional<bool> answer;
        opener.openApplicationLink(link, [&answer](bool took) { answer = took; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, c.expectOpened);
        EXPECT_EQ(static_cast<int>(opened.size()), c.expectOpenCalls);
        if (!opened.empty()) {
            EXPECT_EQ(opened.front(), link);
        }
    }
}

// A query that cannot run is not the same as a query that finds no handler. There the link is left
// unopened; here it is tried once, and the answer is true or false just as the opening function
// returned.
TEST(DesktopOpenerApplicationLink, WithoutTheQueryProgramTheOpenersOwnAnswerCounts) {
    const QUrl link(QStringLiteral("obsidian://open?path=%2Fvault%2FNote.md"));
    for (const bool starts : {true, false}) {
        SCOPED_TRACE(starts);
        int openCalls = 0;
        SystemDesktopOpener opener(
            {.bus = QDBusConnection::sessionBus(),
             .openUrl =
                 [&](const QUrl&) {
                     ++openCalls;
                     return starts;
                 },
             .handlerQueryProgram = QStringLiteral("no-such-query-program")});
        std::optional<bool> answer;
        opener.openApplicationLink(link, [&answer](bool took) { answer = took; });
        ASSERT_TRUE(waitFor([&] { return answer.has_value(); }));
        EXPECT_EQ(*answer, starts);
        EXPECT_EQ(openCalls, 1);
    }
}

} // namespace
} // namespace sorvel::test
