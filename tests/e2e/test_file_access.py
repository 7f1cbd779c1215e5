"""File handles for the app's page in the real engine under Xvfb: the native pickers, writes
and reads through handles with the bytes on disk checked, cancelling, a read-only folder and
a full file system, frames and documents that may not ask, and a 200 MiB round trip with the
memory of both processes measured.

One app runs for the whole suite with the page in file_access_web/: each key pressed on the
page runs one step and the page reports what it got to the collector. Dialogs are answered
with keys, as a user would. The read-only folder and the full file system are mounts, made
in the suite's own mount namespace (own_loopback.sh); without root those cases are skipped.
"""

import os
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import (App, Collector, Display, PageServer, dialog_windows, enter_location,
                     enter_name, in_dialog, wait_focus, wait_until)

HERE = Path(__file__).resolve().parent
WEB = HERE / "file_access_web"
MiB = 1024 * 1024


def can_mount():
    return os.geteuid() == 0 and subprocess.run(
        ["unshare", "-m", "true"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def mount(*args):
    subprocess.run(["mount", *args], check=True)


def vm_peak(pid):
    """(peak resident, resident) of a process in MiB, from /proc."""
    fields = {}
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return int(fields["VmHWM"].split()[0]) / 1024, int(fields["VmRSS"].split()[0]) / 1024


def reset_peak(pid):
    """Starts the process's peak resident size over from its resident size now."""
    Path(f"/proc/{pid}/clear_refs").write_text("5")


def descendants(pid):
    children = {}
    for stat in Path("/proc").glob("[0-9]*/stat"):
        try:
            parts = stat.read_text().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(parts[1]), []).append(int(stat.parent.name))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def named(pids, name):
    out = []
    for pid in pids:
        try:
            if Path(f"/proc/{pid}/comm").read_text().strip().startswith(name):
                out.append(pid)
        except OSError:
            pass
    return out


class FileAccessTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display(a11y=True).__enter__()
        try:
            d = cls.display
            cls.documents = d.home / "Documents"
            cls.documents.mkdir()
            (d.config_home / "user-dirs.dirs").write_text('XDG_DOCUMENTS_DIR="$HOME/Documents"\n')
            cls.collector = Collector().__enter__()
            frame = (WEB / "frame.html").read_text()
            cls.outside = PageServer("127.0.0.2", {"frame.html": frame}).__enter__()
            cls.other = PageServer("127.0.0.1", {"other.html": (WEB / "other.html").read_text()}).__enter__()
            other_port = cls.other.origin.rsplit(":", 1)[1]
            cls.work = Path(tempfile.mkdtemp(prefix="work-", dir=d.tmp))
            # Where the next picker starts: the folder of the last file picked in this run,
            # Documents before the first.
            cls.last_folder = cls.documents
            cls.app = App(d, web_dir=WEB, web_files={
                "collector.js": f"const COLLECTOR = {cls.collector.url!r};\n"
                                f"const OUTSIDE = {cls.outside.origin!r};\n"
                                f"const OTHER_PORT = {other_port};\n"}).__enter__()
            cls.app.wait_window()
            cls.collector.wait_for(lambda rs: any(r.get("step") == "ready" for r in rs), 120)
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        for name in ("app", "other", "outside", "collector", "display"):
            if hasattr(cls, name):
                getattr(cls, name).__exit__(None, None, None)

    # -- helpers --------------------------------------------------------------------------
    def dialogs(self):
        return dialog_windows(self.display, self.app.window_id)

    def keys(self, *keys):
        self.display.run(["xdotool", "key", "--clearmodifiers", *keys])

    def press(self, key):
        """Presses key on the page; returns the mark for its report."""
        self.assertEqual(self.dialogs(), [], "a dialog is still open")
        mark = len(self.collector.results)
        self.app.key(key)
        return mark

    def open_dialog(self, key):
        mark = self.press(key)
        dialog = wait_until(lambda: (self.dialogs() or [None])[0], 60, f"the dialog for {key!r}")
        self.display.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30)
        wait_focus(self.display, in_dialog, f"the focus in the dialog for {key!r}")
        return mark

    def result(self, step, mark, timeout=60):
        found = lambda rs: [r for r in rs[mark:] if r.get("step") == step]
        report = found(self.collector.wait_for(found, timeout))[0]
        wait_until(lambda: not self.dialogs(), 30, "the dialog to close")
        return report

    def save_as(self, path=None):
        """Answers the open save picker: a typed path, or the name it suggests where it starts."""
        if path is None:
            self.keys("Return")
        else:
            enter_name(self.display, path)
            type(self).last_folder = Path(path).parent

    def choose(self, path):
        """Answers the open open-picker with a path typed into its location bar."""
        enter_location(self.display, path)

    def picked(self, report, path):
        if "error" not in report:
            type(self).last_folder = Path(path).parent

    def pick(self, path):
        """Makes path the page's current handle through the open picker."""
        mark = self.open_dialog("o")
        self.choose(path)
        report = self.result("open", mark)
        self.assertNotIn("error", report)
        self.picked(report, path)
        return report

    def step(self, key, name, timeout=60):
        mark = self.press(key)
        report = self.result(name, mark, timeout)
        self.assertEqual(self.dialogs(), [], f"{name} opened a dialog")
        return report

    # -- cases ----------------------------------------------------------------------------
    def test_save_then_write_again_without_a_dialog_and_the_bytes_on_disk(self):
        # The suggested name, where the picker starts: Documents, or the last picked folder.
        folder = self.last_folder
        mark = self.open_dialog("s")
        self.save_as()
        report = self.result("save", mark)
        plan = folder / "卧室.json"
        self.assertEqual(report.get("name"), "卧室.json", report)
        self.assertEqual(report["kind"], "file")
        self.assertEqual(plan.read_text(), report["written"])

        # The same handle again: strings, bytes, a Blob and a write command, no dialog.
        report = self.step("w", "write")
        expected = '{"room": "客厅", "width": 4.2}\n'
        self.assertEqual(report.get("text"), expected, report)
        self.assertEqual(plan.read_text(), expected)
        self.assertIs(report["same"], True)
        self.assertEqual(report["permission"], "granted")

        # Keeping the bytes, seeking and truncating; an aborted writer changes nothing, and a
        # closed one takes no more.
        report = self.step("k", "keep")
        self.assertEqual(report.get("text"), '{"XYom', report)
        self.assertEqual(report["afterClose"], "TypeError")
        self.assertEqual(plan.read_text(), '{"XYom')
        self.assertFalse([p.name for p in folder.iterdir() if p.name.endswith(".tmp")],
                         "a temporary file was left behind")

    def test_a_download_where_the_desktop_names_no_downloads_folder_starts_in_documents(self):
        # This display's user folders name Documents only: the download's dialog starts there,
        # not in the app's working folder.
        self.open_dialog("d")
        self.save_as()
        wait_until(lambda: not self.dialogs(), 30, "the dialog to close")
        target = self.documents / "导出.json"
        wait_until(lambda: target.is_file() and target.read_bytes() == (WEB / "frame.html").read_bytes(), 30,
                   f"the download in {self.documents}")
        target.unlink()

    def test_cancel_rejects_with_abort_error_and_changes_nothing(self):
        before = sorted(p.name for p in self.documents.iterdir())
        for key, step in (("s", "save"), ("o", "open")):
            with self.subTest(step):
                mark = self.open_dialog(key)
                self.keys("Escape")
                report = self.result(step, mark)
                self.assertEqual(report.get("error"), "AbortError", report)
                self.assertIs(report["isDOMException"], True)
        self.assertEqual(sorted(p.name for p in self.documents.iterdir()), before)

    def test_open_picker_gives_the_bytes_and_only_the_kinds_it_offers(self):
        folder = Path(tempfile.mkdtemp(prefix="open-", dir=self.work))
        # The path is typed, so its name is ASCII: xdotool cannot type every CJK character
        # under Xvfb. The save case above covers a Chinese name.
        (folder / "kitchen.json").write_text('{"room": "厨房"}')
        (folder / "notes.txt").write_text("not a design")
        report = self.pick(folder / "kitchen.json")
        self.assertEqual(report["names"], ["kitchen.json"])
        self.assertEqual(report["text"], '{"room": "厨房"}')
        self.assertEqual(report["type"], "application/json")
        self.assertAlmostEqual(report["lastModified"] / 1000, (folder / "kitchen.json").stat().st_mtime, delta=1)
        # Typed past the dialog's filter: the page does not get it.
        mark = self.open_dialog("o")
        self.choose(folder / "notes.txt")
        self.assertEqual(self.result("open", mark).get("error"), "AbortError")

    @unittest.skipUnless(can_mount(), "needs root and a mount namespace for a read-only mount")
    def test_read_only_folder_refuses_and_keeps_the_file(self):
        folder = Path(tempfile.mkdtemp(prefix="read-only-", dir=self.work))
        (folder / "plan.json").write_text('{"old": true}')
        mount("--bind", str(folder), str(folder))
        try:
            mount("-o", "remount,bind,ro", str(folder))
            self.pick(folder / "plan.json")
            report = self.step("c", "create")
            self.assertEqual(report.get("error"), "NoModificationAllowedError", report)
            self.assertEqual((folder / "plan.json").read_text(), '{"old": true}')
        finally:
            subprocess.run(["umount", str(folder)])

    @unittest.skipUnless(can_mount(), "needs root and a mount namespace for a small tmpfs")
    def test_full_file_system_is_quota_exceeded_and_keeps_the_file(self):
        folder = Path(tempfile.mkdtemp(prefix="full-", dir=self.work))
        mount("-t", "tmpfs", "-o", "size=1m", "tmpfs", str(folder))
        try:
            (folder / "plan.json").write_text('{"old": true}')
            self.pick(folder / "plan.json")
            report = self.step("f", "full")
            error = report.get("writeError") or report.get("closeError")
            self.assertEqual((error or {}).get("error"), "QuotaExceededError", report)
            self.assertEqual(report["text"], '{"old": true}')
            self.assertEqual((folder / "plan.json").read_text(), '{"old": true}')
            wait_until(lambda: [p.name for p in folder.iterdir()] == ["plan.json"], 30,
                       "the temporary file to go")
        finally:
            subprocess.run(["umount", str(folder)])

    def test_other_frames_and_documents_get_not_allowed_and_no_dialog(self):
        # Asked at load, not in a gesture: refused before any dialog, in the browsers' shapes.
        loads = [r for r in self.collector.results if r.get("step") == "no-gesture"]
        self.assertEqual(loads[0].get("error"), "NotAllowedError", loads[0])
        self.assertIn("user gesture", loads[0]["message"])
        self.assertEqual(loads[0]["shapes"], {"launchQueue": "function", "handle": "function",
                                              "writable": "function", "subclass": True,
                                              "illegal": "TypeError"})
        for key, step in (("i", "frame-127.0.0.1"), ("x", "frame-127.0.0.2")):
            with self.subTest(step):
                report = self.step(key, step)
                self.assertEqual(report.get("error"), "NotAllowedError", report)
                self.assertIn("app's own page", report["message"])
        with self.subTest("main frame on another port"):
            ready = len([r for r in self.collector.results if r.get("step") == "ready"])
            report = self.step("p", "other-port")
            self.assertEqual(report.get("error"), "NotAllowedError", report)
            self.assertIn("app's own page", report["message"])
            self.collector.wait_for(lambda rs: len([r for r in rs if r.get("step") == "ready"]) > ready, 60)
            self.assertEqual(self.dialogs(), [])

    def test_bad_arguments_are_type_errors_before_any_dialog(self):
        report = self.step("t", "types")
        self.assertEqual(report["errors"], ["TypeError"] * 5, report)

    def test_200_mib_round_trip_keeps_memory_to_one_extra_copy(self):
        app_pid = self.app.proc.pid
        web = named(descendants(app_pid), "WebKitWebProces")
        network = named(descendants(app_pid), "WebKitNetworkP")
        self.assertTrue(web, "no web process found")
        self.assertTrue(network, "no network process found")
        mark = self.open_dialog("s")
        self.save_as(self.work / "big.bin")
        self.assertNotIn("error", self.result("save", mark))
        self.step("m", "made", timeout=120)
        # From here the peaks are the round trip's alone: the page's own Blob is made.
        processes = {"app": [app_pid], "web": web, "network": network}
        for pid in [p for pids in processes.values() for p in pids]:
            reset_peak(pid)
        before = {name: max(vm_peak(p)[1] for p in pids) for name, pids in processes.items()}
        report = self.step("b", "big", timeout=300)
        peak = {name: max(vm_peak(p)[0] for p in pids) for name, pids in processes.items()}
        self.assertEqual(report.get("size"), 200 * MiB, report)
        self.assertEqual((self.work / "big.bin").stat().st_size, 200 * MiB)
        self.assertIs(self.step("q", "compared", timeout=120)["same"], True)
        print("\n200 MiB written and read back, peak resident over it (MiB): " +
              ", ".join(f"{n} {peak[n]:.0f} (before {before[n]:.0f})" for n in processes), flush=True)
        # The app never holds the bytes. The web process holds at most one copy: the slices
        # written and pieces read are garbage its collector frees when it likes. The network
        # process holds the page's own Blob already and gains the File read back. Slack: the
        # engine's own buffers, heap growth and the garbage not yet collected (102 MiB was
        # seen on a quiet Debian 13), still short of a second copy.
        self.assertLess(peak["app"] - before["app"], 64)
        self.assertLess(peak["web"] - before["web"], 200 + 150)
        self.assertLess(peak["network"] - before["network"], 200 + 150)
        (self.work / "big.bin").unlink()

    test_200_mib_round_trip_keeps_memory_to_one_extra_copy.case_timeout = 420


if __name__ == "__main__":
    unittest.main()
