// Keystroke cost in the meeting-notes editor with a 1 MB note, on 2 cores: the time from a key
// press reaching the editor's text view until the notes controller holds the new text (and has
// queued it for the session's writer) must stay under 16 ms at the median and 33 ms at the
// 95th percentile, so typing keeps up with a 60 Hz display. The production writer saves into a
// temporary session folder meanwhile. Exits 1 when a goal is missed.
#include "BenchSupport.hpp"
#include "SorvelApp/MainWindow/MarkdownEditor.hpp"
#include "SorvelApp/MainWindow/PersonalNotesController.hpp"
#include "SorvelApp/Support/InMemoryUserDefaults.hpp"

#include <QApplication>
#include <QKeyEvent>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sched.h>
#include <unistd.h>

namespace {

using namespace sorvel;
using Clock = std::chrono::steady_clock;

// About 1 MB of meeting notes: headings, bullets and checklist items.
QString megabyteOfNotes() {
    QString text;
    for (int line = 0; text.size() < 1'000'000; ++line) {
        if (line % 40 == 0)
            text += QStringLiteral("## Topic %1\n").arg(line / 40);
        else if (line % 7 == 0)
            text += QStringLiteral("- [ ] follow up with the team on item %1\n").arg(line);
        else
            text +=
                QStringLiteral("- decision %1: ship the change after the **review**\n").arg(line);
    }
    return text;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

} // namespace

int main(int argc, char** argv) {
    sorvel::bench::pinToTwoCores();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "sorvel-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return 2;
    const std::filesystem::path session = pattern;

    std::vector<double> milliseconds;
    {
        PersonalNotesController notes({
            .settings =
                std::make_shared<AppSettingsStore>(std::make_shared<InMemoryUserDefaults>()),
        });
        notes.beginSession(session);
        notes.setText(megabyteOfNotes());
        MarkdownEditorCommands commands;
        MarkdownEditor editor({.text = [&] { return notes.text(); },
                               .setText = [&](const QString& text) { notes.setText(text); }},
                              &commands);
        editor.resize(640, 480);
        editor.show();
        MarkdownTextView* view = editor.textView();
        view->setFocus();
        view->moveCursor(QTextCursor::End);
        app.processEvents();

        Clock::time_point updated;
        QObject::connect(&notes, &PersonalNotesController::textChanged,
                         [&updated] { updated = Clock::now(); });
        // Typing at the end, then in the middle of the note (where the layout after the caret
        // moves).
        for (int round = 0; round < 2; ++round) {
            if (round == 1) {
                QTextCursor middle = view->textCursor();
                middle.setPosition(static_cast<int>(notes.text().size() / 2));
                view->setTextCursor(middle);
            }
            for (int key = 0; key < 150; ++key) {
                const QString character(QChar(u'a' + key % 26));
                QKeyEvent press(QEvent::KeyPress, Qt::Key_A + key % 26, Qt::NoModifier, character);
                QKeyEvent release(QEvent::KeyRelease, Qt::Key_A + key % 26, Qt::NoModifier,
                                  character);
                updated = {};
                const auto start = Clock::now();
                QApplication::sendEvent(view, &press);
                QApplication::sendEvent(view, &release);
                if (updated == Clock::time_point{}) {
                    std::fprintf(stderr, "a key press did not reach the notes controller\n");
                    return 2;
                }
                milliseconds.push_back(
                    std::chrono::duration<double, std::milli>(updated - start).count());
                // Paints and the writer's state reports run between keystrokes, as while typing.
                app.processEvents();
            }
        }

    } // the writer stores the last text before the folder goes

    const double median = percentile(milliseconds, 0.5);
    const double p95 = percentile(milliseconds, 0.95);
    const bool met = median <= 16.0 && p95 <= 33.0;
    std::printf("keystroke to notes controller, 1 MB note, %zu keys: median %.2f ms (goal 16), "
                "p95 %.2f ms (goal 33): %s\n",
                milliseconds.size(), median, p95, met ? "met" : "MISSED");
    std::filesystem::remove_all(session);
    return met ? 0 : 1;
}
