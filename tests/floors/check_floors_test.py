"""The floor check on a small fixture tree: every kind of violation is reported once, with its place, and
what the floors allow passes."""
import os
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.normpath(os.path.join(HERE, "..", ".."))
CHECK = os.path.join(REPO, "scripts", "check-floors.py")
FLOORS = os.path.join(REPO, "src", "floors.txt")


def run(root):
    p = subprocess.run([sys.executable, CHECK, root, FLOORS], capture_output=True, text=True)
    return p.returncode, p.stdout.splitlines()


class FixtureTree(unittest.TestCase):
    def test_reports_each_violation(self):
        code, lines = run(os.path.join(HERE, "fixture"))
        self.assertEqual(code, 1)
        self.assertEqual(lines[-1], "floors: 10 violation(s) of src/floors.txt")
        self.assertCountEqual(lines[:-1], [
            "src/misc/stray.cpp: the folder misc/ is not in the floor table",
            "src/recording/start.cpp:2: includes recording/testing/processes.h: product code may not use a testing/ helper",
            "src/recording/testing/processes.h:2: includes app/app.h: recording/ may not reach up to app/",
            "src/core/settings.cpp:3: #include <gtk/gtk.h>: only platform/ uses the operating system's libraries",
            "src/core/settings.cpp:5: includes ats/zoho.h: core/ may not reach up to ats/",
            "src/core/settings_test.cpp:5: includes app/app.h: core/ may not reach up to app/",
            "src/calendar/calendar.cpp:1: includes recording/recording_state.h: calendar/ may not reach up to recording/",
            "src/app/CMakeLists.txt: parlavine_core links parlavine_app: core/ may not reach up to app/",
            "src/core/CMakeLists.txt: parlavine_core builds ${CMAKE_SOURCE_DIR}/src/transcription/languages.cpp, "
            "a source of transcription/",
            "src/core/CMakeLists.txt: parlavine_core links parlavine_dictation: core/ may not reach up to dictation/",
        ])

    def test_the_repository_follows_its_floors(self):
        code, lines = run(REPO)
        self.assertEqual(code, 0, "\n".join(lines))
        self.assertRegex(lines[-1], r"^floors: \d+ includes and \d+ links follow src/floors.txt$")


if __name__ == "__main__":
    unittest.main()
