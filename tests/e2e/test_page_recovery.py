"""The page's web process ending under the app, in the real engine: the entry page comes back
by itself with its web storage, the page's open dialogs (alert, file input, file picker) close
with it, and a second end within a minute shows the stopped-page message, whose button brings
the page back."""

import os
import signal
import unittest
import urllib.request
from pathlib import Path

from harness import (A11Y_ENV, App, Collector, Display, _children, a11y_windows,
                     dialog_windows, wait_until)

HERE = Path(__file__).resolve().parent
STOPPED_TITLE = "页面意外停止"
RELOAD_BUTTON = "重新载入"


def descendants(pid):
    found, todo = [], [pid]
    while todo:
        for child in _children(todo.pop()):
            found.append(child)
            todo.append(child)
    return found


def web_processes(app):
    """The engine's web processes under the app: its own descendants only."""
    def comm(pid):
        try:
            return Path(f"/proc/{pid}/comm").read_text().strip()
        except OSError:
            return ""
    return [p for p in descendants(app.proc.pid) if comm(p).startswith("WebKitWebProces")]


def kill_web_processes(app):
    pids = web_processes(app)
    assert pids, "no web process under the app"
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return pids


class PageRecoveryTest(unittest.TestCase):
    case_timeout = 240

    def window_texts(self, display, app):
        """What the app's main window shows, as published for assistive technology."""
        for window in a11y_windows(display):
            if window["pid"] == app.proc.pid and window["role"] == "frame":
                return window["texts"]
        return []

    def test_killed_web_process_reloads_then_stops_with_a_message(self):
        with Display() as d, Collector() as c, App(
                d, web_dir=HERE / "recovery_web",
                web_files={"collector.js": f"const COLLECTOR = {c.url!r};\n"},
                extra_env=A11Y_ENV) as app:
            app.wait_window()
            self.assertEqual(c.wait_for(1, 120)[0], {"loads": 1})
            self.assertNotIn(STOPPED_TITLE, self.window_texts(d, app))

            # An alert is up when the process is killed: it closes, the page comes back by
            # itself and finds its web storage.
            app.key("a")
            wait_until(lambda: dialog_windows(d, app.window_id), 60, "the alert")
            killed = kill_web_processes(app)
            wait_until(lambda: not dialog_windows(d, app.window_id), 30, "the alert to close")
            c.wait_for(lambda r: {"loads": 2} in r, 60)
            self.assertTrue(set(web_processes(app)) - set(killed), "no new web process")

            # Within the minute, with a file chooser up: the chooser closes and the window
            # shows the message instead of loading the page again.
            app.key("o")
            wait_until(lambda: dialog_windows(d, app.window_id), 60, "the file chooser")
            kill_web_processes(app)
            wait_until(lambda: not dialog_windows(d, app.window_id), 30, "the chooser to close")
            texts = wait_until(lambda: STOPPED_TITLE in self.window_texts(d, app) and
                               self.window_texts(d, app), 60, "the stopped-page message")
            self.assertIn(RELOAD_BUTTON, texts)
            self.assertNotIn({"loads": 3}, c.results)
            # The app and its server stay up.
            with urllib.request.urlopen(app.entry_url, timeout=30) as response:
                self.assertEqual(response.status, 200)

            # The button (it has the keyboard) brings the page back.
            app.key("Return")
            c.wait_for(lambda r: {"loads": 3} in r, 60)
            wait_until(lambda: STOPPED_TITLE not in self.window_texts(d, app), 30,
                       "the message to go")

            # That load counts as a reload too: ending within the minute, with a file picker
            # up, closes the picker and shows the message again.
            app.key("p")
            wait_until(lambda: dialog_windows(d, app.window_id), 60, "the file picker")
            kill_web_processes(app)
            wait_until(lambda: not dialog_windows(d, app.window_id), 30, "the picker to close")
            wait_until(lambda: STOPPED_TITLE in self.window_texts(d, app), 60,
                       "the stopped-page message again")
            # The menu's reload does what the button does.
            app.key("ctrl+r")
            c.wait_for(lambda r: {"loads": 4} in r, 60)
            wait_until(lambda: STOPPED_TITLE not in self.window_texts(d, app), 30,
                       "the message to go again")
            self.assertEqual(app.returncode, None)


if __name__ == "__main__":
    unittest.main()
