"""The bundled default page (the room planner) in the real app under Xvfb.

The page is the staged one; a small probe script is added beside it that reports what the
page shows (and the design it keeps in web storage) to a Collector, and where its controls
are, so that the test can press them with real clicks and keys. Native dialogs (save and
open panels) are answered with xdotool like a user would.

Set KELVORA_E2E_SHOTS to a folder to keep screenshots of the planner at 1600x1000 and 900x600.
"""

import glob
import http.server
import json
import mmap
import os
import subprocess
import threading
import time
import unittest
from pathlib import Path
from xml.etree import ElementTree

from harness import (A11Y_ENV, App, BackgroundServer, Collector, Display, Shot, bind_when_free,
                     dialog_windows, enter_location, enter_name, free_port, in_dialog, wait_focus,
                     wait_until)

LOCAL_CHAT_PORT = 8001
KEY_COMMAND = 'secret-tool store --label="DeepSeek API key" service deepseek-api'
APP_TITLE = "房间设计"
SHOTS = os.environ.get("KELVORA_E2E_SHOTS")  # a folder: keep screenshots for the README

PROBE = """
const collector = %s;
const byId = (id) => document.getElementById(id);

function rect(el) {
  const r = el.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
}

// The focused control by the name its rectangle has below.
function focusName() {
  const el = document.activeElement;
  const row = el?.closest('#openings li');
  if (row) return `opening${[...row.parentNode.children].indexOf(row)}-${el.dataset.field}`;
  const option = el?.closest('#items li');
  if (option) return `item${[...option.parentNode.children].indexOf(option)}`;
  return el?.id || el?.tagName;
}

function snapshot() {
  const rects = {};
  for (const el of document.querySelectorAll('[id], [role="tab"]')) rects[el.id] = rect(el);
  rects.help = rect(document.querySelector('#panel a[href^="https:"]'));
  rects.local = rect(document.querySelector('input[name="service"][value="local"]'));
  document.querySelectorAll('#items li').forEach((li, i) => { rects[`item${i}`] = rect(li); });
  document.querySelectorAll('#plan-drawing .piece').forEach((g, i) => { rects[`plan-item${i}`] = rect(g); });
  const planFloor = document.querySelector('#plan-drawing .floor');
  if (planFloor) rects['plan-floor'] = rect(planFloor);
  document.querySelectorAll('#openings li').forEach((li, i) => {
    for (const input of li.querySelectorAll('input')) rects[`opening${i}-${input.dataset.field}`] = rect(input);
  });
  const dialog = document.querySelector('dialog[open]');
  return {
    design: JSON.parse(localStorage.getItem('kelvora.room-design') ?? 'null'),
    title: document.title,
    dialog: dialog ? { id: dialog.id, title: dialog.querySelector('h2').textContent,
                       text: dialog.querySelector('p')?.textContent } : null,
    toast: byId('toast').textContent,
    file: JSON.parse(localStorage.getItem('kelvora.room-file') ?? 'null'),
    load: performance.timeOrigin,
    unsavedMark: byId('doc-name').classList.contains('dirty'),
    errors: { room: byId('room-error').textContent, item: byId('item-error').textContent },
    conflicts: byId('conflicts').hidden ? null : byId('conflicts').textContent,
    service: document.querySelector('input[name="service"]:checked').value,
    serviceNote: byId('service-note').textContent,
    localModel: localStorage.getItem('kelvora.local-model'),
    typed: { model: byId('local-model').value, question: byId('question').value },
    keyStatus: byId('key-status').textContent,
    away: document.hidden || !document.hasFocus(),
    chat: [...document.querySelectorAll('#chat .turn')].map(
      (t) => [...t.children].map((b) => [b.className, b.textContent])),
    stopShown: !byId('stop').hidden,
    focus: focusName(),
    focusValue: document.activeElement?.value ?? null,
    selected: [...document.querySelectorAll('#items li')].flatMap(
      (li, i) => (li.getAttribute('aria-selected') === 'true' ? [i] : [])),
    fields: Object.fromEntries(['item-name', 'item-width'].map((id) => [id, byId(id).value])),
    undoTitle: byId('undo').title,
    redoOn: !byId('redo').disabled,
    checks: window.probeChecks ?? null,
    canvas: document.querySelector('#view canvas') !== null,
    views: byId('views').dataset.view,
    planTexts: [...document.querySelectorAll('#plan-drawing text')].map((t) => t.textContent),
    planDistances: byId('plan-distances').textContent,
    catalogGroup: byId('catalog-room').value,
    printCaption: document.querySelector('#print-sheet p').textContent,
    drawn: performance.getEntriesByName('kelvora:room-drawn').length,
    rects, inner: [innerWidth, innerHeight],
    scroll: [document.documentElement.scrollWidth, document.documentElement.scrollHeight],
  };
}

let last = '';
function report() {
  const text = JSON.stringify(snapshot());
  if (text === last) return;
  last = text;
  fetch(collector, { method: 'POST', body: text });
}
setInterval(report, 200);
"""


def page_files(collector, probe_extra=""):
    """The staged page plus the probe (and probe_extra, script run with it), loaded after
    the page's own module."""
    staged = Path(os.environ["KELVORA_BUNDLE"]) / "share/kelvora/web/index.html"
    index = staged.read_text(encoding="utf-8").replace(
        "</body>", '<script type="module" src="probe.js"></script>\n</body>')
    return {"index.html": index, "probe.js": PROBE % json.dumps(collector.url) + probe_extra}


def engine_publishes_pages():
    """Whether the engine can hang the page's accessible objects, which live in its web
    process, into the window's tree: it needs GTK's AT-SPI socket (GTK 4.14 and later). An
    engine built against an older GTK (Debian 12's, on GTK 4.8) leaves the web view an empty
    leaf there, and MiniBrowser's too."""
    for lib in glob.glob("/usr/lib/*/libwebkitgtk-6.0.so.4"):
        with open(lib, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as m:
            if m.find(b"gtk_at_spi_socket_new") != -1:
                return True
    return False

# The app's windows as published on the display's accessibility bus, each with what the page
# puts there: the options of the furniture list (a list box by the list's label) and the names
# of the plan's tool buttons. Walked from the app (found by its process id) down, so what the
# page publishes elsewhere on the bus does not count.
_PAGE_OBJECTS = r"""
import json, sys, gi
gi.require_version("Atspi", "2.0")
from gi.repository import Atspi
def walk(node, depth=0):
    if node is None or depth > 80:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)
windows = []
desktop = Atspi.get_desktop(0)
for a in range(desktop.get_child_count()):
    app = desktop.get_child_at_index(a)
    if app is None or app.get_process_id() != int(sys.argv[1]):
        continue
    for w in range(app.get_child_count()):
        win = app.get_child_at_index(w)
        if win is None:
            continue
        found = {"title": win.get_name() or "", "role": win.get_role_name(), "pieces": [],
                 "buttons": []}
        for node in walk(win):
            role = node.get_role_name()
            if role == "list box" and node.get_name() == "房间里的家具":
                found["pieces"] = [n.get_name() or "" for n in walk(node)
                                   if n.get_role_name() == "list item"]
            elif role == "tool bar" and node.get_name() == "平面图":
                # (AT-SPI 2.62 calls a push button "button".)
                found["buttons"] = [n.get_name() or "" for n in walk(node)
                                    if n.get_role_name() in ("push button", "button")]
        windows.append(found)
print(json.dumps({"windows": windows}, ensure_ascii=False))
"""


def page_objects(display, pid):
    result = display.run(["/usr/bin/python3", "-c", _PAGE_OBJECTS, str(pid)], timeout=60)
    if result.returncode != 0:
        raise AssertionError(f"reading the accessibility bus failed: {result.stderr[-2000:]}")
    return json.loads(result.stdout)


class FakeLocalChat(BackgroundServer):
    """An OpenAI-style chat server on 127.0.0.1:8001 that records what it is sent (and the
    questions it has written a reply to) and answers each question with "答：" and the
    question. A question containing "slow" is held until release() is called; one containing
    "fail" gets a 503, one containing "portal" an HTML page with status 200."""

    def __init__(self):
        self.bodies = []
        self.replied = []
        self.held = threading.Event()
        self._release = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = json.loads(self.rfile.read(int(self.headers.get("Content-Length") or 0)))
                server.bodies.append((self.path, body))
                question = body["messages"][-1]["content"]
                if "slow" in question:
                    server.held.set()
                    server._release.wait(60)
                status, kind = 200, "application/json"
                reply = json.dumps({"object": "chat.completion", "choices": [
                    {"index": 0, "message": {"role": "assistant", "content": "答：" + question},
                     "finish_reason": "stop"}]}).encode()
                if "fail" in question:
                    status, kind, reply = 503, "text/plain", b"Service Unavailable"
                if "portal" in question:  # a captive portal's page, with success
                    kind, reply = "text/html", b"\n<!DOCTYPE html>\n<html><body>Log in</body></html>"
                self.send_response(status)
                self.send_header("Content-Type", kind)
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)
                self.wfile.flush()
                server.replied.append(question)

        self._server = bind_when_free(("127.0.0.1", LOCAL_CHAT_PORT), Handler)

    def release(self):
        self._release.set()

    def wake_waiters(self):
        self._release.set()


class Page:
    """Drives the page in the app's window through the probe's reports."""

    def __init__(self, display, app, collector):
        self.d, self.app, self.c = display, app, collector
        self.first = len(collector.results)  # reports of an earlier run are not this page's

    def state(self):
        return self.c.results[-1] if len(self.c.results) > self.first else None

    def wait(self, pred, what, timeout=90):
        def met():
            if self.app.proc.poll() is not None:  # fail fast, with the app's last words
                raise AssertionError(f"the app exited with {self.app.proc.returncode} while "
                                     f"waiting for {what}:\n{self.app.stderr_text()[-2000:]}")
            return self.state() is not None and pred(self.state()) and self.state()
        return wait_until(met, timeout, what)

    def windows(self):
        return self.app.windows()

    def view_origin(self):
        """Where the web view's top-left corner is inside the window (below the menu bar)."""
        width, height = self.app.size()
        inner_w, inner_h = self.state()["inner"]
        return width - inner_w, height - inner_h

    def click(self, name):
        x, y, w, h = self.wait(lambda s: s["rects"].get(name, [0, 0, 0, 0])[2] > 0,
                               f"{name} on screen")["rects"][name]
        ox, oy = self.view_origin()
        self.app.focus()
        self.clear_tooltip()
        self.d.run(["xdotool", "mousemove", "--window", self.app.window_id,
                    str(int(ox + x + w / 2)), str(int(oy + y + h / 2)), "click", "1"])

    def clear_tooltip(self):
        """A tooltip of the control the pointer rests on can lie over a neighbour (GTK 4.18
        and later centre it below the pointer) and would take a press meant for that one: the
        pointer leaves the page and the press waits until the tooltip is gone. (Bounded: a
        window of the app's that is no tooltip does not hold the test up for long.)"""
        others = lambda: set(self.d.run(["xdotool", "search", "--onlyvisible", "--pid",
                                         str(self.app.proc.pid)]).stdout.split()) \
            - {self.app.window_id}
        if not others():
            return
        self.d.run(["xdotool", "mousemove", "--window", self.app.window_id, "1", "1"])
        try:
            wait_until(lambda: not others(), 10, "the tooltip gone")
        except AssertionError:
            pass

    def drag(self, start, dx, dy, steps=10):
        """Presses the mouse at `start` (window coordinates) and drags it by (dx, dy) pixels."""
        self.app.focus()
        self.clear_tooltip()
        move = ["xdotool", "mousemove", "--window", self.app.window_id]
        self.d.run(move + [str(int(start[0])), str(int(start[1])), "mousedown", "1"])
        for i in range(1, steps + 1):
            self.d.run(move + [str(int(start[0] + dx * i / steps)),
                               str(int(start[1] + dy * i / steps))])
        self.d.run(["xdotool", "mouseup", "1"])

    def plan_spot(self, x, z):
        """A point of the floor (metres) where the plan shows it, in window coordinates."""
        state = self.state()
        room, (fx, fy, fw, fh) = state["design"]["room"], state["rects"]["plan-floor"]
        ox, oy = self.view_origin()
        return (ox + fx + (x / room["width"] + 0.5) * fw, oy + fy + (z / room["depth"] + 0.5) * fh)

    def drag_in_plan(self, n, to):
        """Drags the n-th piece by its centre in the plan to the floor point `to` (metres)."""
        item = self.state()["design"]["items"][n]
        start, end = self.plan_spot(item["x"], item["z"]), self.plan_spot(*to)
        self.drag(start, end[0] - start[0], end[1] - start[1])

    def new_window(self, before, what, timeout=60):
        """The first dialog on the app's window that was not there before; activated. (A
        tooltip of the page is a window of the app's too, but no dialog.)"""
        dialog = wait_until(lambda: next(iter(set(dialog_windows(self.d, self.app.window_id))
                                              - before), None), timeout, what)
        self.d.run(["xdotool", "windowactivate", "--sync", dialog], timeout=30)
        wait_focus(self.d, in_dialog, f"the focus in {what}")
        return dialog

    def wait_closed(self, dialog):
        """Until the dialog is gone and the app's window is the active one again."""
        wait_until(lambda: dialog not in self.windows(), 60, "the dialog to close")
        wait_until(lambda: self.d.run(["xdotool", "getactivewindow"]).stdout.strip()
                   == self.app.window_id, 30, "the app's window active again")

    def send(self, *steps):
        """Keys ("key", "ctrl+a") and text ("type", "...") for the focused window, in order.
        (The window takes them in the order sent; a dialog's entry is typed into with
        enter_name or enter_location, which wait for it.)"""
        for kind, value in steps:
            argv = ["xdotool", "key", "--clearmodifiers", *value.split()] if kind == "key" \
                else ["xdotool", "type", "--delay", "20", value]
            self.d.run(argv)

    def click_field(self, name):
        """Clicks a field and waits until it has the focus: keys sent before the press
        reaches the page would go to whatever had the focus before."""
        self.click(name)
        self.wait(lambda s: s["focus"] == name, f"{name} focused")

    def fill(self, name, text):
        """Clicks a field, replaces its text and presses Return."""
        self.click_field(name)
        # The engine passes keys on one at a time and a click overtakes them: the next click
        # waits until the field shows all of the text. (The Return it may still overtake is
        # no loss: leaving the field enters the text as well.)
        self.send(("key", "ctrl+a"), ("type", text))
        self.wait(lambda s: s["focus"] == name and s["focusValue"] == text, f"{text!r} in {name}")
        self.send(("key", "Return"))

    def use_local_model(self, model):
        """The assistant's tab, with the model server on this machine and the model named."""
        self.click("tab-assistant")
        self.click("local")
        self.wait(lambda s: "127.0.0.1:8001" in json.dumps(s, ensure_ascii=False)
                  and s["service"] == "local", "the local choice")
        self.fill("local-model", model)
        self.wait(lambda s: s["localModel"] == model, "the model name kept")

    def ask(self, question):
        """Types the question in the assistant's box and sends it with Enter."""
        self.click_field("question")
        self.send(("type", question))
        self.wait(lambda s: s["typed"]["question"] == question, "the question typed")
        self.send(("key", "Return"))

    def open_file(self, path, over_unsaved=False):
        """Ctrl+O and the path typed in the app's open dialog; over unsaved changes the
        page's question comes first and is answered 打开."""
        before = self.windows()
        self.app.key("ctrl+o")
        if over_unsaved:
            state = self.wait(lambda s: s["dialog"], "the page's question")
            assert state["dialog"]["title"] == "打开设计", state["dialog"]
            self.app.key("Return")
        dialog = self.new_window(before, "the open dialog")
        enter_location(self.d, path)
        self.wait_closed(dialog)

    def save_in_dialog(self, keys, path):
        """Presses the keys (Ctrl+S, Ctrl+Shift+S) and saves as path in the app's save
        dialog."""
        before = self.windows()
        self.app.key(keys)
        dialog = self.new_window(before, "the app's save dialog")
        enter_name(self.d, path)
        self.wait_closed(dialog)

    def view_pixels(self):
        """The 3D view's pixels on screen, sampled every few pixels, with where they are in
        the window: [((x, y), (r, g, b))]."""
        shot = self.d.screenshot()
        out = self.d.run(["xdotool", "getwindowgeometry", self.app.window_id]).stdout
        wx, wy = (int(v) for v in out.split("Position:")[1].split()[0].split(","))
        ox, oy = self.view_origin()
        x, y, w, h = self.state()["rects"]["view"]
        spots = [(int(ox + x + sx), int(oy + y + sy))
                 for sy in range(4, int(h) - 4, 6) for sx in range(4, int(w) - 4, 6)]
        return [((px, py), shot.pixel(wx + px, wy + py)) for px, py in spots]

    def screen_pixels(self, points):
        """The colours on screen at points of the page (CSS pixels, as the rects give them)."""
        shot = Shot(subprocess.run(["import", "-window", self.app.window_id, "-depth", "8", "ppm:-"],
                                   env=self.d.env, capture_output=True, timeout=60, check=True).stdout)
        ox, oy = self.view_origin()
        return [shot.pixel(int(ox + x), int(oy + y)) for x, y in points]

    def save_from_button(self, name, path):
        """Presses the page's button and saves as path in the app's save dialog."""
        before = self.windows()
        self.click(name)
        dialog = self.new_window(before, f"the save dialog of {name}")
        self.send(("key", "ctrl+a"), ("type", str(path)), ("key", "Return"))
        self.wait_closed(dialog)

    def colours(self):
        return [rgb for _, rgb in self.view_pixels()]

    def where_blue(self):
        """The middle of the blue pixels in the view (the sofa), or None."""
        blue = [spot for spot, rgb in self.view_pixels() if is_blue(rgb)]
        if len(blue) < 5:
            return None
        return (sum(x for x, _ in blue) / len(blue), sum(y for _, y in blue) / len(blue))


def is_floor(rgb):  # the light wooden floor, lit
    r, g, b = rgb
    return r > 180 and r > g > b and r - b > 40


def is_blue(rgb):  # the sofa; nothing else in the room is blue
    r, _, b = rgb
    return b > r + 40


def is_wall(rgb):  # the plan's walls, dark grey
    return max(rgb) < 100


def is_plan_floor(rgb):  # the plan's floor, a light warm tone
    r, g, b = rgb
    return r > 220 and r >= g >= b and r - b > 8


def is_door(rgb):  # the 3D view's door leaf, reddish brown; no piece in the bedroom is as red
    r, g, b = rgb
    return 80 < r < 210 and r - g > 45 and g > b


def read_json(path):
    """The file's JSON, or None while it is missing or still being written."""
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


def footprint(item):
    """The piece's floor rectangle (x0, z0, x1, z1), to the millimetre as the page keeps
    positions; pieces here are turned by quarters."""
    w, d = item["width"], item["depth"]
    if item["rotation"] % 180 == 90:
        w, d = d, w
    return tuple(round(v, 3) for v in (item["x"] - w / 2, item["z"] - d / 2,
                                        item["x"] + w / 2, item["z"] + d / 2))


def overlap(a, b):
    a, b = footprint(a), footprint(b)
    return a[0] < b[2] - 0.001 and b[0] < a[2] - 0.001 and a[1] < b[3] - 0.001 and b[1] < a[3] - 0.001


class DefaultPageTest(unittest.TestCase):
    def start(self, display, collector, probe_extra="", **kw):
        # The display publishes for assistive technology (Display(a11y=True)): the menu steps
        # read which menu item has the focus, the dialog steps wait for their entry's focus.
        assert display.a11y
        app = App(display, web_files=page_files(collector, probe_extra), **kw).start()
        self.addCleanup(app.stop)
        app.wait_window()
        page = Page(display, app, collector)
        page.wait(lambda s: s["canvas"], "the page to start", timeout=180)
        return app, page

    def test_a_short_planning_session(self):
        with Display(wm=True, a11y=True) as d, Collector() as c, FakeLocalChat() as chat:
            files = d.tmp / "files"
            files.mkdir()
            app, page = self.start(d, c)

            # No keyring at all: the page says so and how to store the key.
            state = page.wait(lambda s: "正在查询" not in s["keyStatus"], "the key state")
            self.assertIn("还没有保存 DeepSeek 密钥", state["keyStatus"])
            self.assertIn(KEY_COMMAND, state["keyStatus"])

            # WebGL draws the room, and the page marks its first drawn frame.
            pixels = wait_until(
                lambda: (lambda px: px if sum(map(is_floor, px)) > len(px) // 10 else None)(
                    page.colours()), 120, "the floor drawn in the 3D view")
            self.assertFalse(any(map(is_blue, pixels)), "no furniture yet")
            self.assertEqual(page.state()["drawn"], 1)
            self.assertEqual(app.title(), APP_TITLE)

            # The room's size, in centimetres; a size out of bounds is refused with the bounds.
            page.click("tab-room")
            page.fill("room-width", "450")
            page.fill("room-depth", "400")
            page.wait(lambda s: s["design"] and s["design"]["room"]["depth"] == 4, "the room size")
            page.fill("room-height", "9000")
            state = page.wait(lambda s: "层高应在 200–600 厘米之间" in s["errors"]["room"],
                              "the refusal")
            self.assertEqual(state["design"]["room"], {"width": 4.5, "depth": 4, "height": 2.6})
            self.assertTrue(app.title().startswith("*未命名"), app.title())

            # A door and a window on the north wall, the window moved along it.
            page.click("add-door")
            page.click("add-window")
            page.wait(lambda s: len(s["design"]["openings"]) == 2, "the door and the window")
            page.fill("opening1-from", "300")
            state = page.wait(lambda s: s["design"]["openings"][1]["from"] == 3, "the window moved")
            self.assertEqual(state["design"]["openings"], [
                {"type": "door", "wall": "north", "from": 1.8, "width": 0.9, "height": 2.1, "sill": 0},
                {"type": "window", "wall": "north", "from": 3, "width": 1.2, "height": 1.2,
                 "sill": 0.9}])

            # Three pieces of three kinds: each goes to free floor space.
            page.click("tab-furniture")
            for n, kind in enumerate(("sofa", "bed", "table"), 1):
                page.click(f"add-{kind}")
                page.wait(lambda s: len(s["design"]["items"]) == n, f"piece {n}")
            items = page.state()["design"]["items"]
            self.assertEqual(len({item["kind"] for item in items}), 3, items)
            for i, a in enumerate(items):
                for b in items[i + 1:]:
                    self.assertFalse(overlap(a, b), (a, b))
            self.assertIsNone(page.state()["conflicts"])
            wait_until(lambda: page.where_blue(), 60, "the sofa drawn")

            # Resize the first piece from the list.
            page.click("item0")
            page.fill("item-width", "150")
            resized = page.wait(lambda s: s["design"]["items"][0]["width"] == 1.5, "the resize")
            after = [resized["design"]]

            # Undo twice (the page's Ctrl+Z, then 编辑 › 撤销), redo once (Ctrl+Shift+Z).
            page.click("item1")  # the focus leaves the size field
            page.wait(lambda s: s["focus"] != "item-width", "the field left")
            app.key("ctrl+z")
            state = page.wait(lambda s: s["design"]["items"][0]["width"] == 2, "undo the resize")
            self.assertEqual(len(state["design"]["items"]), 3)
            app.choose_from_menu("编辑", "撤销", "Ctrl+Z")
            page.wait(lambda s: len(s["design"]["items"]) == 2, "undo the third piece")
            app.key("ctrl+shift+z")
            state = page.wait(lambda s: len(s["design"]["items"]) == 3, "redo the third piece")
            self.assertEqual(state["design"]["items"][0]["width"], 2)
            self.assertIn("已重做", state["toast"])

            # In a text field, Ctrl+Z is the field's own undo and leaves the design alone.
            design = state["design"]
            page.click("tab-assistant")
            page.click_field("question")
            page.send(("type", "draft"))
            page.wait(lambda s: s["typed"]["question"] == "draft", "the draft typed")
            app.key("ctrl+z")
            page.wait(lambda s: s["typed"]["question"] != "draft", "the draft undone")
            self.assertEqual(page.state()["design"], design)
            page.send(("key", "ctrl+a"), ("key", "BackSpace"))

            # Ctrl+S on a new design asks once, in the app's save dialog, and writes there.
            saved = files / "living-room.json"
            page.save_in_dialog("ctrl+s", saved)
            expected = {"format": "kelvora-room", "version": 2, **{
                k: design[k] for k in ("room", "openings", "items")}}
            wait_until(lambda: read_json(saved) == expected, 60, "the saved design")
            wait_until(lambda: app.title() == f"living-room.json — {APP_TITLE}", 30,
                       "the file's name in the window title")
            page.wait(lambda s: s["toast"] == "已保存：living-room.json", "the confirmation")

            # A change marks the title; opening the file asks first, then brings the saved
            # design back.
            page.click("tab-furniture")
            page.click("add-plant")
            page.wait(lambda s: len(s["design"]["items"]) == 4, "a fourth piece")
            wait_until(lambda: app.title().startswith("*living-room.json"), 30, "the unsaved mark")
            page.open_file(saved, over_unsaved=True)
            page.wait(lambda s: s["design"] == design, "the opened design")
            wait_until(lambda: app.title() == f"living-room.json — {APP_TITLE}", 30,
                       "the opened file's name in the title")

            # Files that are not a design are refused in a titled dialog; the design stays.
            bad_files = [
                ("broken.json", '{"format": "kelvora-room", "items": [', "不是有效的 JSON"),
                ("foreign.json", '{"name": "shopping list", "items": []}', "不是房间设计文件"),
                ("future.json", '{"format": "kelvora-room", "version": 3}', "不支持的设计文件版本（3）"),
            ]
            for name, content, reason in bad_files:
                with self.subTest(name):
                    path = files / name
                    path.write_text(content, encoding="utf-8")
                    page.open_file(path)
                    state = page.wait(lambda s: s["dialog"], "the refusal")
                    self.assertEqual(state["dialog"]["title"], "无法打开设计文件")
                    self.assertIn(reason, state["dialog"]["text"])
                    app.key("Return")
                    page.wait(lambda s: s["dialog"] is None, "the refusal closed")
                    self.assertEqual(page.state()["design"], design)

            # Two questions to the model server on this machine: the second request carries
            # the first question and its answer, and the design in metres.
            page.use_local_model("test-model")
            for question in ("Where should the sofa go?", "And the table?"):
                page.ask(question)
                page.wait(lambda s: s["chat"] and s["chat"][-1][1] == ["a", "答：" + question],
                          "the answer")
            self.assertEqual(len(chat.bodies), 2)
            path, body = chat.bodies[-1]
            self.assertEqual(path, "/v1/chat/completions")
            self.assertEqual(body["model"], "test-model")
            self.assertEqual(body["messages"][-3:], [
                {"role": "user", "content": "Where should the sofa go?"},
                {"role": "assistant", "content": "答：Where should the sofa go?"},
                {"role": "user", "content": "And the table?"}])
            context = "\n".join(m["content"] for m in body["messages"] if m["role"] == "system")
            self.assertIn('"unit":"m"', context)
            self.assertIn('"room":{"width":4.5,"depth":4,"height":2.6}', context)
            self.assertIn('"width":2,"depth":0.9,"height":0.85', context)
            self.assertIn('"name":"门 1","wall":"北墙","fromCorner":1.8', context)

            if SHOTS:  # the README's pictures
                for size, tab in (((1600, 1000), "tab-assistant"), ((900, 600), "tab-furniture")):
                    d.run(["xdotool", "windowsize", app.window_id, *map(str, size)])
                    page.wait(lambda s: s["inner"][0] == size[0], "the window's new size")
                    page.click("tab-furniture")
                    page.click("item1")
                    page.click(tab)
                    time.sleep(2)  # let the view draw its last frame
                    d.run(["import", "-window", app.window_id,
                           str(Path(SHOTS) / f"planner-{size[0]}x{size[1]}.png")])

            # Stop abandons the wait; the late answer is not shown.
            page.click("tab-assistant")
            page.click_field("question")
            page.send(("type", "A slow one"))
            page.send(("key", "Return"))
            wait_until(chat.held.is_set, 60, "the held question")
            page.click("stop")
            page.wait(lambda s: not s["stopShown"] and "已停止" in s["chat"][-1][1][1], "stopped")
            chat.release()
            wait_until(lambda: len(chat.bodies) == 3, 30, "the third request")
            time.sleep(1)  # nothing to wait for: the late answer must not appear
            self.assertNotIn("答：A slow one", json.dumps(page.state()["chat"], ensure_ascii=False))

            # The next question goes without the stopped one or its late answer; a failed
            # one stays in the box only until something else is typed and sent.
            page.click_field("question")
            page.send(("type", "This will fail"), ("key", "Return"))
            state = page.wait(lambda s: s["chat"][-1][0][1] == "This will fail"
                              and s["chat"][-1][1][0] == "a error"
                              and s["typed"]["question"] == "This will fail", "the failure")
            self.assertIn("503", state["chat"][-1][1][1])
            self.assertNotIn("答：A slow one", json.dumps(state["chat"], ensure_ascii=False))
            page.click_field("question")
            page.send(("type", "Behind the portal"))
            page.wait(lambda s: s["typed"]["question"] == "Behind the portal", "the box replaced")
            page.send(("key", "Return"))
            state = page.wait(lambda s: s["chat"][-1][0][1] == "Behind the portal"
                              and s["chat"][-1][1][0] == "a error", "the portal's page")
            self.assertEqual(state["chat"][-1][1][1],
                             "本机千问返回的不是对话回答（状态 200）：<!DOCTYPE html>")
            for _, body in chat.bodies[3:]:
                sent = [m["content"] for m in body["messages"] if m["role"] != "system"]
                self.assertEqual(sent[:-1], [  # what came before: the two answered turns only
                    "Where should the sofa go?", "答：Where should the sofa go?",
                    "And the table?", "答：And the table?"], sent)
            self.assertEqual([b["messages"][-1]["content"] for _, b in chat.bodies[3:]],
                             ["This will fail", "Behind the portal"])

            # The help link goes to the default browser, not into the app's window.
            page.click("help")
            wait_until(lambda: "https://api-docs.deepseek.com/" in d.opened_urls(), 60,
                       "the help page in the default browser")

    # A whole planning session, many steps each awaited on its own.
    test_a_short_planning_session.case_timeout = 300

    def test_the_plan_measures_moves_and_exports_the_bedroom(self):
        # The bedroom: 3.6 × 4.2 m, a door on the east wall, a window on the north one, the
        # bed's head against the north wall.
        piece = lambda kind, name, x, z, w, dp, h, rot=0: {
            "kind": kind, "name": name, "x": x, "z": z, "rotation": rot, "width": w, "depth": dp,
            "height": h}
        design = {"format": "kelvora-room", "version": 2,
                  "room": {"width": 3.6, "depth": 4.2, "height": 2.6},
                  "openings": [
                      {"type": "door", "wall": "east", "from": 0.3, "width": 0.9, "height": 2.1,
                       "sill": 0},
                      {"type": "window", "wall": "north", "from": 1.2, "width": 1.2,
                       "height": 1.2, "sill": 0.9}],
                  "items": [piece("bed", "双人床", -0.6, -1.075, 1.6, 2.05, 0.9),
                            piece("wardrobe", "衣柜", -1.5, 1.2, 1.2, 0.6, 2.0, 90),
                            piece("bookcase", "书柜", 1.0, 1.9, 1.0, 0.35, 1.9)]}
        with Display(wm=True, a11y=True) as d, Collector() as c:
            bedroom = d.tmp / "卧室.kelvora"
            bedroom.write_text(json.dumps(design), encoding="utf-8")
            app, page = self.start(d, c, args=[bedroom])
            # A wide window shows the plan beside the 3D view, with the room's size in cm.
            state = page.wait(lambda s: s["toast"] == "已打开：卧室.kelvora" and s["views"] == "both"
                              and "plan-item2" in s["rects"], "the bedroom in both views")
            self.assertTrue({"360", "420"} <= set(state["planTexts"]), state["planTexts"])
            view, plan = state["rects"]["view"], state["rects"]["plan"]
            self.assertLessEqual(view[0] + view[2], plan[0] + 1, (view, plan))

            # The default camera looks from the south-east: the east wall lets the door show.
            wait_until(lambda: sum(map(is_door, page.colours())) >= 20, 60,
                       "the door on the east wall seen in the 3D view")

            # The room's outline: walls around the floor, on all four sides.
            x, y, w, h = state["rects"]["plan-floor"]
            outside = [(x - 4, y + h / 2), (x + w + 4, y + h / 2), (x + w * 0.15, y - 4),
                       (x + w / 2, y + h + 4)]
            inside = [(x + 6, y + h / 2), (x + w - 6, y + h / 2), (x + w * 0.85, y + 6)]
            colours = page.screen_pixels(outside + inside)
            self.assertTrue(all(map(is_wall, colours[:4])), colours)
            self.assertTrue(all(map(is_plan_floor, colours[4:])), colours)

            # A click on the bed selects it; its distances to the walls and the wardrobe show.
            page.click("plan-item0")
            state = page.wait(lambda s: s["planDistances"].startswith("双人床："), "the bed selected")
            self.assertEqual(state["planDistances"],
                             "双人床：距北墙 0，距南墙 215，距西墙 40，距东墙 160，距衣柜 65（厘米）")

            # A rubber band drawn on the empty floor around the bookcase selects it.
            start = page.plan_spot(0.4, 1.6)
            end = page.plan_spot(1.6, 2.09)
            page.drag(start, end[0] - start[0], end[1] - start[1])
            page.wait(lambda s: s["planDistances"].startswith("书柜："), "the bookcase selected")

            # Dragging the bookcase in the plan moves it along the floor, as one undo step.
            bx, by, bw, bh = page.state()["rects"]["plan-item2"]
            ox, oy = page.view_origin()
            page.drag((ox + bx + bw / 2, oy + by + bh / 2), -100, 0)
            moved = page.wait(lambda s: s["design"]["items"][2]["x"] < 0.7,
                              "the bookcase dragged west")["design"]["items"][2]
            # Along the south wall: 2.5 cm off it, the drag snaps it flush onto it.
            self.assertAlmostEqual(moved["z"], 2.1 - moved["depth"] / 2, delta=0.001)
            page.wait(lambda s: s["planDistances"].startswith("书柜："), "the bookcase selected")
            page.click("undo")
            page.wait(lambda s: s["design"]["items"][2]["x"] == 1.0, "the drag undone")

            # The plan as a PNG: 2 px to the cm, walls 56 px in from the edges.
            png = d.tmp / "plan.png"
            page.save_from_button("export-png", png)
            page.wait(lambda s: s["toast"] == "已导出：plan.png", "the PNG's confirmation")
            shot = Shot(subprocess.run(["convert", str(png), "-depth", "8", "ppm:-"],
                                       capture_output=True, timeout=60, check=True).stdout)
            self.assertEqual((shot.width, shot.height), (760 + 112, 880 + 112))
            walls = [(66, 496), (shot.width - 67, 496), (56 + 20 + 60, 66), (436, shot.height - 67)]
            floor = [(90, 496), (shot.width - 90, 496), (436, 300)]
            self.assertTrue(all(is_wall(shot.pixel(*p)) for p in walls),
                            [shot.pixel(*p) for p in walls])
            self.assertTrue(all(is_plan_floor(shot.pixel(*p)) for p in floor),
                            [shot.pixel(*p) for p in floor])

            # And as SVG, the same size, drawn in centimetres.
            svg = d.tmp / "plan.svg"
            page.save_from_button("export-svg", svg)
            page.wait(lambda s: s["toast"] == "已导出：plan.svg", "the SVG's confirmation")
            root = ElementTree.fromstring(svg.read_bytes())
            self.assertEqual((root.get("width"), root.get("height")), ("872", "992"))
            self.assertEqual([round(float(v), 3) for v in root.get("viewBox").split()],
                             [-218, -248, 436, 496])

            # Print asks in the print dialog, with the plan on the sheet at a named scale. The
            # engine drops a print() made while the document still loads something (here the
            # probe's reports), so the button is pressed again until the dialog shows.
            before = page.windows()
            for _ in range(3):
                page.click("print-plan")
                try:
                    dialog = page.new_window(before, "the print dialog", timeout=15)
                    break
                except AssertionError:
                    continue
            else:
                self.fail("no print dialog after three presses")
            page.send(("key", "Escape"))
            page.wait_closed(dialog)
            # (The page stands still while the dialog is up: it reports once it is closed.)
            state = page.wait(lambda s: s["printCaption"], "the print sheet")
            self.assertEqual(state["printCaption"],
                             "比例 1:25（A4 纸，按实际大小打印）　房间 宽 360 × 进深 420 厘米")

            # The plan alone, then both again.
            page.click("view-plan")
            state = page.wait(lambda s: s["views"] == "plan", "the plan alone")
            self.assertEqual(state["rects"]["view"][2], 0)
            self.assertGreater(state["rects"]["plan"][2], 1000)
            page.click("view-both")
            page.wait(lambda s: s["views"] == "both" and s["rects"]["view"][2] > 0, "both again")

    # Two save dialogs, a drag, and the views drawn in software.
    test_the_plan_measures_moves_and_exports_the_bedroom.case_timeout = 240

    def test_a_bedroom_planned_from_scratch_in_the_plan(self):
        with Display(wm=True, a11y=True) as d, Collector() as c, FakeLocalChat() as chat:
            app, page = self.start(d, c)
            page.wait(lambda s: s["views"] == "both", "the plan beside the 3D view")

            # The room's size typed in its fields, Tab from one to the next.
            page.click("tab-room")
            page.click("room-width")
            for field, value, following in (("width", "360", "room-depth"),
                                             ("depth", "420", "room-height")):
                page.wait(lambda s: s["focus"] == f"room-{field}", f"room-{field} focused")
                page.send(("key", "ctrl+a"), ("type", value), ("key", "Tab"))
                page.wait(lambda s: s["focus"] == following and s["design"]
                          and s["design"]["room"][field] == int(value) / 100, f"the {field}")
            page.send(("key", "ctrl+a"), ("type", "260"), ("key", "Return"))
            page.wait(lambda s: s["design"]["room"] == {"width": 3.6, "depth": 4.2, "height": 2.6},
                      "the bedroom's size")

            # A door and a window, both on the north wall at first; the door goes to the
            # south wall (its wall chosen with a key), 250 cm from the west end.
            page.click("add-door")
            page.click("add-window")
            page.wait(lambda s: len(s["design"]["openings"]) == 2, "the door and the window")
            page.click_field("opening0-from")
            page.send(("key", "shift+Tab"), ("key", "shift+Tab"))
            page.wait(lambda s: s["focus"] == "opening0-wall", "the door's wall focused")
            page.send(("key", "Down"))
            page.wait(lambda s: s["design"]["openings"][0]["wall"] == "south", "the door moved south")
            page.fill("opening0-from", "250")
            state = page.wait(lambda s: s["design"]["openings"][0]["from"] == 2.5, "the door placed")
            self.assertEqual(state["design"]["openings"], [
                {"type": "door", "wall": "south", "from": 2.5, "width": 0.9, "height": 2.1, "sill": 0},
                {"type": "window", "wall": "north", "from": 1.2, "width": 1.2, "height": 1.2,
                 "sill": 0.9}])

            # The pieces from the catalogue: 常用 has four of them (clicked in an order where
            # no button's tooltip covers the next one), the 卧室 group the bedside tables.
            page.click("tab-furniture")
            for n, kind in enumerate(("bed", "wardrobe", "chair", "desk"), 1):
                page.click(f"add-{kind}")
                page.wait(lambda s: len(s["design"]["items"]) == n, f"the {kind}")
            page.click("tab-furniture")
            # (The focus is known before the first Tab: a report from before the click would
            # let the Tabs below run ahead of what they wait for.)
            page.wait(lambda s: s["focus"] == "tab-furniture", "the furniture tab focused")
            for _ in range(4):  # the other tabs, then the group's list
                focus = page.wait(lambda s: s["focus"], "the focus")["focus"]
                if focus == "catalog-room":
                    break
                page.send(("key", "Tab"))
                page.wait(lambda s: s["focus"] != focus, "the focus moved on")
            page.send(("key", "Down"))
            page.wait(lambda s: s["catalogGroup"] == "bedroom", "the bedroom's catalogue")
            for n in (5, 6):
                page.click("add-bedsideTable")
                page.wait(lambda s: len(s["design"]["items"]) == n, f"bedside table {n - 4}")
            items = page.state()["design"]["items"]
            self.assertEqual([item["name"] for item in items],
                             ["双人床", "衣柜", "椅子", "书桌", "床头柜", "床头柜"])
            bed, desk = items[0], items[3]
            # The bed goes under the window, its head against the north wall, the desk against
            # the east wall: the rest of the plan is laid out around them.
            self.assertEqual((bed["rotation"], footprint(bed)[1]), (0, -2.1))
            self.assertEqual((desk["rotation"], footprint(desk)[2]), (0, 1.8))
            bed_west, _, bed_east, _ = footprint(bed)

            # A click on the bed in the plan selects it; its distances show under the plan.
            page.click("plan-item0")
            page.wait(lambda s: s["planDistances"].startswith("双人床：距北墙 0，"), "the bed selected")

            # The first bedside table by typed distances: 55 cm from the east wall (the nearer
            # one), then from the north wall (chosen with a key) 0: beside the bed's head.
            page.click("plan-item4")
            page.wait(lambda s: s["planDistances"].startswith("床头柜："), "the bedside table selected")
            page.fill("item-from-x", str(round((1.8 - bed_east - 0.45) * 100)))
            page.wait(lambda s: s["design"]["items"][4]["x"] == round(bed_east + 0.225, 3), "by the bed")
            page.send(("key", "Tab"))
            page.wait(lambda s: s["focus"] == "item-wall-z", "the wall it is measured from")
            page.send(("key", "Up"), ("key", "Tab"))
            page.wait(lambda s: s["focus"] == "item-from-z", "its distance focused")
            page.send(("key", "ctrl+a"), ("type", "0"), ("key", "Return"))
            page.wait(lambda s: s["design"]["items"][4]["z"] == -1.9, "against the north wall")

            # The chair dragged in the plan to the desk's front: it comes to rest against the
            # desk. Then two quarter turns with R: it faces the desk.
            page.click("plan-item2")
            page.wait(lambda s: s["planDistances"].startswith("椅子：")
                      and s["focus"] != "item-from-z", "the chair selected, the field left")
            page.drag_in_plan(2, (desk["x"], footprint(desk)[3] + 0.25))
            at_desk = round(footprint(desk)[3] + 0.225, 3)
            state = page.wait(lambda s: s["design"]["items"][2]["z"] == at_desk, "the chair at the desk")
            chair = state["design"]["items"][2]
            self.assertAlmostEqual(chair["x"], desk["x"], delta=0.03)
            for rotation in (90, 180):
                page.send(("key", "r"))
                page.wait(lambda s: s["design"]["items"][2]["rotation"] == rotation,
                          f"the chair turned to {rotation}")
            self.assertEqual({k: page.state()["design"]["items"][2][k] for k in ("x", "z")},
                             {k: chair[k] for k in ("x", "z")})

            # The other bedside table dragged near the bed's west side (it takes the bed's
            # edge), then the arrow keys take it to the north wall: a step of 10 cm, then one
            # that ends short of the wall and snaps onto it.
            page.click("plan-item5")
            page.wait(lambda s: s["planDistances"].startswith("床头柜：")
                      and s["selected"] == [5], "the second bedside table selected")
            page.drag_in_plan(5, (bed_west - 0.225, -1.65))
            state = page.wait(lambda s: s["design"]["items"][5]["z"] < -1.5, "dragged north")
            self.assertEqual(state["design"]["items"][5]["x"], round(bed_west - 0.225, 3))
            z = state["design"]["items"][5]["z"]
            self.assertAlmostEqual(z, -1.65, delta=0.03)
            page.send(("key", "Up"))
            page.wait(lambda s: abs(s["design"]["items"][5]["z"] - (z - 0.1)) < 0.0015, "a step north")
            page.send(("key", "Up"))
            state = page.wait(lambda s: s["design"]["items"][5]["z"] == -1.9, "against the wall")

            # All six stand inside the room, none on another.
            design = state["design"]
            for i, item in enumerate(design["items"]):
                x0, z0, x1, z1 = footprint(item)
                self.assertTrue(-1.8 <= x0 < x1 <= 1.8 and -2.1 <= z0 < z1 <= 2.1, item)
                for other in design["items"][i + 1:]:
                    self.assertFalse(overlap(item, other), (item, other))

            # The plan as a PNG: 2 px to the cm, the 10 cm walls 56 px in from the edges.
            png = d.tmp / "bedroom.png"
            page.save_from_button("export-png", png)
            page.wait(lambda s: s["toast"] == "已导出：bedroom.png", "the PNG's confirmation")
            shot = Shot(subprocess.run(["convert", str(png), "-depth", "8", "ppm:-"],
                                       capture_output=True, timeout=60, check=True).stdout)
            self.assertEqual((shot.width, shot.height), (380 * 2 + 112, 440 * 2 + 112))

            def colour(x, z):  # at a point of the floor, in metres; beyond it for the walls
                return shot.pixel(round(76 + (x + 1.8) * 200), round(76 + (z + 2.1) * 200))
            walls = [colour(-1.85, 1.5), colour(1.85, -1.0), colour(-1.5, -2.15), colour(-1.0, 2.15)]
            self.assertTrue(all(map(is_wall, walls)), walls)
            # Glass where the window is, no wall where the door is.
            window, doorway = colour(0, -2.125), colour(1.15, 2.15)
            self.assertTrue(window[2] > window[0] + 30, window)
            self.assertTrue(min(doorway) > 240, doorway)
            floor = [colour(-1.2, 1.6), colour(0, 0.8), colour(1.5, -1.0)]  # clear of pieces
            self.assertTrue(all(map(is_plan_floor, floor)), floor)

            # The assistant, on the model server on this machine: a question answered, one
            # stopped, one that fails, and a second one answered.
            page.use_local_model("test-model")
            first, second = "Where should the bed go?", "And the desk?"
            page.ask(first)
            page.wait(lambda s: s["chat"] and s["chat"][-1][1] == ["a", "答：" + first],
                      "the first answer")
            page.ask("A slow one")
            wait_until(chat.held.is_set, 60, "the held question")
            page.click("stop")
            page.wait(lambda s: not s["stopShown"] and s["chat"][-1][1][0] == "a error"
                      and "已停止" in s["chat"][-1][1][1], "stopped")
            chat.release()
            wait_until(lambda: "A slow one" in chat.replied, 30, "the late answer sent")
            page.ask("This will fail")
            state = page.wait(lambda s: s["chat"][-1][0][1] == "This will fail"
                              and s["chat"][-1][1][0] == "a error", "the failure")
            self.assertIn("503", state["chat"][-1][1][1])
            page.ask(second)
            state = page.wait(lambda s: s["chat"][-1][1] == ["a", "答：" + second],
                              "the second answer")
            self.assertEqual([turn[0][1] for turn in state["chat"]],
                             [first, "A slow one", "This will fail", second])
            # (The late answer to the stopped one came before two other exchanges: not shown.)
            self.assertNotIn("答：A slow one", json.dumps(state["chat"], ensure_ascii=False))

            # The second answered question goes with the first and its answer only, and with
            # the design in metres as it is now.
            self.assertEqual(len(chat.bodies), 4)
            _, body = chat.bodies[-1]
            self.assertEqual([m["content"] for m in body["messages"] if m["role"] != "system"],
                             [first, "答：" + first, second])
            context = [m["content"] for m in body["messages"] if m["role"] == "system"][-1]
            sent = json.loads(context.rpartition("\n")[2])
            self.assertEqual((sent["unit"], sent["room"]), ("m", design["room"]))
            placed = lambda item: [item[k] for k in ("name", "x", "z", "rotation", "width", "depth")]
            self.assertEqual([placed(item) for item in sent["items"]],
                             [placed(item) for item in design["items"]])
            self.assertEqual([(o["wall"], o["fromCorner"]) for o in sent["openings"]],
                             [("南墙", 2.5), ("北墙", 1.2)])

    # The room planned step by step, a save dialog and four questions: about 30 s alone.
    test_a_bedroom_planned_from_scratch_in_the_plan.case_timeout = 240

    def test_saves_go_to_the_file_chosen_and_count_only_once_written(self):
        with Display(wm=True, a11y=True) as d, Collector() as c:
            folder = d.tmp / "designs"
            folder.mkdir()
            app, page = self.start(d, c)
            page.click("add-sofa")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the sofa")
            unsaved = f"*未命名 — {APP_TITLE}"

            def unchanged_after_cancel(keys, title, files_there):
                before, toast = page.windows(), page.state()["toast"]
                app.key(keys)
                dialog = page.new_window(before, "the app's save dialog")
                page.send(("key", "Escape"))
                page.wait_closed(dialog)
                state = page.state()
                self.assertEqual((app.title(), state["title"], state["unsavedMark"]),
                                 (title, title, True))
                self.assertEqual(state["toast"], toast)
                self.assertEqual({p.name: p.read_bytes() for p in folder.iterdir()}, files_there)

            def bytes_saved(state):
                return (state["file"]["saved"] + "\n").encode()

            # A closed dialog writes nothing and claims nothing; the next Ctrl+S asks again.
            unchanged_after_cancel("ctrl+s", unsaved, {})
            target = folder / "bedroom.kelvora"
            page.save_in_dialog("ctrl+s", target)
            state = page.wait(lambda s: s["toast"] == "已保存：bedroom.kelvora", "the confirmation")
            wait_until(lambda: app.title() == f"bedroom.kelvora — {APP_TITLE}",
                       30, "the window title")
            self.assertFalse(state["unsavedMark"])
            self.assertEqual(target.read_bytes(), bytes_saved(state))
            self.assertEqual(json.loads(target.read_bytes())["items"], state["design"]["items"])

            # A change, then Ctrl+S: the same file is written again with no dialog (one would
            # wait for an answer that never comes).
            page.click("add-bed")
            page.wait(lambda s: len(s["design"]["items"]) == 2, "the bed")
            wait_until(lambda: app.title() == f"*bedroom.kelvora — {APP_TITLE}", 30, "the mark")
            app.key("ctrl+s")
            state = page.wait(lambda s: not s["unsavedMark"]
                              and len(json.loads(s["file"]["saved"])["items"]) == 2, "the save")
            self.assertEqual(target.read_bytes(), bytes_saved(state))
            self.assertEqual(dialog_windows(d, app.window_id), [])
            wait_until(lambda: app.title() == f"bedroom.kelvora — {APP_TITLE}",
                       30, "the window title")
            self.assertEqual(sorted(p.name for p in folder.iterdir()), ["bedroom.kelvora"])

            # Save As closed: file, title and mark as they were.
            page.click("add-table")
            page.wait(lambda s: len(s["design"]["items"]) == 3, "the table")
            on_disk = target.read_bytes()
            unchanged_after_cancel("ctrl+shift+s", f"*bedroom.kelvora — {APP_TITLE}",
                                   {"bedroom.kelvora": on_disk})

            # Opening over unsaved changes asks first; 取消 keeps the design and opens nothing.
            design = page.state()["design"]
            app.key("ctrl+o")
            state = page.wait(lambda s: s["dialog"], "the page's question")
            self.assertEqual(state["dialog"]["title"], "打开设计")
            app.key("Escape")
            state = page.wait(lambda s: s["dialog"] is None, "the question closed")
            self.assertEqual(state["design"], design)

            # Save As to another file: the title takes the name chosen there, the first file
            # stays as it was, and Ctrl+S now goes to the new one.
            other = folder / "bedroom-2.json"
            page.save_in_dialog("ctrl+shift+s", other)
            state = page.wait(lambda s: s["toast"] == "已保存：bedroom-2.json", "the confirmation")
            wait_until(lambda: app.title() == f"bedroom-2.json — {APP_TITLE}",
                       30, "the window title")
            self.assertEqual(other.read_bytes(), bytes_saved(state))
            self.assertEqual(target.read_bytes(), on_disk)

            # A write that fails (the file's folder is gone) says why and keeps name and mark.
            gone = folder / "gone"
            gone.mkdir()
            page.save_in_dialog("ctrl+shift+s", gone / "plan.json")
            page.wait(lambda s: s["toast"] == "已保存：plan.json", "the confirmation")
            page.click("add-chair")
            page.wait(lambda s: len(s["design"]["items"]) == 4, "the chair")
            (gone / "plan.json").unlink()
            gone.rmdir()
            app.key("ctrl+s")
            state = page.wait(lambda s: s["dialog"], "the failure")
            self.assertEqual(state["dialog"]["title"], "无法保存设计文件")
            self.assertIn("设计没有保存到“plan.json”：文件或它所在的文件夹已不存在。",
                          state["dialog"]["text"])
            self.assertEqual((app.title(), state["unsavedMark"]),
                             (f"*plan.json — {APP_TITLE}", True))
            app.key("Return")
            page.wait(lambda s: s["dialog"] is None, "the failure closed")
            self.assertFalse(gone.exists())

    # Six dialogs answered one after another.
    test_saves_go_to_the_file_chosen_and_count_only_once_written.case_timeout = 240

    def test_after_a_reload_the_name_stays_and_the_next_save_asks(self):
        # A handle here lasts as long as the page that got it: after a reload the page knows
        # the file's name only, and must not claim to write to it.
        with Display(wm=True, a11y=True) as d, Collector() as c:
            app, page = self.start(d, c)
            page.click("add-sofa")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the sofa")
            first = d.tmp / "first.kelvora"
            page.save_in_dialog("ctrl+s", first)
            page.wait(lambda s: s["toast"] == "已保存：first.kelvora", "the confirmation")
            on_disk = first.read_bytes()

            page.click("add-bed")
            load = page.wait(lambda s: len(s["design"]["items"]) == 2, "the bed")["load"]
            app.key("ctrl+r")
            page.wait(lambda s: s["load"] != load and s["canvas"], "the page loaded again")
            wait_until(lambda: app.title() == f"*first.kelvora — {APP_TITLE}", 30,
                       "the name and the mark restored")

            second = d.tmp / "second.kelvora"
            page.save_in_dialog("ctrl+s", second)
            state = page.wait(lambda s: s["toast"] == "已保存：second.kelvora", "the confirmation")
            wait_until(lambda: app.title() == f"second.kelvora — {APP_TITLE}",
                       30, "the window title")
            self.assertEqual(second.read_bytes(), (state["file"]["saved"] + "\n").encode())
            self.assertEqual(len(json.loads(second.read_bytes())["items"]), 2)
            self.assertEqual(first.read_bytes(), on_disk)

    def test_files_the_desktop_opens_show_their_name_and_are_written_to(self):
        with Display(wm=True, a11y=True) as d, Collector() as c:
            sofa = {"kind": "sofa", "name": "沙发", "x": 0, "z": 0, "rotation": 0,
                    "width": 2, "depth": 0.9, "height": 0.85}
            design = {"format": "kelvora-room", "version": 2,
                      "room": {"width": 3.6, "depth": 4.2, "height": 2.6},
                      "openings": [], "items": [sofa]}
            bedroom = d.tmp / "卧室.kelvora"
            bedroom.write_text(json.dumps(design), encoding="utf-8")
            living = d.tmp / "客厅.json"
            living.write_text(json.dumps({**design, "items": []}), encoding="utf-8")

            # At first start: the file's design, under its name; Ctrl+S writes to it.
            app, page = self.start(d, c, args=[bedroom])
            state = page.wait(lambda s: s["toast"] == "已打开：卧室.kelvora", "the file opened")
            self.assertEqual(state["design"]["room"], design["room"])
            wait_until(lambda: app.title() == f"卧室.kelvora — {APP_TITLE}",
                       30, "the window title")
            page.click("add-bed")
            page.wait(lambda s: len(s["design"]["items"]) == 2, "the bed")
            app.key("ctrl+s")
            state = page.wait(lambda s: not s["unsavedMark"], "the save")
            self.assertEqual(bedroom.read_bytes(), (state["file"]["saved"] + "\n").encode())
            self.assertEqual(len(json.loads(bedroom.read_bytes())["items"]), 2)
            self.assertEqual(dialog_windows(d, app.window_id), [])

            # Into the running app, over unsaved changes: the page asks first.
            page.click("add-table")
            page.wait(lambda s: len(s["design"]["items"]) == 3, "the table")
            second = App(d, bundle_from=app.root, info_plist={"KLVServerPort": app.port},
                         args=[living]).start()
            self.addCleanup(second.stop)
            self.assertEqual(second.wait_exit(60), 0, second.stderr_text())
            state = page.wait(lambda s: s["dialog"], "the page's question")
            self.assertEqual(state["dialog"]["title"], "打开设计")
            app.key("Return")
            state = page.wait(lambda s: s["toast"] == "已打开：客厅.json", "the second file")
            self.assertEqual(state["design"]["items"], [])
            wait_until(lambda: app.title() == f"客厅.json — {APP_TITLE}",
                       30, "the window title")

    def test_without_file_handles_the_page_names_the_file_and_downloads_it(self):
        # As in a browser without the API: the page asks the name, the download writes it.
        with Display(wm=True, a11y=True) as d, Collector() as c:
            app, page = self.start(d, c, probe_extra="delete window.showSaveFilePicker;\n")
            page.click("add-sofa")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the sofa")
            app.key("ctrl+s")
            state = page.wait(lambda s: s["dialog"], "the page's save dialog")
            self.assertEqual(state["dialog"]["title"], "保存设计")
            before = page.windows()
            page.send(("type", "guest-room"), ("key", "Return"))
            saved = d.tmp / "guest-room.json"
            dialog = page.new_window(before, "the download's save dialog")
            enter_name(d, saved)
            page.wait_closed(dialog)
            state = page.wait(lambda s: s["toast"] == "已保存：guest-room.json", "the confirmation")
            wait_until(lambda: saved.exists() and saved.read_bytes()
                       == (state["file"]["saved"] + "\n").encode(), 60, "the download")
            wait_until(lambda: app.title() == f"guest-room.json — {APP_TITLE}",
                       30, "the window title")

    def test_a_piece_placed_by_distance_steps_and_turns(self):
        with Display(wm=True, a11y=True) as d, Collector() as c:
            app, page = self.start(d, c)
            page.click("add-wardrobe")  # against the north wall of the 6 m by 5 m room
            state = page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the wardrobe")
            z = state["design"]["items"][0]["z"]

            # Typed: 30 cm from the west wall, the nearer one on a tie.
            page.fill("item-from-x", "30")
            page.wait(lambda s: s["design"]["items"][0]["x"] == -2.1, "30 cm from the west wall")
            page.click("item0")
            page.wait(lambda s: s["focus"] != "item-from-x", "the field left")

            # Steps of 10 cm towards the wall: the one that ends 10 cm short snaps onto it;
            # with Shift a step is a plain step.
            for keys, x in (("Left", -2.2), ("Left", -2.4), ("shift+Right", -2.3)):
                page.send(("key", keys))
                page.wait(lambda s: s["design"]["items"][0]["x"] == x, f"{keys} to {x}")

            # Two quarter turns about its centre: it stays where it was, now facing the wall.
            page.send(("key", "r"))
            page.wait(lambda s: s["design"]["items"][0]["rotation"] == 90, "a quarter turn")
            page.send(("key", "r"))
            state = page.wait(lambda s: s["design"]["items"][0]["rotation"] == 180, "a half turn")
            self.assertEqual([state["design"]["items"][0][k] for k in ("x", "z")], [-2.3, z])
            self.assertIn("衣柜 前面是墙，柜门打不开", state["conflicts"] or "")

    def test_the_page_passes_an_accessibility_check(self):
        """axe-core, in the real engine, over the planner with pieces in the list, one
        selected, and each tab shown in turn."""
        axe = (Path(__file__).resolve().parents[2] / "web/node_modules/axe-core/axe.min.js")
        # Run by the page itself, once per tab, when that tab has something in it.
        check = """
const ready = {
  'tab-furniture': () => document.querySelectorAll('#items li').length >= 2
    && document.querySelector('#items [aria-selected="true"]'),
  'tab-room': () => document.querySelector('#openings li'),
  'tab-assistant': () => true,
};
let checking = false;
setInterval(async () => {
  const tab = document.querySelector('[role="tab"][aria-selected="true"]').id;
  if (checking || window.probeChecks?.tab === tab || !ready[tab]()) return;
  checking = true;
  if (!window.axe) {
    const script = Object.assign(document.createElement('script'), { src: 'axe.min.js' });
    await new Promise((resolve) => { script.onload = resolve; document.head.append(script); });
  }
  const result = await axe.run(document);
  window.probeChecks = { tab, rules: result.passes.length + result.violations.length,
    violations: result.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((n) => n.target.join(' ')).slice(0, 5) })) };
  checking = false;
}, 500);
"""
        with Display(wm=True) as d, Collector() as c:
            app = App(d, web_files={**page_files(c, check), "axe.min.js": axe.read_bytes()},
                      extra_env=A11Y_ENV).start()
            self.addCleanup(app.stop)
            app.wait_window()
            page = Page(d, app, c)
            page.wait(lambda s: s["canvas"], "the page to start", timeout=180)
            for n, kind in enumerate(("bed", "chair"), 1):
                page.click(f"add-{kind}")
                page.wait(lambda s: s["design"] and len(s["design"]["items"]) == n, f"piece {n}")
            for tab in ("tab-furniture", "tab-room", "tab-assistant"):
                if tab != "tab-furniture":
                    page.click(tab)
                if tab == "tab-room":
                    page.click("add-door")
                state = page.wait(lambda s: (s["checks"] or {}).get("tab") == tab,
                                  f"the check with {tab} shown", timeout=120)
                self.assertGreater(state["checks"]["rules"], 20, "axe ran its rules")
                grave = [v for v in state["checks"]["violations"]
                         if v["impact"] in ("serious", "critical")]
                self.assertEqual(grave, [], tab)

    test_the_page_passes_an_accessibility_check.case_timeout = 300

    @unittest.skipUnless(engine_publishes_pages(), "this WebKitGTK is built without GTK's "
                         "AT-SPI socket: no web view publishes its page on the bus")
    def test_the_window_publishes_the_page_to_screen_readers(self):
        with Display(wm=True, a11y=True) as d, Collector() as c:
            app, page = self.start(d, c)
            page.click("add-bed")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the bed")
            page.click("view-both")
            page.wait(lambda s: s["rects"]["export-png"][2] > 0, "the plan's tools shown")
            seen = []

            def published():
                seen.append(page_objects(d, app.proc.pid))
                return any(w["pieces"] and w["buttons"] for w in seen[-1]["windows"]) and seen[-1]
            try:
                found = wait_until(published, 90, "the page's objects under the app's window", 1)
            except AssertionError as e:
                raise AssertionError(f"{e}; the bus showed {seen[-1:]}") from None
            window = next(w for w in found["windows"] if w["pieces"])
            self.assertEqual(window["role"], "frame")
            self.assertIn(APP_TITLE, window["title"])
            # The list's option is named by what its row shows: the name, then the size.
            self.assertTrue(window["pieces"][0].startswith("双人床"), window["pieces"])
            self.assertIn("导出 PNG", window["buttons"])

    test_the_window_publishes_the_page_to_screen_readers.case_timeout = 240

    def test_small_window_restart_and_key_hint(self):
        with Display(wm=True, a11y=True) as d, Collector() as c:
            d.start_keyring()  # running, but no key stored yet
            port = free_port()  # web storage belongs to the origin, so the port stays
            first, page = self.start(d, c, info_plist={"KLVServerPort": port})
            page.wait(lambda s: "还没有保存 DeepSeek 密钥" in s["keyStatus"], "no key yet")

            # At the smallest window size nothing scrolls and the assistant fits.
            d.run(["xdotool", "windowsize", first.window_id, "900", "600"])
            state = page.wait(lambda s: s["inner"][0] == 900, "the small window")
            self.assertEqual(state["scroll"], state["inner"])
            page.click("tab-assistant")
            state = page.wait(lambda s: s["rects"]["ask"][2] > 0, "the assistant shown")
            for name in ("view", "question", "ask", "chat"):
                x, y, w, h = state["rects"][name]
                self.assertTrue(w > 0 and h > 0 and x + w <= 900 and y + h <= state["inner"][1],
                                (name, state["rects"][name], state["inner"]))

            page.click("local")
            page.wait(lambda s: s["service"] == "local", "the local choice")
            page.click("tab-furniture")
            page.click("add-sofa")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the new item")
            sofa = wait_until(page.where_blue, 60, "the sofa drawn")
            # Drag it to the right on the floor.
            page.drag(sofa, 120, 0)
            design = page.wait(lambda s: s["design"]["items"][0]["x"] > 0.5,
                               "the item dragged to the right")["design"]
            # The whole drag is one step of the history.
            page.click("undo")
            page.wait(lambda s: s["design"]["items"][0]["x"] == 0, "the drag undone")
            page.click("redo")
            page.wait(lambda s: s["design"] == design, "the drag redone")

            # A key stored meanwhile (in a terminal, say) shows once the window is back.
            d.store_secret({"service": "deepseek-api"}, "sk-test-key")
            d.run(["xdotool", "windowminimize", "--sync", first.window_id], timeout=30)
            # The page must have seen the window go before it comes back; a busy web process
            # takes both at once, and a page that never lost its window has nothing to refresh.
            page.wait(lambda s: s["away"], "the page hidden or unfocused")
            first.focus()
            page.wait(lambda s: "已找到 DeepSeek 密钥" in s["keyStatus"], "the key hint refreshed")

            first.close_window()
            self.assertEqual(first.wait_exit(60), 0)

            _, page = self.start(d, c, info_plist={"KLVServerPort": port},
                                 bundle_from=first.root)
            state = page.wait(lambda s: s["design"] == design, "the design as it was before")
            self.assertEqual(state["service"], "local")
            page.wait(lambda s: "已找到 DeepSeek 密钥" in s["keyStatus"], "the stored key reported")
            wait_until(lambda: page.where_blue(), 60,
                       "the restored sofa drawn")

    # Two app starts and a restart: about 50 s on a quiet machine.
    test_small_window_restart_and_key_hint.case_timeout = 150


if __name__ == "__main__":
    unittest.main()
