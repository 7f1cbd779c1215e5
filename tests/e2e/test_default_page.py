"""The bundled default page (the room planner) in the real app under Xvfb.

The page is the staged one; a small probe script is added beside it that reports what the
page shows (and the design it keeps in web storage) to a Collector, and where its controls
are, so that the test can press them with real clicks and keys. Native dialogs (save and
open panels, alerts) are answered with xdotool like a user would.
"""

import http.server
import json
import os
import time
import unittest
from pathlib import Path

from harness import App, BackgroundServer, Collector, Display, bind_when_free, free_port, wait_until

LOCAL_CHAT_PORT = 8001
ANSWER = "把沙发靠北墙摆放，留出一米通道。"
KEY_COMMAND = 'secret-tool store --label="DeepSeek API key" service deepseek-api'

PROBE = """
const collector = %s;
const byId = (id) => document.getElementById(id);
const alerts = [];
const nativeAlert = window.alert.bind(window);
window.alert = (message) => { alerts.push(String(message)); report(); return nativeAlert(message); };

function rect(el) {
  const r = el.getBoundingClientRect();
  return [r.left, r.top, r.width, r.height];
}

function snapshot() {
  const targets = {
    view: byId('view'), add: byId('add'), save: byId('save'), open: byId('open'),
    ask: byId('ask'), question: byId('question'), model: byId('local-model'),
    local: document.querySelector('input[name="service"][value="local"]'),
    help: document.querySelector('#panel a[href^="https:"]'),
  };
  const rects = {};
  for (const [name, el] of Object.entries(targets)) rects[name] = rect(el);
  return {
    design: JSON.parse(localStorage.getItem('kelvora.room-design') ?? 'null'),
    localModel: localStorage.getItem('kelvora.local-model'),
    typed: { model: byId('local-model').value, question: byId('question').value },
    keyStatus: byId('key-status').textContent,
    answer: byId('answer').textContent,
    answerClass: byId('answer').className,
    canvas: document.querySelector('#view canvas') !== null,
    alerts, rects, inner: [innerWidth, innerHeight],
  };
}

let last = '';
function report() {
  const text = JSON.stringify(snapshot());
  if (text === last) return;
  last = text;
  fetch(collector, { method: 'POST', body: text });
}
setInterval(report, 250);
"""


def page_files(collector):
    """The staged page plus the probe, loaded after the page's own module."""
    staged = Path(os.environ["KELVORA_BUNDLE"]) / "share/kelvora/web/index.html"
    index = staged.read_text(encoding="utf-8").replace(
        "</body>", '<script type="module" src="probe.js"></script>\n</body>')
    return {"index.html": index, "probe.js": PROBE % json.dumps(collector.url)}


def expected_file(items):
    return {"format": "kelvora-room", "version": 1,
            "room": {"width": 6, "depth": 5, "height": 2.6}, "items": items}


class FakeLocalChat(BackgroundServer):
    """An OpenAI-style chat server on 127.0.0.1:8001 that records what it is sent."""

    def __init__(self, answer):
        self.bodies = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                server.bodies.append((self.path, json.loads(body)))
                reply = json.dumps({"object": "chat.completion", "choices": [
                    {"index": 0, "message": {"role": "assistant", "content": answer},
                     "finish_reason": "stop"}]}).encode()
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

        self._server = bind_when_free(("127.0.0.1", LOCAL_CHAT_PORT), Handler)


class Page:
    """Drives the page in the app's window through the probe's reports."""

    def __init__(self, display, app, collector):
        self.d, self.app, self.c = display, app, collector
        self.first = len(collector.results)  # reports of an earlier run are not this page's

    def state(self):
        return self.c.results[-1] if len(self.c.results) > self.first else None

    def wait(self, pred, what, timeout=90):
        return wait_until(lambda: self.state() is not None and pred(self.state()) and self.state(),
                          timeout, what)

    def windows(self):
        return set(self.d.run(["xdotool", "search", "--onlyvisible", "--pid",
                               str(self.app.proc.pid)]).stdout.split())

    def view_origin(self):
        """Where the web view's top-left corner is inside the window (below the menu bar)."""
        width, height = self.app.size()
        inner_w, inner_h = self.state()["inner"]
        return width - inner_w, height - inner_h

    def click(self, name):
        x, y, w, h = self.state()["rects"][name]
        ox, oy = self.view_origin()
        self.app.focus()
        self.d.run(["xdotool", "mousemove", "--window", self.app.window_id,
                    str(int(ox + x + w / 2)), str(int(oy + y + h / 2)), "click", "1"])

    def drag_from_view_centre(self, dx, dy, steps=10):
        """Presses the mouse at the 3D view's centre (where the camera looks: the room's
        centre) and drags it by (dx, dy) pixels."""
        x, y, w, h = self.state()["rects"]["view"]
        ox, oy = self.view_origin()
        cx, cy = ox + x + w / 2, oy + y + h / 2
        self.app.focus()
        move = ["xdotool", "mousemove", "--window", self.app.window_id]
        self.d.run(move + [str(int(cx)), str(int(cy)), "mousedown", "1"])
        for i in range(1, steps + 1):
            time.sleep(0.1)
            self.d.run(move + [str(int(cx + dx * i / steps)), str(int(cy + dy * i / steps))])
        self.d.run(["xdotool", "mouseup", "1"])

    def click_for_dialog(self, name):
        """Clicks a control that opens a native dialog; returns the dialog's window."""
        before = self.windows()
        self.click(name)
        dialog = wait_until(lambda: next(iter(self.windows() - before - {self.app.window_id}),
                                         None), 60, f"a dialog after clicking {name}")
        self.d.run(["xdotool", "windowactivate", "--sync", dialog], timeout=30)
        return dialog

    def wait_closed(self, dialog):
        wait_until(lambda: dialog not in self.windows(), 60, "the dialog to close")

    def send(self, *steps):
        """Keys ("key", "ctrl+a") and text ("type", "...") for the focused window, in order."""
        for kind, value in steps:
            argv = ["xdotool", "key", "--clearmodifiers", *value.split()] if kind == "key" \
                else ["xdotool", "type", "--delay", "20", value]
            self.d.run(argv)
            time.sleep(0.3)  # let a chooser take in each step before the next one

    def save_to(self, path):
        dialog = self.click_for_dialog("save")
        self.send(("key", "ctrl+a"), ("type", str(path)), ("key", "Return"))
        self.wait_closed(dialog)

    def open_file(self, path):
        dialog = self.click_for_dialog("open")
        self.send(("key", "ctrl+l"), ("type", str(path)), ("key", "Return"))
        self.wait_closed(dialog)

    def view_pixels(self):
        """The 3D view's pixels on screen, sampled every few pixels."""
        shot = self.d.screenshot()
        out = self.d.run(["xdotool", "getwindowgeometry", self.app.window_id]).stdout
        wx, wy = (int(v) for v in out.split("Position:")[1].split()[0].split(","))
        ox, oy = self.view_origin()
        x, y, w, h = self.state()["rects"]["view"]
        return [shot.pixel(int(wx + ox + x + sx), int(wy + oy + y + sy))
                for sy in range(4, int(h) - 4, 6) for sx in range(4, int(w) - 4, 6)]


def is_floor(rgb):  # the light wooden floor, lit
    r, g, b = rgb
    return r > 180 and r > g > b and r - b > 40


def is_blue(rgb):  # the sofa; nothing else in the room is blue
    r, _, b = rgb
    return b > r + 40


def read_json(path):
    """The file's JSON, or None while it is missing or still being written."""
    try:
        return json.loads(path.read_text(encoding="utf-8"))
    except (OSError, ValueError):
        return None


class DefaultPageTest(unittest.TestCase):
    def start(self, display, collector, **kw):
        app = App(display, web_files=page_files(collector), **kw).start()
        self.addCleanup(app.stop)
        app.wait_window()
        page = Page(display, app, collector)
        page.wait(lambda s: s["canvas"], "the page to start")
        return app, page

    def test_planner_renders_saves_opens_refuses_bad_files_and_asks_the_local_model(self):
        with Display(wm=True) as d, Collector() as c, FakeLocalChat(ANSWER) as chat:
            files = d.tmp / "files"
            files.mkdir()
            app, page = self.start(d, c)

            # No keyring at all: the page says so and how to store the key.
            state = page.wait(lambda s: "正在查询" not in s["keyStatus"], "the key state")
            self.assertIn("还没有保存 DeepSeek 密钥", state["keyStatus"])
            self.assertIn(KEY_COMMAND, state["keyStatus"])

            # WebGL draws the room: the floor fills a good part of the view.
            pixels = wait_until(
                lambda: (lambda px: px if sum(map(is_floor, px)) > len(px) // 10 else None)(
                    page.view_pixels()), 60, "the floor drawn in the 3D view")
            self.assertFalse(any(map(is_blue, pixels)), "no furniture yet")

            # Add a sofa, turn it and move it with the page's keys; it shows up in blue.
            page.click("add")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the new item")
            app.key("r", "Right", "Right")
            sofa = {"kind": "sofa", "name": "沙发", "x": 0.2, "z": 0, "rotation": 45}
            page.wait(lambda s: s["design"]["items"] == [sofa], "the sofa turned and moved")
            wait_until(lambda: any(map(is_blue, page.view_pixels())), 60, "the sofa drawn")

            # Save: a download of the design as JSON, to the file chosen in the save panel.
            saved = files / "saved-design.json"
            page.save_to(saved)
            wait_until(lambda: read_json(saved) == expected_file([sofa]), 60,
                       "the download with the design")

            # Change the design, then open the saved file: it comes back as it was.
            page.click("add")
            page.wait(lambda s: len(s["design"]["items"]) == 2, "a second item")
            page.open_file(saved)
            page.wait(lambda s: s["design"] == expected_file([sofa]), "the opened design")

            # Files that are not a design are refused with an alert; the design stays.
            bad_files = [
                ("broken.json", '{"format": "kelvora-room", "items": [', "不是有效的 JSON"),
                ("foreign.json", '{"name": "shopping list", "items": []}', "不是房间设计文件"),
            ]
            for name, content, reason in bad_files:
                with self.subTest(name):
                    path = files / name
                    path.write_text(content, encoding="utf-8")
                    seen = len(page.state()["alerts"])
                    page.open_file(path)
                    state = page.wait(lambda s: len(s["alerts"]) > seen, "the alert")
                    self.assertIn(reason, state["alerts"][-1])
                    alert = wait_until(lambda: next(iter(page.windows() - {app.window_id}),
                                                    None), 60, "the alert window")
                    d.run(["xdotool", "windowactivate", "--sync", alert], timeout=30)
                    page.send(("key", "Return"))
                    page.wait_closed(alert)
                    self.assertEqual(page.state()["design"], expected_file([sofa]))

            # Ask the model server on this machine, with the design attached.
            page.click("local")
            page.click("model")
            page.send(("key", "ctrl+a"), ("type", "test-model"))
            page.wait(lambda s: s["typed"]["model"] == "test-model", "the model name typed")
            page.click("question")
            page.send(("type", "Where should the sofa go?"))
            page.wait(lambda s: s["typed"]["question"] == "Where should the sofa go?",
                      "the question typed")
            page.click("ask")
            state = page.wait(lambda s: s["answer"] == ANSWER, "the local model's answer")
            self.assertEqual(state["answerClass"], "")
            self.assertEqual(state["localModel"], "test-model")
            path, body = chat.bodies[-1]
            self.assertEqual(path, "/v1/chat/completions")
            self.assertEqual(body["model"], "test-model")
            self.assertEqual(body["messages"][-1],
                             {"role": "user", "content": "Where should the sofa go?"})
            context = "\n".join(m["content"] for m in body["messages"][:-1])
            self.assertIn('"kind": "sofa"', context)

            # The help link goes to the default browser, not into the app's window.
            page.click("help")
            wait_until(lambda: "https://api-docs.deepseek.com/" in d.opened_urls(), 60,
                       "the help page in the default browser")

    def test_design_survives_a_restart_and_a_stored_key_is_reported(self):
        with Display(wm=True) as d, Collector() as c:
            # Stored before any app runs: once the bus has started a keyring of its own,
            # a second one cannot take the secrets service.
            d.store_secret({"service": "deepseek-api"}, "sk-test-key")
            port = free_port()  # web storage belongs to the origin, so the port stays
            first, page = self.start(d, c, info_plist={"KLVServerPort": port})
            page.click("add")
            page.wait(lambda s: s["design"] and len(s["design"]["items"]) == 1, "the new item")
            # The new item sits at the room's centre; drag it to the right on the floor.
            page.drag_from_view_centre(200, 0)
            design = page.wait(lambda s: s["design"]["items"][0]["x"] > 0.5,
                               "the item dragged to the right")["design"]
            first.close_window()
            self.assertEqual(first.wait_exit(60), 0)

            _, page = self.start(d, c, info_plist={"KLVServerPort": port},
                                 bundle_from=first.root)
            page.wait(lambda s: s["design"] == design, "the design as it was before")
            page.wait(lambda s: "已找到 DeepSeek 密钥" in s["keyStatus"], "the stored key reported")
            wait_until(lambda: any(map(is_blue, page.view_pixels())), 60,
                       "the restored sofa drawn")


if __name__ == "__main__":
    unittest.main()
