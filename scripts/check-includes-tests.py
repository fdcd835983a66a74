#!/usr/bin/python3
"""Plants include violations in a small copy of the tree and checks that check-includes.py
fails on each, naming file, line and rule, and passes the same tree without them."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "check-includes.py")
RULES = os.path.join(os.path.dirname(HERE), "docs", "ARCHITECTURE.md")

# A clean tree: every file includes only what its area may.
CLEAN = {
    "Sources/SorvelCore/Support/Log.hpp": "#pragma once\n#include <string>\n",
    "Sources/SorvelCore/Contracts/SorvelError.hpp": '#pragma once\n#include "SorvelCore/Support/Log.hpp"\n',
    "Sources/SorvelCore/Platform/Native/PulseAudioMainloop.hpp": "#pragma once\n#include <pulse/context.h>\n",
    "Sources/SorvelCore/Platform/SourceInfo.hpp": "#pragma once\n#include <string>\n",
    "Sources/SorvelCore/CaptureEngine/MicrophoneCapture.cpp":
        '#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"\n',
    "Sources/SorvelApp/Panel/PanelView.cpp":
        '#include <QWidget>\n#include "SorvelCore/Pipeline/PipelineRunner.hpp"\n'
        '#include "SorvelApp/Support/ElapsedTime.hpp"\n#include "SorvelApp/RecordingState.hpp"\n',
    "Sources/SorvelApp/Panel/PanelViewModel.hpp":
        '#pragma once\n#include "SorvelApp/RecordingCoordinator.hpp"\n'
        '#include "SorvelApp/Settings/SettingsTab.hpp"\n',
    "Sources/SorvelApp/Settings/SettingsWindowRegistration.cpp":
        '#include "SorvelApp/AppEnvironment.hpp"\n#include "SorvelApp/WindowRouter.hpp"\n',
    "Sources/SorvelApp/Support/NoteQueue.cpp":
        '#include "SorvelApp/Platform/DesktopOpener.hpp"\n#include "SorvelCore/Notes/Note.hpp"\n',
    "Sources/SorvelApp/Platform/DesktopOpener.cpp": '#include "SorvelApp/Support/QueuedCall.hpp"\n',
    "Sources/SorvelApp/Launch/LaunchWindows.cpp":
        '#include "SorvelApp/AppEnvironment.hpp"\n#include "SorvelApp/Onboarding/Flow.hpp"\n',
    "Sources/SorvelApp/AppEnvironment.cpp":
        '#include "SorvelApp/AppEnvironment.hpp"\n#include "SorvelApp/Panel/PanelView.hpp"\n',
    "Tests/SorvelCore/Platform/MainloopTests.cpp":
        '#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"\n#include <pulse/stream.h>\n',
}


class IncludeRules(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="include-rules-")
        os.makedirs(os.path.join(self.root, "docs"))
        shutil.copy(RULES, os.path.join(self.root, "docs", "ARCHITECTURE.md"))
        for path, text in CLEAN.items():
            self.write(path, text)

    def tearDown(self):
        shutil.rmtree(self.root)

    def write(self, path, text):
        full = os.path.join(self.root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)

    def run_checker(self):
        result = subprocess.run([sys.executable, CHECKER, self.root], capture_output=True,
                                text=True, check=False)
        return result.returncode, result.stdout

    def test_the_clean_tree_passes(self):
        self.assertEqual(self.run_checker(), (0, ""))

    def test_each_planted_violation_is_named_by_file_line_and_rule(self):
        cases = [
            ("Sources/SorvelApp/Panel/Recorder.cpp",
             '#include "SorvelCore/Pipeline/PipelineRunner.hpp"\n\n#include <pulse/simple.h>\n',
             "Sources/SorvelApp/Panel/Recorder.cpp:3: SorvelApp/Panel may not include pulse headers "
             "(<pulse/simple.h>)"),
            ("Sources/SorvelApp/Platform/Http.cpp", "#include <curl/curl.h>\n",
             "Sources/SorvelApp/Platform/Http.cpp:1: SorvelApp/Platform may not include curl "
             "headers (<curl/curl.h>)"),
            ("Sources/SorvelApp/Support/ReviewStart.cpp",
             '#include "SorvelApp/Platform/DesktopOpener.hpp"\n'
             '#include "SorvelApp/Review/ReviewContext.hpp"\n',
             "Sources/SorvelApp/Support/ReviewStart.cpp:2: SorvelApp/Support may not include "
             "SorvelApp/Review (SorvelApp/Review/ReviewContext.hpp)"),
            ("Sources/SorvelApp/Support/Shell.cpp", '#include "SorvelApp/SorvelApp.hpp"\n',
             "Sources/SorvelApp/Support/Shell.cpp:1: SorvelApp/Support may not include SorvelApp "
             "(SorvelApp/SorvelApp.hpp)"),
            ("Sources/SorvelApp/Platform/Tray.cpp", '#include "SorvelApp/Panel/PanelView.hpp"\n',
             "Sources/SorvelApp/Platform/Tray.cpp:1: SorvelApp/Platform may not include "
             "SorvelApp/Panel (SorvelApp/Panel/PanelView.hpp)"),
            ("Sources/SorvelApp/Platform/Clip.cpp", '#include "SorvelApp/RecordingState.hpp"\n',
             "Sources/SorvelApp/Platform/Clip.cpp:1: SorvelApp/Platform may not include "
             "SorvelApp/RecordingState.hpp (only"),
            ("Sources/SorvelApp/Models/ModelRow.cpp", '#include "SorvelApp/Panel/PanelView.hpp"\n',
             "Sources/SorvelApp/Models/ModelRow.cpp:1: SorvelApp/Models may not include "
             "SorvelApp/Panel (SorvelApp/Panel/PanelView.hpp)"),
            ("Sources/SorvelApp/Panel/Menu.cpp", '#include "SorvelApp/MenuBarContent.hpp"\n',
             "Sources/SorvelApp/Panel/Menu.cpp:1: SorvelApp/Panel may not include SorvelApp "
             "(SorvelApp/MenuBarContent.hpp)"),
            ("Sources/SorvelApp/MainWindow/MainWindowView.cpp",
             '#include "SorvelApp/MainWindow/MainWindowView.hpp"\n'
             '#include "SorvelApp/AppEnvironment.hpp"\n',
             "Sources/SorvelApp/MainWindow/MainWindowView.cpp:2: SorvelApp/MainWindow may not "
             "include SorvelApp/AppEnvironment.hpp (only SorvelApp, SorvelApp/Launch, "
             "*Registration.cpp, *Host.cpp"),
            ("Sources/SorvelApp/Review/ReviewWindowView.cpp", '#include "SorvelApp/AppEnvironment.hpp"\n',
             "Sources/SorvelApp/Review/ReviewWindowView.cpp:1: SorvelApp/Review may not include "
             "SorvelApp/AppEnvironment.hpp"),
            ("Sources/SorvelApp/Onboarding/ChecklistView.cpp",
             '#include "SorvelApp/RecordingCoordinator.hpp"\n',
             "Sources/SorvelApp/Onboarding/ChecklistView.cpp:1: SorvelApp/Onboarding may not "
             "include SorvelApp/RecordingCoordinator.hpp (only"),
            ("Sources/SorvelApp/Settings/SettingsRouter.cpp", '#include "SorvelApp/WindowRouter.hpp"\n',
             "Sources/SorvelApp/Settings/SettingsRouter.cpp:1: SorvelApp/Settings may not include "
             "SorvelApp/WindowRouter.hpp"),
            ("Sources/SorvelApp/Gizmos/Gizmo.cpp", "#include <QWidget>\n",
             "Sources/SorvelApp/Gizmos/Gizmo.cpp:1: area SorvelApp/Gizmos has no row"),
            ("Sources/SorvelCore/Contracts/Clock.hpp",
             '#pragma once\n#include "SorvelCore/Platform/SourceInfo.hpp"\n',
             "Sources/SorvelCore/Contracts/Clock.hpp:2: Contracts may not include Platform "
             "(SorvelCore/Platform/SourceInfo.hpp)"),
            ("Sources/SorvelCore/Notes/SessionNotes.cpp", "#include <QString>\n",
             "Sources/SorvelCore/Notes/SessionNotes.cpp:1: Notes may not include Qt headers "
             "(<QString>)"),
            ("Sources/SorvelCore/Support/Paths.cpp", "#include <QtCore/QDir>\n",
             "Sources/SorvelCore/Support/Paths.cpp:1: Support may not include Qt headers "
             "(<QtCore/QDir>)"),
            ("Sources/SorvelCore/CaptureEngine/Capture.hpp",
             '#pragma once\n#include "SorvelCore/Platform/Native/PulseAudioMainloop.hpp"\n',
             "Sources/SorvelCore/CaptureEngine/Capture.hpp:2: "
             "SorvelCore/Platform/Native/PulseAudioMainloop.hpp is internal to the core's "
             "sources"),
            ("Sources/SorvelCore/Gadgets/Gadget.cpp", "#include <string>\n",
             "Sources/SorvelCore/Gadgets/Gadget.cpp:1: area Gadgets has no row"),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                self.write(path, text)
                status, output = self.run_checker()
                os.remove(os.path.join(self.root, path))
                self.assertEqual(status, 1, output)
                lines = output.splitlines()
                self.assertEqual(len(lines), 1, output)
                self.assertTrue(lines[0].startswith(expected), output)

    def test_a_new_area_needs_only_a_row(self):
        self.write("Sources/SorvelCore/WatchFolder/Importer.cpp",
                   '#include "SorvelCore/Pipeline/PipelineRunner.hpp"\n'
                   '#include "SorvelCore/Transcriber/WhisperModel.hpp"\n')
        self.assertEqual(self.run_checker(), (0, ""))
        self.write("Sources/SorvelCore/WatchFolder/Importer.cpp",
                   '#include "SorvelCore/Summarizer/Summarizing.hpp"\n')
        status, output = self.run_checker()
        self.assertEqual(status, 1)
        self.assertIn("Importer.cpp:1: WatchFolder may not include Summarizer", output)

    def test_unreadable_rules_fail_on_their_own(self):
        os.remove(os.path.join(self.root, "docs", "ARCHITECTURE.md"))
        status, _ = self.run_checker()
        self.assertEqual(status, 2)


if __name__ == "__main__":
    unittest.main()
