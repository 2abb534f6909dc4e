#!/usr/bin/env python3
"""Runs a GoogleTest program of windows and dialogs under Wine on a display of its own.

    wine_gui.py test EXE [ARGS...]        runs the tests; fails when any fails or none ran
    wine_gui.py pictures EXE OUT_FOLDER   saves the GuiPictures cases' windows as PNG files

Wine shows windows only on an X display, so each run starts its own Xvfb. The program runs in a Wine
desktop of its own ("explorer /desktop"), whose shell is started from here with the display: a
prefix's default desktop may have been started without one (by the fixture that starts the prefix).
That desktop does not pass the program's exit status on, so the outcome is read from GoogleTest's
XML report.

The picture cases (enabled by PRAVELO_GUI_PICTURES, a Windows path to a folder) open a window, write
NAME.rect ("x y w h" in screen pixels) into the folder and wait for NAME.taken; this script then dumps
the screen with xwd, cuts the window out with xwd_to_png and writes NAME.taken.
"""

import os
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ElementTree

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xwd_to_png  # noqa: E402

SCREEN = (1366, 768)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Display:
    """An Xvfb on the first free display number from 90."""

    def __enter__(self):
        for number in range(90, 190):
            if not os.path.exists(f"/tmp/.X{number}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{number}"):
                self.process = subprocess.Popen(
                    ["Xvfb", f":{number}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                deadline = time.monotonic() + 20
                while time.monotonic() < deadline:
                    if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                        self.name = f":{number}"
                        return self
                    if self.process.poll() is not None:
                        break  # taken by another run in the meantime: the next number
                    time.sleep(0.1)
                self._stop()
        raise RuntimeError("no X display could be started (is Xvfb installed?)")

    def _stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __exit__(self, *exc):
        self._stop()


def run_wine(display, exe, args, environment=None):
    env = dict(os.environ, DISPLAY=display.name, **(environment or {}))
    desktop = f"/desktop=PraveloTests{display.name[1:]},{SCREEN[0]}x{SCREEN[1]}"
    return subprocess.Popen([os.environ.get("WINE", "wine64"), "explorer", desktop, exe, *args], env=env)


def failed_tests(report):
    """None when the report is missing or unreadable, else (tests run, failures)."""
    try:
        root = ElementTree.parse(report).getroot()
    except (OSError, ElementTree.ParseError):
        return None
    return int(root.get("tests", "0")), int(root.get("failures", "0")) + int(root.get("errors", "0"))


def run_tests(exe, args):
    with tempfile.TemporaryDirectory() as folder, Display() as display:
        report = os.path.join(folder, "report.xml")
        program = run_wine(display, exe, [*args, f"--gtest_output=xml:{windows_path(report)}"])
        program.wait()
        outcome = failed_tests(report)
    if outcome is None:
        print("wine_gui: the tests wrote no report (did the program start?)", file=sys.stderr)
        return 1
    tests, failures = outcome
    print(f"wine_gui: {tests} tests, {failures} failed")
    return 0 if tests > 0 and failures == 0 else 1


def take_pictures(exe, out_folder):
    os.makedirs(out_folder, exist_ok=True)
    taken = []
    with tempfile.TemporaryDirectory() as folder, Display() as display:
        program = run_wine(display, exe, ["--gtest_filter=GuiPictures.*"],
                           {"PRAVELO_GUI_PICTURES": windows_path(folder)})
        while program.poll() is None:
            for entry in sorted(os.listdir(folder)):
                if not entry.endswith(".rect"):
                    continue
                name = entry[:-len(".rect")]
                rect_path = os.path.join(folder, entry)
                with open(rect_path) as source:
                    x, y, w, h = (int(part) for part in source.read().split())
                os.remove(rect_path)
                # The window has just been laid out; give the X server a moment to draw it.
                time.sleep(1.0)
                dump = os.path.join(folder, name + ".xwd")
                subprocess.run(["xwd", "-root", "-silent", "-display", display.name, "-out", dump], check=True)
                x, y = max(0, x), max(0, y)
                w, h = min(w, SCREEN[0] - x), min(h, SCREEN[1] - y)
                target = os.path.join(out_folder, name + ".png")
                xwd_to_png.convert(dump, target, (x, y, w, h))
                taken.append(target)
                open(os.path.join(folder, name + ".taken"), "w").close()
            time.sleep(0.1)
    for path in taken:
        print(f"wine_gui: wrote {path}")
    if not taken:
        print("wine_gui: no picture was taken", file=sys.stderr)
        return 1
    return program.returncode


def main(argv):
    if len(argv) >= 2 and argv[0] == "test":
        return run_tests(argv[1], argv[2:])
    if len(argv) == 3 and argv[0] == "pictures":
        return take_pictures(argv[1], argv[2])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
