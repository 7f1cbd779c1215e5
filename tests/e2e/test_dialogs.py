"""Script dialogs and file inputs in the real engine under Xvfb, driven by key presses.

One app runs for the whole suite with the page in dialogs_web/: each key pressed on the
page starts one dialog (alert, confirm, prompt, a confirm from an embedded frame of another
origin, a single or a multiple file input) and the page reports what it got back to the
collector. The dialogs open modal and transient on the main window; the test focuses the
dialog and answers it with keys, as a user would.

Set KELVORA_E2E_SHOTS to a folder to keep a screenshot of each dialog for a look by eye.
"""

import base64
import os
import tempfile
import time
import unittest
from pathlib import Path

from harness import (App, Collector, Display, PageServer, a11y_windows, dialog_windows,
                     enter_location, in_dialog, type_and_wait, wait_focus, wait_until)

HERE = Path(__file__).resolve().parent
SHOTS = os.environ.get("KELVORA_E2E_SHOTS")

FILES = {
    "design.json": '{"name": "客厅", "items": []}\n'.encode(),
    "pic.png": b"\x89PNG\r\n\x1a\n" + bytes(range(256)),
    "photo.JPG": b"\xff\xd8\xff\xe0" + bytes(range(255, -1, -1)),
    "notes.txt": b"not for the page\n",
}


class DialogsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display(a11y=True).__enter__()
        try:
            cls.collector = Collector().__enter__()
            # Another site, standing in for any page the app's page embeds.
            cls.outside = PageServer("127.0.0.2", {
                "outside.html": (HERE / "dialogs_web/outside.html").read_text()}).__enter__()
            cls.files = Path(tempfile.mkdtemp(prefix="chosen-", dir=cls.display.tmp))
            for name, data in FILES.items():
                (cls.files / name).write_bytes(data)
            cls.app = App(cls.display, web_dir=HERE / "dialogs_web", web_files={
                "collector.js": f"const COLLECTOR = {cls.collector.url!r};\n"
                                f"const OUTSIDE = {cls.outside.origin!r};\n"}).__enter__()
            cls.app.wait_window()
            cls.collector.wait_for(lambda rs: any(r.get("step") == "ready" for r in rs), 120)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for name in ("app", "outside", "collector", "display"):
            if hasattr(cls, name):
                getattr(cls, name).__exit__(None, None, None)

    # -- helpers --------------------------------------------------------------------------
    def dialogs(self):
        """Visible dialogs on the main window, the app's own or a desktop portal's."""
        return dialog_windows(self.display, self.app.window_id)

    def open_dialog(self, key, shot=None):
        """Presses key on the page, waits for the dialog it opens and focuses it."""
        self.assertEqual(self.dialogs(), [], "a dialog is still open")
        mark = len(self.collector.results)
        self.app.key(key)
        dialog = wait_until(lambda: (self.dialogs() or [None])[0], 60, f"the dialog for {key!r}")
        self.display.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30)
        wait_focus(self.display, in_dialog, f"the focus in the dialog for {key!r}")
        if SHOTS and shot:
            self.display.screenshot(Path(SHOTS) / f"{shot}.png")
        return mark

    def dialog_texts(self):
        """What the open dialog shows, as the app publishes it for assistive technology."""
        def read():
            for window in a11y_windows(self.display):
                if window["pid"] == self.app.proc.pid and window["role"] in ("dialog", "alert") \
                        and window["texts"]:
                    return window["texts"]
            return None
        return wait_until(read, 30, "the dialog's texts")

    def keys(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def result(self, step, mark):
        """The first report of step after mark; then the dialog must be gone."""
        found = lambda rs: [r for r in rs[mark:] if r.get("step") == step]
        report = self.collector.wait_for(found, 60)
        report = found(report)[0]
        wait_until(lambda: not self.dialogs(), 30, "the dialog to close")
        return report

    # -- script dialogs -------------------------------------------------------------------
    def test_alert_blocks_the_page_until_pressed(self):
        # By the time the dialog has the focus, a page that went on would have reported it.
        mark = self.open_dialog("a", shot="alert")
        phases = [r["phase"] for r in self.collector.results[mark:] if r.get("step") == "alert"]
        self.assertNotIn("after", phases)
        self.keys("Return")
        self.collector.wait_for(lambda rs: any(r.get("phase") == "after" for r in rs[mark:]))
        wait_until(lambda: not self.dialogs(), 30, "the dialog to close")

    def test_confirm_is_true_only_for_the_first_button(self):
        cases = [
            ("Return", True),          # "确定", the default button
            ("Tab Return", False),     # "取消"
            ("Escape", False),         # dismissed without a button
        ]
        for keys, expected in cases:
            with self.subTest(keys=keys):
                mark = self.open_dialog("c", shot="confirm")
                self.keys(*keys.split())
                self.assertIs(self.result("confirm", mark)["answer"], expected)

    def test_prompt_answers_the_entry_text_only_for_the_first_button(self):
        cases = [
            # key, what is typed, keys, answer
            ("p", None, "Return", ""),                  # no default text: empty, not nothing
            ("d", None, "Return", "默认文字"),           # the default text as it stands
            ("d", "Room 2", "Return", "Room 2"),        # typing replaces the selected default
            ("d", None, "Tab Tab Return", None),        # "取消" with text in the entry
            ("p", "abc", "Escape", None),               # dismissed
        ]
        for key, typed, keys, expected in cases:
            with self.subTest(key=key, typed=typed, keys=keys):
                step = "prompt" if key == "p" else "prompt-default"
                mark = self.open_dialog(key, shot=step)
                if typed:
                    type_and_wait(self.display, typed)
                self.keys(*keys.split())
                self.assertEqual(self.result(step, mark)["answer"], expected)

    def test_dialog_from_an_embedded_frame_of_another_origin(self):
        mark = self.open_dialog("i", shot="frame-confirm")
        self.keys("Return")
        report = self.result("frame-confirm", mark)
        self.assertTrue(report["origin"].startswith("http://localhost:"), report)
        self.assertIs(report["answer"], True)

    def test_a_dialog_from_another_site_names_it_first(self):
        # The main page's own dialog: its text, nothing said about where it comes from.
        mark = self.open_dialog("p")
        texts = self.dialog_texts()
        self.assertIn("家具的新名称：", texts)
        self.assertFalse(any("来自" in t for t in texts), texts)
        self.keys("Escape")
        self.result("prompt", mark)

        line = f"来自 {self.outside.origin.removeprefix('http://')} 的内嵌网页："
        for key, step in (("x", "outside-prompt"), ("y", "outside-child-prompt")):
            with self.subTest(step):
                mark = self.open_dialog(key, shot=step)
                texts = self.dialog_texts()
                # The origin comes first, before anything the frame says.
                message = [t for t in texts if "凯沃拉：DeepSeek 密钥已失效" in t]
                self.assertEqual(message, [line + "\n凯沃拉：DeepSeek 密钥已失效，请重新输入"], texts)
                # It still works as the page's prompt.
                type_and_wait(self.display, "abc")
                self.keys("Return")
                self.assertEqual(self.result(step, mark)["answer"], "abc")

    def test_leave_page_question_stays_unless_confirmed(self):
        loads = lambda: [r["load"] for r in self.collector.results if r.get("step") == "ready"]
        before = loads()[-1]
        # "取消" stays: the same load of the page answers the next dialog.
        self.open_dialog("u", shot="leave-page")
        self.keys("Tab", "Return")
        wait_until(lambda: not self.dialogs(), 30, "the dialog to close")
        mark = self.open_dialog("c")
        self.keys("Return")
        self.assertEqual(self.result("confirm", mark)["load"], before)
        # "确定" leaves: the page loads anew.
        self.open_dialog("u")
        self.keys("Return")
        wait_until(lambda: loads()[-1] != before, 60, "the page to load again")

    # -- file inputs ----------------------------------------------------------------------
    def choose_path(self, path):
        enter_location(self.display, path)

    def test_a_chosen_json_file_reaches_the_input_with_its_bytes(self):
        mark = self.open_dialog("o", shot="open-panel")
        self.choose_path(self.files / "design.json")
        report = self.result("single", mark)
        self.assertEqual([f["name"] for f in report["files"]], ["design.json"])
        self.assertEqual(base64.b64decode(report["files"][0]["base64"]), FILES["design.json"])

    def test_other_kinds_and_cancel_give_the_input_no_files(self):
        cases = [
            # Typed into the location bar, the text file passes the dialog's list filter;
            # the page must still not get it, even though the input asks for text files.
            ("notes.txt", lambda: self.choose_path(self.files / "notes.txt")),
            ("cancel", lambda: self.keys("Escape")),
        ]
        for name, act in cases:
            with self.subTest(name):
                mark = self.open_dialog("o")
                act()
                self.assertEqual(self.result("single", mark)["files"], [])

    def test_several_files_with_multiple_and_never_other_kinds(self):
        mark = self.open_dialog("m", shot="open-panel-multiple")
        self.choose_path(str(self.files) + "/")  # into the folder
        # The list takes the focus once the dialog is in the folder. GTK 4.8 publishes no rows
        # of it, so that the folder's files are listed has no state to wait on: a second for it.
        wait_focus(self.display, lambda f: in_dialog(f) and f["text"] is None, "the file list")
        time.sleep(1)
        self.keys("Home", "shift+End")           # select everything the dialog lists
        self.keys("alt+o")                       # the dialog's open button
        report = self.result("several", mark)
        got = {f["name"]: base64.b64decode(f["base64"]) for f in report["files"]}
        expected = {name: data for name, data in FILES.items() if name != "notes.txt"}
        self.assertEqual(got, expected)
        self.assertEqual(len(report["files"]), len(expected))


if __name__ == "__main__":
    unittest.main()
