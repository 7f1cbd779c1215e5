"""Shared end-to-end harness: runs the staged Kelvora bundle under Xvfb.

Everything here is stdlib Python plus the Debian tools the install script lists (Xvfb,
openbox, dbus-daemon, xdotool, xprop, ImageMagick, gnome-keyring, secret-tool). Every
process it starts is ended by its own PID when the context manager exits.

Every case is bounded on its own when a suite runs through this file (as ctest runs them):

    python3 harness.py [-v] test_x.py [...]
        runs the suites like `python3 -m unittest`, but a case that runs over its bound
        (CASE_TIMEOUT, 90 s; KELVORA_CASE_TIMEOUT in the environment; a `case_timeout`
        attribute on the test class or method) fails there, and every process it started that
        is still running is ended, so the next case starts clean. Class set-up and tear-down
        get FIXTURE_TIMEOUT each. KELVORA_SUITE_BUDGET bounds the whole run the same way.

Small API (waits fit inside a case's bound):

    free_port() -> int                      an unused TCP port on 127.0.0.1
    port_is_free(port) -> bool              nothing listens on 127.0.0.1:port
    wait_until(pred, timeout=30, what="")   polls pred() until truthy, returns its value,
                                            raises AssertionError on timeout
    plist_xml(dict) -> str                  an XML property list; str -> <string>,
                                            bool -> <true/>/<false/>, int -> <integer>,
                                            float -> <real>

    with Display(wm=False) as d:            Xvfb on a free display (-displayfd), openbox
                                            when wm=True (full screen, close, minimise),
                                            private session bus, temp HOME and XDG dirs,
                                            GDK_BACKEND=x11, a fake default browser
        d.env                               environment for processes on this display
        d.home, d.state_home, d.data_home, d.config_home, d.cache_home, d.runtime_dir
        d.opened_urls() -> [str]            URLs the fake default browser was asked to open
                                            (it also handles mailto/about/data and
                                            text/html, text/plain files)
        d.run([...]) -> CompletedProcess    runs a command in d.env (text mode, captured)
        d.screenshot(png_path=None) -> Shot whole screen; Shot.pixel(x, y) -> (r, g, b)
        d.start_keyring()                   gnome-keyring-daemon, unlocked, on this bus
        d.store_secret(attrs, secret, label="test")   secret-tool store

    Display(a11y=True): every GTK program on it, also one the session bus starts, publishes
        its widgets on the accessibility bus (a11y_focus, wait_focus, a11y_windows read them).

    with App(d, info_plist=None, web_dir=None, web_files=None) as app:
        Copies $KELVORA_BUNDLE (bin/, lib/, share/icons/) to a temp dir, writes share/kelvora/Info.plist and
        share/kelvora/web/. info_plist: None -> {"KLVServerPort": free_port()}; a dict ->
        plist_xml(dict); a str -> written as is; MISSING -> no Info.plist at all.
        web_dir: a folder copied as the page folder (default: the staged one); web_files:
        {relative path: str or bytes} written on top of it.
        app.port                            the port the app should serve on
        app.entry_url                       http://127.0.0.1:<port>/index.html
        app.start()                         launches bin/kelvora (stderr to app.stderr_path)
        app.wait_window(timeout=60) -> id   the app's top-level X window (xdotool --pid)
        app.title() -> str                  the window's _NET_WM_NAME (xprop)
        app.key(*keys)                      focuses the window, then xdotool key ...
        app.wm_state() -> set[str]          _NET_WM_STATE atoms, e.g. "_NET_WM_STATE_FULLSCREEN"
        app.size() -> (w, h)                the window's geometry
        app.close_window()                  asks the window manager to close it (Alt+F4)
        app.choose_from_menu(menu, *names)  menu bar › menu › the item with one of these
                                            names, with the keyboard (needs A11Y_ENV)
        app.menu_state(), app.wait_menu(pred, what)   the menu bar as published for
                                            assistive technology (see _MENU_STATE)
        app.wait_exit(timeout) -> int       waits for the process; exit code
        app.stop()                          SIGTERM, then SIGKILL, by PID
        app.returncode, app.stderr_text()
        executable=PATH runs an installed copy where it is instead (its own Info.plist/page).
        args=[...] are passed on the command line (files to open), in the folder cwd.
        Starting a second App with the same Display and bundle_from=first.root reuses the
        first copy, so state under the Display's XDG dirs carries over between runs.

    with Collector(port=0) as c:            HTTP server on 127.0.0.1 (ephemeral port unless
                                            given; giving one also holds that port)
        c.url                               http://127.0.0.1:<port>/
        c.results                           JSON bodies POSTed to any path, in order
        c.requests                          (method, path) of every request received
        c.wait_for(pred_or_n, timeout)      waits for n results, or for pred(results)
    Test pages report with fetch(c.url, {method: "POST", body: JSON.stringify(x)}); the
    server answers CORS preflights, so any content type works.

    a11y_focus(d) -> [dict]                 the focused object of each active window
    wait_focus(d, pred, what) -> dict       until a focused object satisfies pred: the wait
                                            before keys go to a dialog or one of its entries
    type_and_wait(d, text)                  types into the focused entry until it shows text
    enter_location(d, path)                 a path typed into the file dialog's location bar
    enter_name(d, path)                     a path typed over the save dialog's name
"""

import errno
import http.server
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

MISSING = object()

DEFAULT_TIMEOUT = 30
CASE_TIMEOUT = float(os.environ.get("KELVORA_CASE_TIMEOUT") or 90)
FIXTURE_TIMEOUT = max(CASE_TIMEOUT, 120)
# The whole run's budget (ctest's timeout for the suite, less room to report): once it is spent,
# every further case gets a second at most, so the suite ends with its report, not killed.
SUITE_BUDGET = float(os.environ.get("KELVORA_SUITE_BUDGET") or 0) or None
# After a case's bound, its own clean-up (with-blocks, tearDown) gets this long before what it
# started is killed outright.
CLEANUP_GRACE = 20

# Every process the harness starts, in order, so a case that runs over its bound can end what
# it left behind.
_started = []

# What the fake default browser stands in for: web links, and also mail links and local
# pages, so a test can see anything that is handed to the desktop when it should not be.
FAKE_HANDLER_TYPES = ("x-scheme-handler/http", "x-scheme-handler/https",
                      "x-scheme-handler/mailto", "x-scheme-handler/about",
                      "x-scheme-handler/data", "text/html", "text/plain")


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def port_is_free(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.settimeout(2)
        return s.connect_ex(("127.0.0.1", port)) != 0


def wait_until(pred, timeout=DEFAULT_TIMEOUT, what="condition", interval=0.2):
    deadline = time.monotonic() + timeout
    while True:
        value = pred()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def _xml_escape(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def plist_xml(entries):
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
             '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">',
             '<plist version="1.0">', "<dict>"]
    for key, value in entries.items():
        lines.append(f"  <key>{_xml_escape(key)}</key>")
        if isinstance(value, bool):
            lines.append("  <true/>" if value else "  <false/>")
        elif isinstance(value, int):
            lines.append(f"  <integer>{value}</integer>")
        elif isinstance(value, float):
            lines.append(f"  <real>{value!r}</real>")
        else:
            lines.append(f"  <string>{_xml_escape(str(value))}</string>")
    lines += ["</dict>", "</plist>", ""]
    return "\n".join(lines)


def _children(pid):
    """PIDs whose parent is pid (to end what a daemon we started has spawned)."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
            ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        if ppid == pid:
            found.append(int(entry))
    return found


def _end(proc, timeout=10):
    """Ends a process we started, by PID: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    try:
        proc.terminate()
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(timeout)


def _end_pid(pid):
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


class _Procs(list):
    """A Display's processes; each is also remembered for the case bounds."""

    def append(self, proc):
        _started.append(proc)
        super().append(proc)


class Shot:
    """A screenshot as raw RGB (parsed from ImageMagick's binary PPM)."""

    def __init__(self, ppm):
        parts = []
        pos = 0
        while len(parts) < 4:  # magic, width, height, maxval; '#' comments skipped
            while ppm[pos:pos + 1].isspace():
                pos += 1
            if ppm[pos:pos + 1] == b"#":
                pos = ppm.index(b"\n", pos) + 1
                continue
            end = pos
            while not ppm[end:end + 1].isspace():
                end += 1
            parts.append(ppm[pos:end])
            pos = end
        if parts[0] != b"P6" or parts[3] != b"255":
            raise ValueError("unexpected screenshot format")
        self.width, self.height = int(parts[1]), int(parts[2])
        self._data = ppm[pos + 1:]

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self._data[i:i + 3])

    def count(self, rgb, step=4):
        """Roughly how many pixels (sampled every `step` in each direction) have colour rgb."""
        rgb = tuple(rgb)
        return sum(1 for y in range(0, self.height, step) for x in range(0, self.width, step)
                   if self.pixel(x, y) == rgb) * step * step


class Display:
    def __init__(self, wm=False, size=(1920, 1200), a11y=False):
        self.wm = wm
        self.a11y = a11y
        self.size = size
        self._procs = _Procs()
        self._keyring = None

    # -- set-up -----------------------------------------------------------------------------
    def __enter__(self):
        try:
            self._setup()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _setup(self):
        self.tmp = Path(tempfile.mkdtemp(prefix="kelvora-e2e-"))
        self.home = self.tmp / "home"
        self.data_home = self.home / ".local/share"
        self.config_home = self.home / ".config"
        self.state_home = self.home / ".local/state"
        self.cache_home = self.home / ".cache"
        self.runtime_dir = self.tmp / "runtime"
        for d in (self.data_home, self.config_home, self.state_home, self.cache_home,
                  self.runtime_dir):
            d.mkdir(parents=True, exist_ok=True)
        self.runtime_dir.chmod(0o700)

        read_fd, write_fd = os.pipe()
        w, h = self.size
        self._xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{w}x{h}x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._procs.append(self._xvfb)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as r:
            while not number.endswith(b"\n"):
                chunk = r.read(1)
                if not chunk:
                    raise RuntimeError("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        # xkb-data 2.48 (Debian 14) gives the function keys a fifth level (Ctrl+Alt: switch
        # virtual terminal); xdotool then types F10 and F11 with Alt held, which is not the key
        # a user presses. Without the server keys each function key has its plain level only.
        # Best effort: where it fails the keymap stays as it was, which older keymaps need.
        try:
            subprocess.run(["setxkbmap", "-display", self.display, "-option", "srvrkeys:none"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            pass

        self.env = {
            "PATH": os.environ.get("PATH", "/usr/local/bin:/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "DISPLAY": self.display,
            "HOME": str(self.home),
            "XDG_DATA_HOME": str(self.data_home),
            "XDG_CONFIG_HOME": str(self.config_home),
            "XDG_STATE_HOME": str(self.state_home),
            "XDG_CACHE_HOME": str(self.cache_home),
            "XDG_RUNTIME_DIR": str(self.runtime_dir),
            "GDK_BACKEND": "x11",
            # No accessibility bus, no dconf service, no portals to linger on the private bus.
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "GSETTINGS_BACKEND": "memory",
            "GTK_USE_PORTAL": "0",
        }
        if self.a11y:
            # Set before the session bus starts, so what it starts on demand (a desktop portal
            # that draws the file dialogs) publishes too.
            self.env.update(A11Y_ENV)

        read_fd, write_fd = os.pipe()
        self._dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", f"--print-address={write_fd}"],
            pass_fds=(write_fd,), env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self._procs.append(self._dbus)
        os.close(write_fd)
        with os.fdopen(read_fd, "rb") as r:
            address = r.readline().decode().strip()
        if not address:
            raise RuntimeError("dbus-daemon did not report its address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

        self._install_fake_browser()

        if self.wm:
            self._openbox = subprocess.Popen(
                ["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL)
            self._procs.append(self._openbox)
            wait_until(lambda: "_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.run(
                ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 30, "openbox")

    def _install_fake_browser(self):
        self.browser_log = self.tmp / "opened-urls.log"
        script = self.tmp / "fake-browser.sh"
        script.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{self.browser_log}'\n")
        script.chmod(0o755)
        apps = self.data_home / "applications"
        apps.mkdir(parents=True, exist_ok=True)
        (apps / "kelvora-test-browser.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test Browser\n"
            f"Exec={script} %u\nMimeType={';'.join(FAKE_HANDLER_TYPES)};\n"
            "NoDisplay=true\n")
        (self.config_home / "mimeapps.list").write_text(
            "[Default Applications]\n" + "".join(
                f"{t}=kelvora-test-browser.desktop\n" for t in FAKE_HANDLER_TYPES))

    def __exit__(self, *exc):
        for proc in reversed(self._procs):
            if proc is getattr(self, "_dbus", None):
                # Services the bus activated for us are ours too.
                for pid in _children(proc.pid):
                    _end_pid(pid)
            _end(proc)
        shutil.rmtree(self.tmp, ignore_errors=True)
        return False

    # -- helpers ----------------------------------------------------------------------------
    def opened_urls(self):
        try:
            return self.browser_log.read_text().splitlines()
        except FileNotFoundError:
            return []

    def run(self, argv, timeout=60, **kw):
        return subprocess.run(argv, env=self.env, capture_output=True, text=True,
                              timeout=timeout, **kw)

    def screenshot(self, png_path=None):
        out = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env,
                             capture_output=True, timeout=60, check=True).stdout
        if png_path:
            subprocess.run(["convert", "ppm:-", str(png_path)], input=out, check=True,
                           timeout=60)
        return Shot(out)

    def start_keyring(self, password="test"):
        if self._keyring:
            return
        self._keyring = subprocess.Popen(
            ["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
            env=self.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        self._procs.append(self._keyring)
        self._keyring.stdin.write(password.encode())
        self._keyring.stdin.close()
        wait_until(lambda: "org.freedesktop.secrets" in self.run(
            ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
             "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"]).stdout,
            30, "the keyring on the session bus")

    def store_secret(self, attrs, secret, label="test"):
        self.start_keyring()
        argv = ["secret-tool", "store", f"--label={label}"]
        for k, v in attrs.items():
            argv += [k, v]
        result = self.run(argv, input=secret)
        if result.returncode != 0:
            raise RuntimeError(f"secret-tool store failed: {result.stderr}")


class App:
    def __init__(self, display, info_plist=None, web_dir=None, web_files=None,
                 bundle_from=None, extra_env=None, executable=None, args=(), cwd=None):
        self.d = display
        self.proc = None
        self.window_id = None
        self.extra_env = extra_env or {}
        self.args = [str(a) for a in args]
        self.cwd = cwd
        if executable is not None:
            # An installed copy: run it where it is, with its own Info.plist and page.
            self.executable = Path(executable)
            self.root = Path(tempfile.mkdtemp(prefix="installed-", dir=display.tmp))
            self.port = None
            self.stderr_path = self.root / "stderr.log"
            return
        if info_plist is None:
            info_plist = {"KLVServerPort": free_port()}
        if isinstance(info_plist, dict):
            port = info_plist.get("KLVServerPort")
            self.port = int(port) if isinstance(port, (int, float)) and \
                not isinstance(port, bool) else 18765
        else:
            self.port = None  # raw or missing: the test knows what it wrote
        self._reused = bundle_from is not None
        if self._reused:
            self.root = Path(bundle_from)
        else:
            self.root = Path(tempfile.mkdtemp(prefix="bundle-", dir=display.tmp))
            staged = Path(os.environ.get("KELVORA_BUNDLE", ""))
            if not (staged / "bin/kelvora").is_file():
                raise RuntimeError("KELVORA_BUNDLE must name the staged bundle")
            shutil.copytree(staged / "bin", self.root / "bin", symlinks=True)
            if (staged / "lib").is_dir():
                shutil.copytree(staged / "lib", self.root / "lib", symlinks=True)
            if (staged / "share/icons").is_dir():
                shutil.copytree(staged / "share/icons", self.root / "share/icons")
            share = self.root / "share/kelvora"
            share.mkdir(parents=True)
            source = Path(web_dir) if web_dir else staged / "share/kelvora/web"
            if source.is_dir():
                shutil.copytree(source, share / "web")
            else:
                (share / "web").mkdir()
        share = self.root / "share/kelvora"
        for rel, content in (web_files or {}).items():
            path = share / "web" / rel
            path.parent.mkdir(parents=True, exist_ok=True)
            if isinstance(content, bytes):
                path.write_bytes(content)
            else:
                path.write_text(content)
        plist = share / "Info.plist"
        if info_plist is MISSING:
            plist.unlink(missing_ok=True)
        else:
            plist.write_text(plist_xml(info_plist) if isinstance(info_plist, dict)
                             else info_plist)
        self.stderr_path = self.root / f"stderr-{time.monotonic_ns()}.log"
        self.executable = self.root / "bin/kelvora"

    @property
    def entry_url(self):
        return f"http://127.0.0.1:{self.port}/index.html"

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        env = dict(self.d.env, **self.extra_env)
        self._stderr = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([str(self.executable), *self.args], env=env,
                                     cwd=self.cwd, stdin=subprocess.DEVNULL,
                                     stdout=self._stderr, stderr=self._stderr)
        self.d._procs.append(self.proc)
        return self

    def stop(self):
        _end(self.proc)
        if getattr(self, "_stderr", None):
            self._stderr.close()

    @property
    def returncode(self):
        return self.proc.poll() if self.proc else None

    def wait_exit(self, timeout=DEFAULT_TIMEOUT):
        return self.proc.wait(timeout)

    def stderr_text(self):
        try:
            return self.stderr_path.read_text(errors="replace")
        except FileNotFoundError:
            return ""

    # -- the window -------------------------------------------------------------------------
    def _find_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"app exited with {self.proc.returncode}:\n"
                                 + self.stderr_text()[-3000:])
        ids = self.d.run(["xdotool", "search", "--onlyvisible", "--pid",
                          str(self.proc.pid)]).stdout.split()
        # The top-level window is the one with a title property (GTK also maps helpers).
        for wid in ids:
            if "_NET_WM_NAME" in self.d.run(["xprop", "-id", wid, "_NET_WM_NAME"]).stdout \
                    and "not found" not in self.d.run(["xprop", "-id", wid,
                                                       "_NET_WM_NAME"]).stdout:
                return wid
        return None

    def wait_window(self, timeout=60):
        self.window_id = wait_until(self._find_window, timeout, "the app's window")
        return self.window_id

    def windows(self):
        """The app's visible windows, and dialogs on its window from any process: where a
        file-chooser portal runs (Debian 13 here), it draws the save and open dialogs."""
        own = set(self.d.run(["xdotool", "search", "--onlyvisible", "--pid",
                              str(self.proc.pid)]).stdout.split())
        return own | set(dialog_windows(self.d, self.window_id))

    def title(self):
        """The window's _NET_WM_NAME as text ("" when set empty)."""
        out = self.d.run(["xprop", "-id", self.window_id, "-notype", "_NET_WM_NAME"]).stdout
        if "=" not in out:
            return None
        quoted = out.split("=", 1)[1].strip()
        return _unquote_xprop(quoted)

    def wm_state(self):
        out = self.d.run(["xprop", "-id", self.window_id, "-notype", "_NET_WM_STATE"]).stdout
        if "=" not in out:
            return set()
        return {a.strip() for a in out.split("=", 1)[1].split(",") if a.strip()}

    def size(self):
        out = self.d.run(["xdotool", "getwindowgeometry", self.window_id]).stdout
        for line in out.splitlines():
            if "Geometry:" in line:
                w, h = line.split(":")[1].strip().split("x")
                return int(w), int(h)
        raise AssertionError(f"no geometry in {out!r}")

    def focus(self):
        if self.d.wm:
            self.d.run(["xdotool", "windowactivate", "--sync", self.window_id], timeout=30)
        else:
            self.d.run(["xdotool", "windowfocus", "--sync", self.window_id], timeout=30)

    def key(self, *keys):
        self.focus()
        self.d.run(["xdotool", "key", "--clearmodifiers", *keys])

    def close_window(self):
        if not self.d.wm:
            raise RuntimeError("closing through the window manager needs Display(wm=True)")
        self.key("alt+F4")

    # -- the menu bar -----------------------------------------------------------------------
    def menu_state(self):
        if {**self.d.env, **self.extra_env}.get("GTK_A11Y") != "atspi":
            raise RuntimeError("reading the menu bar needs the app started with A11Y_ENV "
                               "or on a Display(a11y=True)")
        result = self.d.run(["/usr/bin/python3", "-c", _MENU_STATE, str(self.proc.pid)],
                            timeout=60)
        if result.returncode != 0:
            raise AssertionError(f"reading the menu bar failed: {result.stderr[-2000:]}")
        return json.loads(result.stdout)

    def wait_menu(self, pred, what):
        seen = []
        try:
            wait_until(lambda: pred(seen.append(self.menu_state()) or seen[-1]), 30, what)
        except AssertionError as e:
            raise AssertionError(f"{e}; the menus showed {seen[-1:]}") from None
        return seen[-1]

    def choose_from_menu(self, menu, *names):
        """menu › the item that has one of names, chosen with the keyboard as a user would:
        F10 gives the menu bar the keys, Right goes to the next menu, Down walks its items,
        Return chooses. Each key waits until the menus show what it did. GTK 4.8 and 4.18
        open the first menu on F10; GTK 4.24 only selects its title, and Down opens it. Which
        item has the focus when a menu opens differs between releases too, so Down is pressed
        until the item has it."""
        self.key("F10")
        state = self.wait_menu(lambda m: m.get("open") or m.get("selected"),
                               "F10 to give the menu bar the keys")
        if not state.get("open"):
            self.d.run(["xdotool", "key", "Down"])
            state = self.wait_menu(lambda m: m.get("open"), "the menu bar's first menu")
        for _ in range(3):  # the menu bar has three menus
            if state["open"] == menu:
                break
            before = state["open"]
            self.d.run(["xdotool", "key", "Right"])
            state = self.wait_menu(lambda m: m.get("open") not in (None, before),
                                   f"Right toward {menu}")
        if state["open"] != menu:
            raise AssertionError(f"Right never opened {menu}: {state}")
        for _ in range(8):  # no menu has more than six items
            if set(names) & set(state["focused"]):
                break
            before = state["focused"]
            self.d.run(["xdotool", "key", "Down"])
            state = self.wait_menu(lambda m: m.get("focused") != before,
                                   f"Down in {menu} toward {names[0]}")
        if not set(names) & set(state["focused"]):
            raise AssertionError(f"Down never reached {names[0]} in {menu}: {state}")
        self.d.run(["xdotool", "key", "Return"])
        self.wait_menu(lambda m: not m.get("open"), "the menu to close")


def _unquote_xprop(quoted):
    """xprop prints a UTF8_STRING in C-style quotes; byte escapes are octal."""
    if not (quoted.startswith('"') and quoted.endswith('"')):
        return quoted
    body = quoted[1:-1].encode("utf-8")
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c == 0x5C and i + 1 < len(body):  # backslash
            nxt = body[i + 1:i + 4]
            if len(nxt) == 3 and all(0x30 <= b <= 0x37 for b in nxt):
                out.append(int(nxt.decode(), 8))
                i += 4
                continue
            escapes = {ord("n"): 0x0A, ord("t"): 0x09}
            out.append(escapes.get(body[i + 1], body[i + 1]))
            i += 2
            continue
        out.append(c)
        i += 1
    return out.decode("utf-8", errors="replace")


class BackgroundServer:
    """Base of the tests' own HTTP servers: self._server runs on a daemon thread for the length
    of a with-block. A subclass with waiters to wake overrides wake_waiters()."""

    def __enter__(self):
        threading.Thread(target=self._server.serve_forever, daemon=True).start()
        return self

    def wake_waiters(self):
        pass

    def __exit__(self, *exc):
        self.wake_waiters()
        self._server.shutdown()
        self._server.server_close()
        return False


def bind_when_free(address, handler, timeout=600):
    """A threading HTTP server on address, waiting while another suite holds the port (several
    suites play the local model server on 127.0.0.1:8001). The port is never shared."""
    class Server(http.server.ThreadingHTTPServer):
        allow_reuse_address = False
        daemon_threads = True

    deadline = time.monotonic() + timeout
    while True:
        try:
            return Server(address, handler)
        except OSError as e:
            if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                raise
            time.sleep(1)


class Collector(BackgroundServer):
    def __init__(self, port=0):
        self.results = []
        self.requests = []
        self._cond = threading.Condition()
        collector = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _cors(self):
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Methods", "GET, POST, OPTIONS")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Access-Control-Allow-Private-Network", "true")

            def _record(self):
                with collector._cond:
                    collector.requests.append((self.command, self.path))
                    collector._cond.notify_all()

            def do_OPTIONS(self):
                self._record()
                self.send_response(204)
                self._cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

            def do_GET(self):
                self._record()
                self.send_response(200)
                self._cors()
                self.send_header("Content-Type", "text/plain")
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"ok")

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                try:
                    value = json.loads(body.decode("utf-8"))
                except ValueError:
                    value = {"raw": body.decode("utf-8", errors="replace")}
                with collector._cond:
                    collector.requests.append((self.command, self.path))
                    collector.results.append(value)
                    collector._cond.notify_all()
                self.send_response(204)
                self._cors()
                self.send_header("Content-Length", "0")
                self.end_headers()

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"

    def wait_for(self, pred_or_n=1, timeout=DEFAULT_TIMEOUT):
        """Waits until n results arrived, or pred(results) is truthy; returns the results."""
        if callable(pred_or_n):
            check = lambda: pred_or_n(list(self.results))
        else:
            check = lambda: len(self.results) >= pred_or_n
        deadline = time.monotonic() + timeout
        with self._cond:
            while not check():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(
                        f"timed out after {timeout}s; results so far: {self.results!r}")
                self._cond.wait(min(left, 0.5))
            return list(self.results)


class PageServer(BackgroundServer):
    """Serves a few fixed HTML pages on a loopback address of the test's choice (a stand-in
    for another site, e.g. 127.0.0.2). `files` is read per request, so it may grow while the
    server runs (a gate file a page waits for)."""

    def __init__(self, host, files):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                content = files.get(self.path.split("?")[0].split("#")[0].lstrip("/"))
                body = content.encode() if content is not None else b"missing"
                self.send_response(200 if content is not None else 404)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

        self._server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self._server.daemon_threads = True
        self.origin = f"http://{host}:{self._server.server_address[1]}"
        self.url = self.origin + "/"


# Environment that lets GTK programs on a Display publish what they show on the
# accessibility bus, so a test can read a dialog's texts whichever process draws it.
A11Y_ENV = {"GTK_A11Y": "atspi", "NO_AT_BRIDGE": "0"}

# Prints the app's menu bar as published for assistive technology: the menu that is open
# ({"open": its title, "focused": what names its focused item}), else the title that has the
# keys ({"selected": its title}), or {}. GTK 4.8 names a menu item by its text and its
# shortcut's label ("Ctrl+Z"); GTK 4.18 and 4.24 publish neither, only the shortcut as an
# attribute (4.24 spells it "Control+Z"), so the names of an item are all of these there are,
# the shortcut spelt as the label spells it. The bar is looked for level by level near the
# top: a walk through the web view's tree takes seconds on a busy machine.
_MENU_STATE = r"""
import json, sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def names(node, depth=0):
    shortcut = (node.get_attributes() or {}).get("keyshortcuts", "")
    found = [node.get_name() or "", shortcut.replace("Control+", "Ctrl+")]
    iface = node.get_text_iface() if node.get_role_name() == "label" else None
    if iface is not None:
        found.append(Atspi.Text.get_text(iface, 0, Atspi.Text.get_character_count(iface)))
    for i in range(node.get_child_count() if depth < 10 else 0):
        found += names(node.get_child_at_index(i), depth + 1)
    return [n for n in found if n]
def children(node):
    return [node.get_child_at_index(i) for i in range(node.get_child_count())]
def nodes(node, role, depth=0):
    if node is None or depth > 40:
        return
    if node.get_role_name() == role:
        yield node
    for child in children(node):
        yield from nodes(child, role, depth + 1)
def menu_bar(app):
    level = [app]
    for _ in range(4):
        for node in level:
            if node is not None and node.get_role_name() == "menu bar":
                return node
        level = [child for node in level if node is not None for child in children(node)]
    return None
def has(node, state):
    return node.get_state_set().contains(state)
state = {}
desktop = Atspi.get_desktop(0)
for app in children(desktop):
    if app is None or app.get_process_id() != int(sys.argv[1]):
        continue
    bar = menu_bar(app)
    for title in children(bar) if bar is not None else []:
        if has(title, Atspi.StateType.EXPANDED):
            state["open"] = (title.get_name() or "")
            focused = [item for item in nodes(title, "menu item")
                       if has(item, Atspi.StateType.FOCUSED)]
            state["focused"] = names(focused[0]) if focused else []
        elif has(title, Atspi.StateType.FOCUSED):
            state.setdefault("selected", title.get_name() or "")
print(json.dumps(state))
"""

_A11Y_DUMP = r"""
import json, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
TEXT_ROLES = {"label", "text", "entry", "push button", "button", "table cell", "list item",
              "combo box", "toggle button", "menu item", "static"}
def texts(node, pid, out, depth=0):
    if node is None or depth > 40:
        return
    try:
        if node.get_process_id() != pid:  # the web process's tree: see _A11Y_FOCUS
            return
        role = node.get_role_name()
        name = node.get_name() or ""
        if role in TEXT_ROLES:
            if name:
                out.append(name)
            text = node.get_text_iface() if hasattr(node, "get_text_iface") else None
            if text is not None:
                value = Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
                if value and value != name:
                    out.append(value)
        for i in range(node.get_child_count()):
            texts(node.get_child_at_index(i), pid, out, depth + 1)
    except Exception:
        pass
windows = []
desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(a)
    if app is None:
        continue
    try:
        pid = app.get_process_id()
    except Exception:
        pid = 0
    for w in range(app.get_child_count()):
        win = app.get_child_at_index(w)
        if win is None:
            continue
        out = []
        texts(win, pid, out)
        windows.append({"app": app.get_name() or "", "pid": pid, "title": win.get_name() or "",
                        "role": win.get_role_name() or "", "texts": out})
print(json.dumps(windows))
"""


def a11y_windows(display):
    """Top-level windows published on the display's accessibility bus, from every process:
    [{"app", "pid", "title", "role", "texts": [label, entry, button and list texts]}]."""
    result = display.run(["/usr/bin/python3", "-c", _A11Y_DUMP], timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"reading the accessibility tree failed: {result.stderr[-2000:]}")
    return json.loads(result.stdout or "[]")


_A11Y_FOCUS = r"""
import json, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def text_of(node):
    text = node.get_text_iface() if hasattr(node, "get_text_iface") else None
    if text is None:
        return None
    return Atspi.Text.get_text(text, 0, Atspi.Text.get_character_count(text))
def focused(node, pid, depth=0):
    if node is None or depth > 40:
        return None
    try:
        # Not into the page: its tree is the web process's, one bus call per element, and a
        # web process that waits for a script dialog's answer leaves each call to time out
        # (GTK 4.18 and later publish the web view without a name to skip it by). The page
        # reports its own focus.
        if node.get_process_id() != pid:
            return None
        if node.get_state_set().contains(Atspi.StateType.FOCUSED):
            return node
        for i in range(node.get_child_count()):
            found = focused(node.get_child_at_index(i), pid, depth + 1)
            if found is not None:
                return found
    except Exception:
        pass
    return None
found = []
desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(a)
    if app is None:
        continue
    try:
        pid = app.get_process_id()
    except Exception:
        continue
    for w in range(app.get_child_count()):
        win = app.get_child_at_index(w)
        node = focused(win, pid)
        if node is None:
            continue
        try:
            found.append({"pid": pid, "window": win.get_name() or "",
                          "window_role": win.get_role_name() or "",
                          "role": node.get_role_name() or "", "name": node.get_name() or "",
                          "text": text_of(node)})
        except Exception:
            pass
print(json.dumps(found))
"""


def a11y_focus(display):
    """What holds the keyboard focus, per window, as every process on the display's
    accessibility bus publishes it: [{"pid", "window", "window_role", "role", "name", "text"}]
    ("text" is an entry's or label's text, else None). Only an active window's widget counts as
    focused, so this is where keys go next."""
    result = display.run(["/usr/bin/python3", "-c", _A11Y_FOCUS], timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"reading the accessibility focus failed: {result.stderr[-2000:]}")
    return json.loads(result.stdout or "[]")


def wait_focus(display, pred, what, timeout=DEFAULT_TIMEOUT):
    """Waits until a focused object satisfies pred(focus) (see a11y_focus); returns it. Keys
    sent after this reach what the test meant, however slowly the machine draws."""
    seen = []

    def met():
        seen[:] = a11y_focus(display)
        return next((f for f in seen if pred(f)), None)
    try:
        return wait_until(met, timeout, what, interval=0.3)
    except AssertionError as e:
        raise AssertionError(f"{e}; the focus was on {seen!r}") from None


def in_dialog(focus):
    """The focus is in a window other than an app's main window (role "frame"): a script
    dialog ("dialog"), or a file dialog, which GTK 4.8 publishes as a "filler"."""
    return focus["window_role"] != "frame"


def type_and_wait(display, text, delay=20):
    """Types text into the focused entry and waits until the entry shows all of it: a file
    dialog completes paths as they are typed, and a Return that comes first takes a half."""
    display.run(["xdotool", "type", "--delay", str(delay), text])
    wait_focus(display, lambda f: f["text"] == text, f"{text!r} in the focused entry")


def _keys(display, *keys):
    display.run(["xdotool", "key", "--clearmodifiers", *keys])


def enter_location(display, path):
    """In the focused file dialog: opens its location bar, types path there and confirms it."""
    _keys(display, "ctrl+l")
    wait_focus(display, lambda f: in_dialog(f) and f["text"] is not None, "the location bar")
    type_and_wait(display, str(path))
    _keys(display, "Return")


def enter_name(display, path):
    """In the focused save dialog: replaces the name in its entry with path and confirms it."""
    wait_focus(display, lambda f: in_dialog(f) and f["text"] is not None, "the name entry")
    _keys(display, "ctrl+a")
    type_and_wait(display, str(path))
    _keys(display, "Return")


def dialog_windows(display, parent):
    """Visible X windows transient for the window parent, or for one of those (a question
    raised by a dialog), whichever process maps them: a desktop portal draws file dialogs
    in its own process. Decimal ids, as xdotool prints them."""
    # Under a window manager, its list of client windows; else the root's children.
    clients = display.run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
    if "window id #" in clients:
        ids = [w.strip() for w in clients.split("#", 1)[1].split(",")]
    else:
        tree = display.run(["xwininfo", "-root", "-children"]).stdout
        ids = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
    owner = {}
    for wid in ids:
        out = display.run(["xprop", "-id", wid, "WM_TRANSIENT_FOR"]).stdout
        if "window id #" in out:
            owner[int(wid, 16)] = int(out.rsplit("#", 1)[1].strip(), 16)
    found, reach = [], {int(parent)}
    changed = True
    while changed:
        changed = False
        for wid, up in owner.items():
            if up in reach and wid not in reach:
                reach.add(wid)
                changed = True
                info = display.run(["xwininfo", "-id", str(wid)]).stdout
                # Popups (a completion list, a menu) bypass the window manager: not dialogs.
                if "IsViewable" in info and "Override Redirect State: no" in info:
                    found.append(str(wid))
    return found


# -- bounded cases ----------------------------------------------------------------------------

class CaseTimeout(AssertionError):
    """A case, or a class set-up or tear-down, ran over its bound."""


def _end_started_since(mark):
    for proc in reversed(_started[mark:]):
        try:
            _end(proc, timeout=5)
        except (subprocess.TimeoutExpired, OSError):
            pass
    del _started[mark:]


class _Bound:
    """SIGALRM for whatever runs now: a case, or the class fixtures between two cases. The
    first alarm fails it; if its clean-up then hangs (or the failure is swallowed), the next
    alarm ends what it started and fails it again."""

    def __init__(self):
        self.what = ""
        self.seconds = 0
        self.mark = 0
        self.fired = False
        signal.signal(signal.SIGALRM, self._alarm)

    def arm(self, seconds, what):
        self.what, self.seconds, self.fired = what, seconds, False
        self.mark = len(_started)
        signal.setitimer(signal.ITIMER_REAL, seconds)

    def disarm(self):
        signal.setitimer(signal.ITIMER_REAL, 0)
        if self.fired:
            _end_started_since(self.mark)
        return self.fired

    def _alarm(self, signum, frame):
        again = self.fired
        if again:
            _end_started_since(self.mark)
        self.fired = True
        signal.setitimer(signal.ITIMER_REAL, CLEANUP_GRACE)
        raise CaseTimeout(f"{self.what} ran over its bound of {self.seconds:g}s"
                          + (f" and then {CLEANUP_GRACE}s more" if again else ""))


def _case_timeout(test):
    method = getattr(test, getattr(test, "_testMethodName", ""), None)
    return float(getattr(method, "case_timeout", None) or getattr(test, "case_timeout", None)
                 or CASE_TIMEOUT)


class _BoundedResult(unittest.TextTestResult):
    bound = None

    def startTestRun(self):
        super().startTestRun()
        self.bound = _Bound()
        self.deadline = time.monotonic() + SUITE_BUDGET if SUITE_BUDGET else None
        self._arm(FIXTURE_TIMEOUT, "the first class set-up")

    def _arm(self, seconds, what):
        if self.deadline is not None:
            left = self.deadline - time.monotonic()
            if left < seconds:
                seconds, what = max(left, 1), f"{what} (the suite's {SUITE_BUDGET:g}s are spent)"
        self.bound.arm(seconds, what)

    def startTest(self, test):
        self.bound.disarm()
        self._arm(_case_timeout(test), test.id())
        self.started = time.monotonic()
        super().startTest(test)

    def stopTest(self, test):
        self.bound.disarm()
        # Each case's time beside its bound: what a bound is set from (three times a quiet run).
        self.stream.writeln(f"  {test.id()}: {time.monotonic() - self.started:.1f}s of "
                            f"{_case_timeout(test):g}s")
        super().stopTest(test)
        self._arm(FIXTURE_TIMEOUT, f"the class tear-down or set-up after {test.id()}")

    def stopTestRun(self):
        self.bound.disarm()
        super().stopTestRun()


def main(argv):
    """`python3 -m unittest` with every case bounded (see the top of this file)."""
    verbosity = 2 if "-v" in argv else 1
    names = [a[:-3] if a.endswith(".py") else a for a in argv if not a.startswith("-")]
    suite = unittest.defaultTestLoader.loadTestsFromNames(names)
    runner = unittest.TextTestRunner(verbosity=verbosity, resultclass=_BoundedResult)
    result = runner.run(suite)
    if result.testsRun == 0:
        print("no tests ran", file=sys.stderr)
        return 5
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    # The suites import this file as `harness`; run through that module, not a second copy.
    # Suites are found where `python3 -m unittest` finds them: in the working directory.
    sys.path[:0] = [os.getcwd(), os.path.dirname(os.path.abspath(__file__))]
    import harness
    sys.exit(harness.main(sys.argv[1:]))
