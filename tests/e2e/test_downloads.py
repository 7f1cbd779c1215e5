"""Downloads in the real engine under Xvfb: the save dialog, the written bytes, replacing,
cancelling, a transfer cut short, parallel downloads, and the reveal in the file manager.

One app runs for the whole suite. Its page polls this test's source server for the next
link to click; the source server also serves the download bodies. A stand-in file manager
owns org.freedesktop.FileManager1 on the display's session bus and logs what it is asked
to show. Each test uses its own file names, so the tests do not depend on each other.
"""

import http.server
import json
import os
import socket
import struct
import subprocess
import tempfile
import threading
import unittest
import urllib.parse
from contextlib import ExitStack
from pathlib import Path

from harness import App, BackgroundServer, Display, dialog_windows, wait_until


def payload(tag):
    """Every byte value, then a tag, so that a wrong or shortened file cannot pass."""
    return bytes(range(256)) * 64 + tag.encode() + b"\x00\r\n\xff"


CUT_DECLARED = 400000
CUT_SENT = 100000


class Source(BackgroundServer):
    """The test's own HTTP server on 127.0.0.1.

    GET /next                   the page's next click, as JSON ({"href", "download"} or null)
    GET /plain/<name>           application/octet-stream, no Content-Disposition
    GET /attach/<name>?as=<n>   the same as an attachment named n (default: name)
    GET /cut/<name>             an attachment that declares CUT_DECLARED bytes, sends CUT_SENT
                                and closes the connection
    GET /reset/<name>           the same, ending with a connection reset
    GET /held/<name>            an attachment: half the body, then the rest once release(name)
    GET /heldreset/<name>       half the body, then a connection reset once release(name)
    GET /reply?text=<t>         the page reports a bridge reply (kept in `replies`)
    """

    def __init__(self):
        self.clicks = []
        self.served = []
        self.replies = []
        self.gates = {}
        self._lock = threading.Lock()
        source = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _head(self, length, attachment=None):
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                if attachment is not None:
                    quoted = attachment.replace("\\", "\\\\").replace('"', '\\"')
                    self.send_header("Content-Disposition", f'attachment; filename="{quoted}"')
                self.send_header("Content-Length", str(length))
                self.send_header("Connection", "close")
                self.end_headers()

            def _reset(self):
                """An abortive close: the peer sees a reset."""
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
                self.connection.close()

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                parts = url.path.split("/")
                if url.path == "/next":
                    with source._lock:
                        click = source.clicks.pop(0) if source.clicks else None
                    body = json.dumps(click).encode()
                    self.send_response(200)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.send_header("Content-Type", "application/json")
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                    return
                if url.path == "/reply":
                    with source._lock:
                        source.replies.append(urllib.parse.parse_qs(url.query)["text"][0])
                    self.send_response(204)
                    self.send_header("Access-Control-Allow-Origin", "*")
                    self.end_headers()
                    return
                if len(parts) != 3:
                    self.send_error(404)
                    return
                kind, name = parts[1], parts[2]
                with source._lock:
                    source.served.append(url.path)
                body = payload(name)
                if kind == "plain":
                    self._head(len(body))
                    self.wfile.write(body)
                elif kind == "attach":
                    shown = urllib.parse.parse_qs(url.query).get("as", [name])[0]
                    self._head(len(body), shown)
                    self.wfile.write(body)
                elif kind in ("cut", "reset"):
                    self._head(CUT_DECLARED, name)
                    self.wfile.write(payload(name)[:CUT_SENT].ljust(CUT_SENT, b"c"))
                    self.wfile.flush()
                    if kind == "reset":
                        self._reset()
                    self.close_connection = True  # else a plain close, mid-body
                elif kind in ("held", "heldreset"):
                    gate = source.gate(name)
                    self._head(len(body), name)
                    self.wfile.write(body[:len(body) // 2])
                    self.wfile.flush()
                    gate.wait(120)
                    if kind == "held":
                        self.wfile.write(body[len(body) // 2:])
                    else:
                        self._reset()
                        self.close_connection = True
                else:
                    self.send_error(404)

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.url = f"http://127.0.0.1:{self._server.server_address[1]}/"

    def gate(self, name):
        with self._lock:
            return self.gates.setdefault(name, threading.Event())

    def release(self, name):
        self.gate(name).set()

    def click(self, href, download=None):
        with self._lock:
            self.clicks.append({"href": href, "download": download})

    def ask_bridge(self, action):
        """Has the page post {action} to the bridge and report the outcome to /reply."""
        with self._lock:
            self.clicks.append({"bridge": action})

    def wake_waiters(self):
        for gate in list(self.gates.values()):
            gate.set()


def page(source_url):
    # Clicks a real link for each command; `download` null means no download attribute.
    return f"""<!doctype html>
<html><head><meta charset="utf-8"><title>downloads</title></head><body>
<script>
async function next() {{
  try {{
    const click = await (await fetch({json.dumps(source_url + "next")})).json();
    if (click && click.bridge) {{
      const reply = await webkit.messageHandlers.kelvora.postMessage({{action: click.bridge}})
          .then(v => "resolved: " + JSON.stringify(v), e => "rejected: " + String(e));
      await fetch({json.dumps(source_url + "reply?text=")} + encodeURIComponent(reply));
    }} else if (click) {{
      const a = document.createElement("a");
      a.href = click.href;
      if (click.download !== null) a.download = click.download;
      a.textContent = click.href;
      document.body.appendChild(a);
      a.click();
    }}
  }} catch (e) {{}}
  setTimeout(next, 200);
}}
next();
</script></body></html>
"""


class DownloadSession:
    """One display and app for a test class; `file_manager` says whether a stand-in file
    manager is on the session bus, else a stand-in folder handler logs what it opens."""

    file_manager = True

    @classmethod
    def setUpClass(cls):
        cls.stack = ExitStack()
        try:
            cls._start()
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def _start(cls):
        d = cls.d = cls.stack.enter_context(Display())
        cls.downloads = d.home / "Downloads"
        cls.downloads.mkdir()
        (d.config_home / "user-dirs.dirs").write_text('XDG_DOWNLOAD_DIR="$HOME/Downloads"\n')
        cls.out = Path(tempfile.mkdtemp(prefix="out-", dir=d.tmp))
        cls.shown_log = d.tmp / "file-manager.log"
        if cls.file_manager:
            cls._start_file_manager()
        else:
            cls._install_folder_handler()
        cls.source = cls.stack.enter_context(Source())
        cls.app = cls.stack.enter_context(App(d, web_files={
            "index.html": page(cls.source.url),
            "model.bin": payload("model.bin"),
        }))
        cls.main_window = cls.app.wait_window()
        cls.known = {cls.main_window}

    @classmethod
    def _start_file_manager(cls):
        fake = os.environ.get("KELVORA_FAKE_FILE_MANAGER")
        if not fake:
            raise RuntimeError("KELVORA_FAKE_FILE_MANAGER must name the stand-in file manager")
        proc = subprocess.Popen([fake, str(cls.shown_log)], env=cls.d.env,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        cls.d._procs.append(proc)
        if proc.stdout.readline().strip() != b"ready":
            raise RuntimeError("the stand-in file manager did not take its name")

    @classmethod
    def _install_folder_handler(cls):
        d = cls.d
        script = d.tmp / "fake-folder-handler.sh"
        script.write_text(f"#!/bin/sh\nprintf 'Open %s\\n' \"$1\" >> '{cls.shown_log}'\n")
        script.chmod(0o755)
        (d.data_home / "applications" / "kelvora-test-folders.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test Folders\n"
            f"Exec={script} %u\nMimeType=inode/directory;\nNoDisplay=true\n")
        with open(d.config_home / "mimeapps.list", "a") as f:
            f.write("inode/directory=kelvora-test-folders.desktop\n")

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    # -- driving the app ---------------------------------------------------------------------
    def windows(self):
        # On a desktop with a file-chooser portal, the save dialog and its question are the
        # portal's.
        return self.app.windows()

    def next_window(self, what, timeout=60):
        """The one window that comes up next: a save dialog, a question in it, or an alert."""
        new = wait_until(lambda: self.windows() - self.known, timeout, what)
        self.assertEqual(len(new), 1, f"expected one new window for {what}, got {new}")
        wid = new.pop()
        self.known.add(wid)
        self.d.run(["xdotool", "windowfocus", "--sync", wid], timeout=30)
        return wid

    def is_alert(self, wid):
        # The alert is fixed-size and untitled; the save dialog is resizable and titled.
        hints = self.d.run(["xprop", "-id", wid, "WM_NORMAL_HINTS"]).stdout
        return "maximum size" in hints

    def save_dialog(self):
        wid = self.next_window("the save dialog")
        self.assertFalse(self.is_alert(wid), "an alert came up instead of the save dialog")
        # Modal on the main window, whichever process draws it.
        self.assertIn(wid, dialog_windows(self.d, self.main_window))
        return wid

    def keys(self, *keys):
        self.d.run(["xdotool", "key", "--clearmodifiers", *keys])

    def type_path(self, path):
        self.keys("ctrl+a")
        self.d.run(["xdotool", "type", "--delay", "15", str(path)])

    def wait_closed(self, wid, timeout=60):
        wait_until(lambda: wid not in self.windows(), timeout, "the dialog to close")
        self.known.discard(wid)

    def save_as(self, path=None):
        """Answers the next save dialog: types a path (or keeps the suggestion) and saves."""
        wid = self.save_dialog()
        if path is not None:
            self.type_path(path)
        self.keys("Return")
        self.wait_closed(wid)

    def shown(self):
        try:
            return self.shown_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def wait_shown(self, path):
        line = "ShowItems " + Path(path).as_uri()
        wait_until(lambda: line in self.shown(), 60, f"the file manager to show {path}")

    def assert_saved(self, path, tag):
        self.wait_shown(path)
        self.assertEqual(Path(path).read_bytes(), payload(tag))


class Downloads(DownloadSession, unittest.TestCase):
    def test_download_link_saves_exact_bytes_at_the_typed_path_and_shows_it(self):
        target = self.out / "typed" / "saved model.bin"
        target.parent.mkdir()
        self.source.click("model.bin", download="")
        self.save_as(target)
        self.assert_saved(target, "model.bin")

    def test_undisplayable_response_starts_in_downloads_with_the_suggested_name(self):
        self.source.click(self.source.url + "plain/plain-response.bin")
        self.save_as()  # the suggested name in the starting folder, as offered
        self.assert_saved(self.downloads / "plain-response.bin", "plain-response.bin")

    def test_suggested_names_stay_in_the_folder_the_dialog_shows(self):
        # GTK's dialog would read each of these as a file in another folder.
        cases = [
            # (href, download attribute, name it is saved under, content tag)
            (self.source.url + "attach/climb.bin?as=" + urllib.parse.quote("../climb.bin"),
             None, "climb.bin", "climb.bin"),
            ("model.bin", "../../up.bin", "up.bin", "model.bin"),
            ("model.bin", "~tilde.bin", "_tilde.bin", "model.bin"),
        ]
        for href, download, expected, tag in cases:
            with self.subTest(href=href, download=download):
                self.source.click(href, download=download)
                self.save_as()
                self.assert_saved(self.downloads / expected, tag)
        self.assertFalse((self.d.home / "climb.bin").exists())
        self.assertFalse((self.d.home / "up.bin").exists())
        self.assertFalse(Path("/~tilde.bin").exists())

    def test_an_existing_file_is_replaced_after_the_dialog_asks(self):
        target = self.out / "existing.bin"
        target.write_bytes(b"old contents, longer than nothing " * 4000)
        self.source.click(self.source.url + "attach/replacing.bin")
        wid = self.save_dialog()
        self.type_path(target)
        self.keys("Return")
        question = self.next_window("the question before replacing")
        self.keys("Return")  # Replace is the default answer
        self.wait_closed(question)
        self.wait_closed(wid)
        self.assert_saved(target, "replacing.bin")

    def test_cancel_writes_nothing_and_shows_nothing(self):
        target = self.out / "cancelled.bin"
        self.source.click(self.source.url + "attach/cancelled.bin")
        wid = self.save_dialog()
        self.type_path(target)
        self.keys("Escape")
        try:
            self.wait_closed(wid, timeout=15)
        except AssertionError:
            # A portal's dialog first closes the name's completion list, as for a user.
            self.keys("Escape")
            self.wait_closed(wid)
        # The next download's dialog is the next window: no alert came up in between.
        after = self.out / "after-cancel.bin"
        self.source.click(self.source.url + "attach/after-cancel.bin")
        self.save_as(after)
        self.assert_saved(after, "after-cancel.bin")
        self.assertFalse(target.exists())
        self.assertFalse((self.downloads / "cancelled.bin").exists())
        self.assertNotIn("ShowItems " + target.as_uri(), self.shown())

    def test_cut_transfer_alerts_and_leaves_the_other_download_running(self):
        # A plain close ends the body as if complete in the engine; a reset is its failure.
        for kind in ("cut", "reset"):
            with self.subTest(kind=kind):
                running = self.out / f"running-{kind}.bin"
                self.source.click(self.source.url + f"held/running-{kind}.bin")
                self.save_as(running)
                cut = self.out / f"{kind}.bin"
                self.source.click(self.source.url + f"{kind}/{kind}.bin")
                self.save_as(cut)
                alert = self.next_window("the failure alert")
                self.assertTrue(self.is_alert(alert), "expected the failure alert")
                self.keys("Return")
                self.wait_closed(alert)
                # The other download kept its entry: once released it finishes and is shown.
                self.source.release(f"running-{kind}.bin")
                self.assert_saved(running, f"running-{kind}.bin")
                # A finish report after the failure showed nothing: its entry was gone.
                self.assertNotIn("ShowItems " + cut.as_uri(), self.shown())

    def test_failures_at_once_are_answered_in_turn_while_the_page_keeps_answering(self):
        names = ("together-1.bin", "together-2.bin")
        for name in names:
            self.source.click(self.source.url + f"heldreset/{name}")
            self.save_as(self.out / name)
        for name in names:
            self.source.release(name)
        for turn in (1, 2):
            alert = self.next_window(f"failure alert {turn}")
            self.assertTrue(self.is_alert(alert), "expected a failure alert")
            if turn == 1:
                # Nothing waits for the alert: the page's bridge call is answered under it,
                # and the other failure waits for its turn instead of a second alert on top.
                self.source.ask_bridge("nosuchaction")
                wait_until(lambda: self.source.replies, 60, "the bridge to answer the page")
                # The app's own answer to an unknown action: the links the page followed became
                # downloads, so the page is still the app's own and is answered as such.
                self.assertEqual(self.source.replies[0], "rejected: Error: 不支持的操作")
                self.assertEqual(self.windows() - self.known, set(), "two alerts at once")
            self.keys("Return")
            self.wait_closed(alert)
        for name in names:
            self.assertNotIn("ShowItems " + (self.out / name).as_uri(), self.shown())

    def test_parallel_downloads_each_land_in_their_own_file(self):
        first, second = self.out / "first.bin", self.out / "second.bin"
        self.source.click(self.source.url + "held/first.bin")
        self.save_as(first)
        self.source.click(self.source.url + "held/second.bin")
        self.save_as(second)
        self.source.release("second.bin")
        self.assert_saved(second, "second.bin")
        self.assertNotIn("ShowItems " + first.as_uri(), self.shown())
        self.source.release("first.bin")
        self.assert_saved(first, "first.bin")


class RevealWithoutFileManager(DownloadSession, unittest.TestCase):
    file_manager = False

    def test_the_folder_opens_with_its_default_handler(self):
        target = self.out / "no-file-manager.bin"
        self.source.click(self.source.url + "attach/no-file-manager.bin")
        self.save_as(target)
        # GIO hands a local folder to the handler as a path or as a URI.
        folder = {"Open " + str(self.out), "Open " + self.out.as_uri()}
        wait_until(lambda: any(l.rstrip("/") in folder for l in self.shown()), 60,
                   "the folder to open")
        self.assertEqual(target.read_bytes(), payload("no-file-manager.bin"))


if __name__ == "__main__":
    unittest.main()
