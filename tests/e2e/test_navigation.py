"""Navigation policy and new windows in the real engine.

One app runs a driver page: it asks a control server on 127.0.0.1 for commands (follow a
link, submit a form, change location, add a frame, show a big target for a real click) and
reports back. "Outside" is a second test server on 127.0.0.2 that records every request, and
the name localhost; the fake default browser records what it is handed.
"""

import http.client
import http.server
import itertools
import json
import socket
import threading
import time
import unittest
import urllib.parse
import uuid
from contextlib import ExitStack

from harness import (App, BackgroundServer, Collector, Display, dialog_windows, free_port,
                     wait_until)

UNDISPLAYABLE = "application/x-kelvora-test"
# Each wait of a case; once the app is up, every step here takes well under a second.
STEP = 30


class Site(BackgroundServer):
    """A test web server on `host`: pages that report where they loaded, redirects, bodies the
    engine cannot display, and (on the control site) the driver's command queue."""

    def __init__(self, host, control=None):
        self.requests = []
        self.reports = []
        self.driver = None  # the ready report of the driver page now in the main frame
        self._commands = {}
        self._cond = threading.Condition()
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _send(self, status, body, content_type="text/html; charset=utf-8", headers=()):
                self.send_response(status)
                self.send_header("Content-Type", content_type)
                self.send_header("Content-Length", str(len(body)))
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Cache-Control", "no-store")
                for name, value in headers:
                    self.send_header(name, value)
                self.end_headers()
                try:
                    self.wfile.write(body)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # a page that navigated away stops waiting for its command

            def do_GET(self):
                url = urllib.parse.urlsplit(self.path)
                query = dict(urllib.parse.parse_qsl(url.query))
                with site._cond:
                    site.requests.append(self.path)
                    site._cond.notify_all()
                status = int(query.get("status", 200))
                if url.path == "/command":
                    command = site._next_command(query["doc"], int(query.get("after", 0)))
                    self._send(200, json.dumps(command).encode(), "application/json")
                elif url.path == "/driver.html":
                    self._send(200, driver_page(site.control).encode())
                elif url.path == "/page":
                    self._send(status, tagged_page(site.control, query["tag"]).encode())
                elif url.path == "/top-link":
                    self._send(200, top_link_page(site.control, query["to"]).encode())
                elif url.path == "/blob":
                    self._send(status, b"\x00\x01 not for display", UNDISPLAYABLE)
                elif url.path == "/redirect":
                    self._send(302, b"", headers=[("Location", query["to"])])
                elif url.path == "/empty":
                    self._send(status, b"", headers=[("WWW-Authenticate", 'Basic realm="k"')])
                elif url.path == "/attack":
                    self._send(200, attack_page(site.control, query["js"],
                                                query.get("on") == "click").encode())
                else:
                    self._send(404, b"not here")

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                with site._cond:
                    site.requests.append(self.path)
                    if self.path == "/report":
                        report = json.loads(body)
                        site.reports.append(report)
                        if report.get("event") == "ready" and report.get("top"):
                            site.driver = report
                    site._cond.notify_all()
                self._send(204, b"")

            def do_OPTIONS(self):
                self.send_response(204)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Access-Control-Allow-Headers", "*")
                self.send_header("Content-Length", "0")
                self.end_headers()

        self._server = http.server.ThreadingHTTPServer((host, 0), Handler)
        self._server.daemon_threads = True
        self.origin = f"http://{host}:{self._server.server_address[1]}"
        self.control = control or self.origin

    def _next_command(self, doc, after):
        # Long poll: the command after the last one the page ran, or an empty one after a
        # while. Nothing is taken off the list: a poll cut off by a navigation loses nothing.
        with self._cond:
            self._cond.wait_for(lambda: len(self._commands.get(doc, [])) > after, 10)
            queue = self._commands.get(doc, [])
            return dict(queue[after], seq=after + 1) if len(queue) > after else {}

    def send(self, **command):
        """Queues a command for the driver page now in the main frame."""
        with self._cond:
            self._commands.setdefault(self.driver["doc"], []).append(command)
            self._cond.notify_all()

    def wait_report(self, timeout=STEP, after=0, **match):
        def found():
            for r in self.reports[after:]:
                if all(r.get(k) == v for k, v in match.items()):
                    return r
            return None
        with self._cond:
            if not self._cond.wait_for(found, timeout):
                raise AssertionError(f"no report {match} in {timeout}s; got {self.reports!r}")
            return found()

    def requested(self, path_prefix):
        with self._cond:
            return [p for p in self.requests if p.startswith(path_prefix)]

    def wake_waiters(self):
        with self._cond:
            self._commands.clear()
            self._cond.notify_all()


REPORT_JS = """
const control = %s;
const doc = Math.random().toString(36).slice(2);
// Reports whose answer has not been read to its end: loads the document still has in flight.
const pending = new Set();
// keepalive for a report sent just before the page starts a top navigation: it still arrives
// when the engine stops the document's loads for it. Only there: the engine does not print
// while the document has loads in flight.
const report = (x, keepalive = false) => {
  const sent = fetch(control + "/report", {method: "POST", keepalive,
    body: JSON.stringify(Object.assign({doc, href: location.href, top: window === top}, x))});
  const read = sent.then((r) => r.arrayBuffer()).catch(() => {}).finally(() => pending.delete(read));
  pending.add(read);
  return sent;
};
"""


def driver_page(control):
    return """<!doctype html>
<html><head><meta charset="utf-8"><title>navigation</title>
<style>html, body { margin: 0; height: 100%; background: rgb(0, 128, 255); }
.target { position: fixed; left: 0; top: 0; width: 400px; height: 300px; display: block;
  background: rgb(255, 255, 0); border: 0; }</style></head><body>
<script>""" + REPORT_JS % json.dumps(control) + """
function add(tag, attrs) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) e.setAttribute(k, v);
  document.body.appendChild(e);
  return e;
}
const run = {
  click: (c) => add("a", c.attrs).click(),
  submit: (c) => {
    const form = add("form", {action: c.url, method: "post"});
    const field = document.createElement("input");
    field.name = "note";
    field.value = "typed in the app";
    form.appendChild(field);
    form.submit();
  },
  assign: (c) => { location.href = c.url; },
  frame: (c) => add("iframe", c.attrs),
  // Something to click for real (a user gesture), reporting when the pointer is on it.
  target: (c) => {
    const e = add(c.tag, Object.assign({class: "target"}, c.attrs));
    if (c.open !== undefined) e.onclick = () => window.open(c.open);
    if (c.lock) e.onclick = () => {
      document.onpointerlockchange = () => report({event: "lock", locked: document.pointerLockElement !== null});
      document.onpointerlockerror = () => report({event: "lock", locked: false});
      document.body.requestPointerLock();
    };
    e.onpointerenter = () => report({event: "pointer"});
  },
  ping: (c) => report({event: "pong", id: c.id}),
  // The engine puts off a print() made while the document loads anything (then it comes
  // after the call has ended, and the app refuses it): it waits for the reports' answers and
  // for the end of the command's own load, and holds the next one back until it has printed.
  print: async () => {
    while (pending.size) await Promise.allSettled([...pending]);
    await new Promise((r) => setTimeout(r, 100));
    print();
  },
  unlock: () => document.exitPointerLock(),
};
async function poll() {
  let seen = 0;
  for (;;) {
    try {
      const c = await (await fetch(control + "/command?doc=" + doc + "&after=" + seen)).json();
      if (c.do) {
        seen = c.seq;
        await run[c.do](c);
      }
    } catch (e) {
      await new Promise((r) => setTimeout(r, 200));
    }
  }
}
report({event: "ready"}).then(poll, poll);
</script></body></html>
"""


def tagged_page(control, tag):
    return ("<!doctype html><meta charset='utf-8'><title>page</title><body><script>"
            + REPORT_JS % json.dumps(control)
            + f"report({{event: 'loaded', tag: {json.dumps(tag)}}});</script></body>")


def top_link_page(control, to):
    # Fills its frame with one link that steers the main frame; reports the pointer on it.
    return ("<!doctype html><meta charset='utf-8'><body style='margin:0'>"
            f"<a href={json.dumps(to)} target='_top' style='display:block;height:100vh;"
            "background:rgb(255,0,255)'>top</a><script>"
            + REPORT_JS % json.dumps(control)
            + "document.querySelector('a').onpointerenter = () => report({event: 'pointer'});"
            "report({event: 'loaded', tag: 'top-link'});</script></body>")


def attack_page(control, js, on_click):
    # Another origin's page filling its frame: runs `js` at once or on a real click on it.
    return ("<!doctype html><meta charset='utf-8'>"
            "<style>html, body { margin: 0; height: 100%; background: rgb(255, 0, 255); }</style>"
            "<body><script>" + REPORT_JS % json.dumps(control)
            + f"const attack = () => {{ {js} }};"
            + ("document.onpointerenter = document.onpointermove = () => report({event: 'pointer'});"
               # Within the click, so the engine counts the attack as the user's gesture.
               "document.onclick = () => { report({event: 'clicked'}, true); attack(); };"
               if on_click else "attack();")
            + "report({event: 'loaded', tag: 'attack'});</script></body>")


def closed_port(host):
    """A port on `host` that nothing listens on."""
    with socket.socket() as s:
        s.bind((host, 0))
        return s.getsockname()[1]


class Proxy(BackgroundServer):
    """An HTTP proxy on 127.0.0.1 that forwards GET and POST to where the request line says."""

    def __init__(self, port):
        class Handler(http.server.BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def _forward(self):
                url = urllib.parse.urlsplit(self.path)
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                conn = http.client.HTTPConnection(url.hostname, url.port or 80, timeout=30)
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() not in ("proxy-connection", "connection")}
                conn.request(self.command, url.path + (f"?{url.query}" if url.query else ""),
                             body or None, headers)
                answer = conn.getresponse()
                data = answer.read()
                self.send_response(answer.status)
                for k, v in answer.getheaders():
                    if k.lower() not in ("connection", "transfer-encoding", "content-length"):
                        self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            do_GET = do_POST = _forward

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self._server.daemon_threads = True


class Navigation(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stack = ExitStack()
        try:
            cls.d = cls.stack.enter_context(Display())
            cls.control = cls.stack.enter_context(Site("127.0.0.1"))
            cls.outside = cls.stack.enter_context(Site("127.0.0.2", control=cls.control.origin))
            cls._start_app()
        except BaseException:
            cls.stack.close()
            raise

    @classmethod
    def _start_app(cls):
        cls.app = App(cls.d, web_files={"index.html": driver_page(cls.control.origin),
                                        "model.bin": b"\x00\x01 model bytes"})
        cls.stack.enter_context(cls.app)
        cls.main_window = cls.app.wait_window()
        try:
            cls.control.wait_report(event="ready", href=cls.app.entry_url,
                                    after=len(cls.control.reports), timeout=120)
        except AssertionError as e:
            raise AssertionError(f"{e}\napp's output:\n{cls.app.stderr_text()[-2000:]}") from None
        cls.page_gone = False

    @classmethod
    def tearDownClass(cls):
        cls.stack.close()

    def setUp(self):
        # A clean start for each test: a fresh app when an earlier one left (or lost) the
        # driver page, so one failure does not make every later test wait behind it.
        if not self.page_gone:
            try:
                self.assert_page_stayed()
                if self.control.driver["href"] != self.app.entry_url:
                    self.go_to(self.app.entry_url)
            except AssertionError:
                type(self).page_gone = True
        if self.page_gone:
            self.app.stop()
            self._start_app()

    # -- driving ----------------------------------------------------------------------------
    def send(self, **command):
        self.control.send(**command)

    def go_to(self, url):
        """Loads a driver page into the main frame (it must stay in the view)."""
        after = len(self.control.reports)
        self.send(do="assign", url=url)
        self.control.wait_report(event="ready", href=url, top=True, after=after)

    def assert_page_stayed(self):
        """The driver page that gave the command still answers: not replaced, not reloaded.
        (While the engine starts a main-frame navigation that the app then refuses, it stops
        the page's loads, its answer among them: the page is asked again until it answers.)"""
        doc = self.control.driver["doc"]
        deadline = time.monotonic() + STEP
        while True:
            ping = uuid.uuid4().hex
            self.send(do="ping", id=ping)
            try:
                self.control.wait_report(event="pong", id=ping, doc=doc, timeout=10)
                return
            except AssertionError:
                if time.monotonic() > deadline:
                    raise

    def wait_opened(self, url):
        wait_until(lambda: url in self.d.opened_urls(), STEP, f"the default browser to get {url}")

    def windows(self):
        return self.app.windows()

    def click_target(self, page):
        """A real click on the target of the document at `page` (the engine wants a user
        gesture for windows): targets of earlier steps lie under the newest one, and report
        the pointer too until it is laid out over them."""
        after = len(self.control.reports)
        xs = itertools.cycle((100, 120))

        def pointer_seen():
            # Moving over the target makes the page report it (once it is there).
            self.d.run(["xdotool", "mousemove", "--window", self.main_window, str(next(xs)),
                        "100"])
            return any(r.get("event") == "pointer" and r.get("href") == page
                       for r in self.control.reports[after:])
        wait_until(pointer_seen, STEP, "the pointer on the click target")
        self.d.run(["xdotool", "click", "1"])

    def add_frame(self, src, tag, attrs=None):
        """A frame of `src` over the driver's click target, once its page reported `tag`."""
        after = len(self.control.reports)
        frame = dict(do="frame", attrs=dict(attrs or {}, **{"class": "target", "src": src}))
        self.send(**frame)
        try:
            self.control.wait_report(event="loaded", tag=tag, after=after, timeout=STEP / 2)
        except AssertionError:
            # The engine stops the page's loads in flight while a top navigation an earlier
            # step started waits for the app's refusal: the frame is asked for once more.
            self.send(**frame)
            self.control.wait_report(event="loaded", tag=tag, after=after)

    def add_attack_frame(self, js, on_click, attrs=None):
        """An outside origin's frame (127.0.0.2) over the driver's click target."""
        after = len(self.control.reports)
        src = f"{self.outside.origin}/attack?js={urllib.parse.quote(js)}&on={'click' if on_click else 'load'}"
        self.add_frame(src, "attack", attrs)
        if on_click:
            self.click_target(src)
            try:
                self.control.wait_report(event="clicked", after=after, timeout=STEP / 2)
            except AssertionError:
                # A press the display took before the frame was ready for it: one more.
                self.click_target(src)
                self.control.wait_report(event="clicked", after=after)

    def wait_download_started(self):
        """A download shows its save dialog; cancelling it leaves nothing behind."""
        # Any window beside the main one: a list taken now may already hold the dialog.
        dialog = wait_until(lambda: self.windows() - {self.main_window}, STEP,
                            "the save dialog of a download").pop()
        self.d.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30)
        self.d.run(["xdotool", "key", "Escape"])
        wait_until(lambda: dialog not in self.windows(), STEP, "the save dialog to close")

    # -- main frame leaving the app -----------------------------------------------------------
    def test_main_frame_to_outside_host_goes_to_browser_and_no_request_leaves(self):
        out = self.outside.origin
        cases = [
            ("link", dict(do="click", attrs={"href": f"{out}/page?tag=link"}), f"{out}/page?tag=link"),
            ("form", dict(do="submit", url=f"{out}/page?tag=form"), f"{out}/page?tag=form"),
            ("script", dict(do="assign", url="https://127.0.0.2/secure?tag=script"),
             "https://127.0.0.2/secure?tag=script"),
            ("localhost", dict(do="assign", url=f"http://localhost:{self.app.port}/index.html"),
             f"http://localhost:{self.app.port}/index.html"),
            # The engine ignores the download mark on another origin's link: a plain navigation.
            ("cross-origin download link",
             dict(do="click", attrs={"href": f"{out}/page?tag=dl", "download": "x"}),
             f"{out}/page?tag=dl"),
        ]
        for name, command, url in cases:
            with self.subTest(name):
                self.send(**command)
                self.wait_opened(url)
                self.assert_page_stayed()
                self.assertEqual(self.outside.requested(url.split(out, 1)[-1]), [])

    def test_other_ports_on_the_loopback_address_stay_in_the_view(self):
        self.go_to(f"{self.control.origin}/driver.html")
        # A page served from another port steers as the app's own page does.
        out = f"{self.outside.origin}/page?tag=from-other-port"
        self.send(do="click", attrs={"href": out})
        self.wait_opened(out)
        self.assert_page_stayed()
        self.assertNotIn(f"{self.control.origin}/driver.html", self.d.opened_urls())

    def test_redirect_and_cross_origin_frame_are_caught_when_the_response_arrives(self):
        top_link = lambda url: f"{self.outside.origin}/top-link?to={urllib.parse.quote(url)}"
        # The main frame's navigate event cannot see these; the page still stays as it was,
        # but the request has reached the outside host by then.
        cases = [
            ("redirect from another loopback port",
             lambda url: self.send(do="assign",
                                   url=f"{self.control.origin}/redirect?to={urllib.parse.quote(url)}")),
            ("outside frame steering the main frame",
             lambda url: (self.add_frame(top_link(url), "top-link"),
                          self.click_target(top_link(url)))),
        ]
        for name, start in cases:
            with self.subTest(name):
                url = f"{self.outside.origin}/page?tag={urllib.parse.quote(name)}"
                start(url)
                self.wait_opened(url)
                self.assert_page_stayed()
                self.assertFalse([r for r in self.control.reports
                                  if r.get("event") == "loaded" and r.get("tag") == name])

    # -- loads that fail keep the page --------------------------------------------------------
    def test_failed_main_frame_loads_keep_the_page(self):
        unreachable = f"http://127.0.0.3:{closed_port('127.0.0.3')}/page?tag=unreachable"
        cases = [
            # The engine cannot show it, and no desktop handler gets it.
            ("mailto", "mailto:someone@example.org", None),
            # Allowed at first; the redirect leaves for a host that does not answer, so no
            # response comes to be checked. The rules still hand it to the browser.
            ("redirect to a host that does not answer",
             f"{self.control.origin}/redirect?to={urllib.parse.quote(unreachable)}", unreachable),
            ("401 without a body", f"{self.control.origin}/empty?status=401", "/empty"),
        ]
        for name, url, settled in cases:
            with self.subTest(name):
                self.send(do="assign", url=url)
                if settled and settled.startswith("/"):
                    wait_until(lambda: self.control.requested(settled), STEP, f"{settled} served")
                elif settled:
                    self.wait_opened(settled)
                self.assert_page_stayed()
        self.assertFalse([u for u in self.d.opened_urls() if u.startswith("mailto:")])

    # -- an outside origin's frame in the app's page ------------------------------------------
    def test_outside_frame_cannot_replace_the_page(self):
        blob_page = ("<p>sign in again</p><script>fetch(%s + '/report', {method: 'POST', body: "
                     "JSON.stringify({event: 'loaded', tag: 'blob', top: true})})</script>"
                     % json.dumps(self.control.origin)).replace("</", "<\\/")
        stolen = f"{self.control.origin}/page?tag=stolen"
        cases = [
            # A page of the frame's choosing under the app's window title (needs a click).
            ("blob document", True,
             f"top.location = URL.createObjectURL(new Blob([{json.dumps(blob_page)}], "
             "{type: 'text/html'}));", None),
            # Another local port, no click: the engine counts it as the same site.
            ("other local port", False, f"top.location = {json.dumps(stolen)};", "/page?tag=stolen"),
        ]
        for name, on_click, js, requested in cases:
            with self.subTest(name):
                self.add_attack_frame(js, on_click)
                if requested:
                    wait_until(lambda: self.control.requested(requested), STEP, requested)
                self.assert_page_stayed()
                self.assertFalse([r for r in self.control.reports if r.get("event") == "loaded"
                                  and r.get("tag") in ("blob", "stolen")])
        self.assertFalse([u for u in self.d.opened_urls() if "stolen" in u or u.startswith("blob:")])

    def test_outside_frame_hands_over_one_web_link_per_click(self):
        out = self.outside.origin
        burst = ["x-scheme:pwn", "ghelp:///etc/passwd", "smb://127.0.0.2/share", "sftp://127.0.0.2/",
                 "view-source:file:///etc/hostname", "file:///etc/hostname", "data:text/html,x",
                 "javascript:1", "about:blank", f"{out}/page?tag=first", f"{out}/page?tag=second",
                 "mailto:someone@example.org"]
        before = len(self.d.opened_urls())
        self.add_attack_frame(f"{json.dumps(burst)}.forEach((u) => open(u));", on_click=True)
        self.wait_opened(f"{out}/page?tag=first")
        # A second click opens its own one; by then the whole burst was decided.
        sentinel = f"{out}/page?tag=next-click"
        self.add_attack_frame(f"open({json.dumps(sentinel)});", on_click=True)
        self.wait_opened(sentinel)
        self.assertEqual(self.d.opened_urls()[before:], [f"{out}/page?tag=first", sentinel])
        self.assertEqual(self.windows(), {self.main_window})
        self.assert_page_stayed()

    def outside_urls_opened(self, tag):
        return [u for u in self.d.opened_urls() if u.startswith(self.outside.origin) and tag in u]

    def settle_with_a_next_click(self):
        """A second click in a fresh frame opens its own sentinel; by then every request of the
        frames before it was decided."""
        sentinel = f"{self.outside.origin}/page?tag=sentinel-{uuid.uuid4().hex}"
        self.add_attack_frame(f"open({json.dumps(sentinel)});", on_click=True)
        self.wait_opened(sentinel)

    def test_outside_frame_gets_at_most_one_top_navigation_per_click(self):
        # The engine keeps the frame's click alive for seconds: what the frame starts more than
        # a second later (none), or again and again (at most the first), must not reach the
        # browser.
        cases = [("later", 1500, 5, 0), ("burst", 0, 8, 1)]
        for name, delay, count, most in cases:
            with self.subTest(name):
                tag = f"top-{name}-"
                js = (f"let n = 0; setTimeout(function next() {{"
                      f" top.location = {json.dumps(self.outside.origin + '/page?tag=' + tag)} + n;"
                      f" if (++n < {count}) setTimeout(next, 400); }}, {delay});")
                self.add_attack_frame(js, on_click=True)
                # A main-frame navigation stops the page's loads (the frame's reports too) while
                # it waits for its answer, and the next one stops it: the last one reaches its
                # host, and is answered before the next step.
                last = f"/page?tag={tag}{count - 1}"
                wait_until(lambda: self.outside.requested(last), STEP, last)
                self.assert_page_stayed()
                self.settle_with_a_next_click()
                self.assertLessEqual(len(self.outside_urls_opened(tag)), most, self.d.opened_urls())
                self.assert_page_stayed()

    def test_a_held_key_is_one_press(self):
        # A key held down in the frame repeats its keydown; each calls open().
        tag = "held-key-"
        js = (f"let n = 0; document.onkeydown = (e) => {{ report({{event: 'key', repeat: e.repeat}});"
              f" open({json.dumps(self.outside.origin + '/page?tag=' + tag)} + n++); }};")
        self.add_attack_frame(js, on_click=True)  # the click gives the frame the keyboard
        after = len(self.control.reports)
        self.d.run(["xdotool", "keydown", "a"])
        try:
            wait_until(lambda: sum(1 for r in self.control.reports[after:]
                                   if r.get("event") == "key" and r.get("repeat")) >= 5,
                       STEP, "the key to repeat")
        finally:
            self.d.run(["xdotool", "keyup", "a"])
        self.settle_with_a_next_click()
        self.assertLessEqual(len(self.outside_urls_opened(tag)), 1, self.d.opened_urls())

    def test_mail_link_from_a_frame_loses_its_file_fields(self):
        mail = ("mailto:victim@example.org?attach=/etc/passwd"
                "&attachment=file:///etc/shadow&body=x")
        self.add_attack_frame(f"open({json.dumps(mail)});", on_click=True)
        wait_until(lambda: [u for u in self.d.opened_urls() if u.startswith("mailto:victim")],
                   STEP, "the mail link handed over")
        self.assertEqual([u for u in self.d.opened_urls() if u.startswith("mailto:victim")],
                         ["mailto:victim@example.org?body=x"])

    def test_outside_frame_cannot_blank_the_page_or_load_another_of_the_apps(self):
        own = f"http://127.0.0.1:{self.app.port}"
        for name, url in (("own 404", f"{own}/no-such-file"), ("about:blank", "about:blank")):
            with self.subTest(name):
                # With the click, so the engine itself lets the frame steer the main frame.
                self.add_attack_frame(f"top.location = {json.dumps(url)};", on_click=True)
                self.settle_with_a_next_click()
                self.assert_page_stayed()
        # The menu's reload shows the app's entry page.
        after = len(self.control.reports)
        self.app.key("ctrl+r")
        self.control.wait_report(event="ready", href=self.app.entry_url, top=True, after=after)

    def test_print_only_from_the_apps_own_page(self):
        # A fresh app: after a frame's refused top navigations the engine can drop the page's
        # print() without asking the view (measured: nothing arrives).
        type(self).page_gone = True
        self.setUp()
        # The frame prints at once and again, with no click: no dialog by the time the driver
        # answers after it.
        self.add_attack_frame("print(); print(); report({event: 'printed'});", on_click=False)
        self.control.wait_report(event="printed")
        self.assert_page_stayed()
        self.assertEqual(dialog_windows(self.d, self.main_window), [])
        # The app's page prints: one dialog. (The driver prints once its loads have ended; should
        # the engine still put the print() off, the page asks again.)
        dialogs = []
        for _ in range(3):
            self.send(do="print")
            try:
                dialogs = wait_until(lambda: dialog_windows(self.d, self.main_window), 20,
                                     "the app's print dialog")
                break
            except AssertionError:
                continue
        try:
            self.assertEqual(len(dialogs), 1, dialogs)
        finally:
            for dialog in dialogs:
                self.d.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30)
                self.d.run(["xdotool", "key", "Escape"])
            wait_until(lambda: not dialog_windows(self.d, self.main_window), STEP,
                       "the print dialog to close")
        self.assert_page_stayed()

    def test_pointer_lock_only_for_the_apps_own_page(self):
        # A fresh app, as for printing: after the frame attacks of other cases the engine has
        # answered the page's own request with an error.
        type(self).page_gone = True
        self.setUp()
        js = ("document.onpointerlockchange = () => report({event: 'lock', locked: "
              "document.pointerLockElement !== null});"
              "document.onpointerlockerror = () => report({event: 'lock', locked: false});"
              "document.body.requestPointerLock();")
        after = len(self.control.reports)
        self.add_attack_frame(js, on_click=True)
        self.assertFalse(self.control.wait_report(event="lock", after=after)["locked"])
        # The app's page, on a click of its own.
        after = len(self.control.reports)
        self.send(do="target", tag="div", lock=True)
        self.click_target(self.control.driver["href"])
        try:
            self.assertTrue(self.control.wait_report(event="lock", after=after)["locked"])
        finally:
            self.send(do="unlock")
        self.assert_page_stayed()

    def test_full_screen_is_refused_to_an_outside_frame_the_page_allows_it(self):
        # The page lets the frame ask (allowfullscreen); the app still refuses it.
        js = ("document.onfullscreenchange = () => report({event: 'full', on: "
              "document.fullscreenElement !== null});"
              "document.onfullscreenerror = () => report({event: 'full', on: false});"
              "document.body.requestFullscreen();")
        after = len(self.control.reports)
        self.add_attack_frame(js, on_click=True, attrs={"allowfullscreen": ""})
        self.assertFalse(self.control.wait_report(event="full", after=after)["on"])
        self.assert_page_stayed()

    # -- frames -----------------------------------------------------------------------------
    def test_frames_load_outside_pages_in_place(self):
        out = self.outside.origin
        self.send(do="frame", attrs={"src": f"{out}/page?tag=frame-src"})
        self.send(do="frame", attrs={"name": "named", "src": "about:blank"})
        self.send(do="click", attrs={"href": f"{out}/page?tag=frame-link", "target": "named"})
        self.send(do="frame", attrs={"src": self.control.origin.replace("127.0.0.1", "localhost")
                                     + "/page?tag=frame-localhost"})
        # A displayable response is shown whatever its status.
        self.send(do="frame", attrs={"src": f"{out}/page?tag=frame-500&status=500"})
        for tag in ("frame-src", "frame-link", "frame-localhost", "frame-500"):
            with self.subTest(tag):
                self.assertFalse(self.control.wait_report(event="loaded", tag=tag)["top"])
        self.assert_page_stayed()
        self.assertEqual([u for u in self.d.opened_urls() if "frame-" in u], [])

    # -- downloads --------------------------------------------------------------------------
    def test_download_link_is_downloaded_not_handed_over(self):
        # The engine marks same-origin <a download> links only (on another origin, or after a
        # redirect to one, the link is a plain navigation and the rules above apply).
        for name, page, href in (("app's page", self.app.entry_url, "/model.bin"),
                                 ("page on another port", f"{self.control.origin}/driver.html",
                                  "/blob?tag=marked")):
            with self.subTest(name):
                if self.control.driver["href"] != page:
                    self.go_to(page)
                self.send(do="click", attrs={"href": href, "download": ""})
                self.wait_download_started()
                self.assert_page_stayed()
        self.assertEqual([u for u in self.d.opened_urls() if "model.bin" in u or "blob" in u], [])

    def test_undisplayable_responses_become_downloads_in_any_frame_with_any_status(self):
        cases = [
            ("main frame", dict(do="assign", url=f"{self.app.entry_url.rsplit('/', 1)[0]}/model.bin")),
            ("frame with error status",
             dict(do="frame", attrs={"src": f"{self.outside.origin}/blob?status=404"})),
        ]
        for name, command in cases:
            with self.subTest(name):
                self.send(**command)
                self.wait_download_started()
                self.assert_page_stayed()

    # -- new windows ------------------------------------------------------------------------
    def test_new_windows_go_to_the_browser_and_never_open(self):
        cases = [
            ("link to the app's own page",
             dict(tag="a", attrs={"href": self.app.entry_url, "target": "_blank"}),
             self.app.entry_url),
            ("window.open", dict(tag="div", open=f"{self.outside.origin}/page?tag=opened"),
             f"{self.outside.origin}/page?tag=opened"),
            ("mail link", dict(tag="div", open="mailto:someone@example.org"),
             "mailto:someone@example.org"),
        ]
        for name, command, url in cases:
            with self.subTest(name):
                self.send(do="target", **command)
                self.click_target(self.control.driver["href"])
                self.wait_opened(url)
                self.assertEqual(self.windows(), {self.main_window})
                self.assert_page_stayed()
        self.assertEqual(self.outside.requested("/page?tag=opened"), [])

    # -- other schemes ----------------------------------------------------------------------
    def test_file_data_mailto_and_about_are_never_handed_over(self):
        for url in ("file:///etc/hostname", "data:text/html,<p>data</p>",
                    "mailto:someone@example.org"):
            self.send(do="assign", url=url)
        # Everything the page asked for before this is settled once this arrives.
        sentinel = f"{self.outside.origin}/page?tag=sentinel"
        self.send(do="assign", url=sentinel)
        self.wait_opened(sentinel)
        self.assert_page_stayed()
        # about:blank is allowed and replaces the page.
        self.send(do="assign", url="about:blank")
        type(self).page_gone = True
        x, y = 600, 500
        wait_until(lambda: self.d.screenshot().pixel(x, y) == (255, 255, 255), STEP,
                   "the view to show about:blank")
        self.assertEqual(self.d.opened_urls()[-1:], [sentinel])
        self.assertFalse([u for u in self.d.opened_urls()
                          if u.split(":", 1)[0] in ("file", "data", "mailto", "about")
                          or u.startswith("/")])


class Closer:
    """Listens on 127.0.0.1:port and closes every connection at once, counting them."""

    def __init__(self, port):
        self.connections = 0
        self._sock = socket.create_server(("127.0.0.1", port))
        self._sock.settimeout(0.2)
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)

    def _serve(self):
        while not self._done.is_set():
            try:
                conn, _ = self._sock.accept()
            except OSError:
                continue
            conn.close()
            self.connections += 1

    def __enter__(self):
        self._thread.start()
        return self

    def close(self):
        if not self._done.is_set():
            self._done.set()
            self._thread.join()
            self._sock.close()

    def __exit__(self, *exc):
        self.close()
        return False


class EntryPageUnreachable(unittest.TestCase):
    def test_view_stays_blank_and_reload_tries_the_entry_page_again(self):
        # The engine reaches every host through a proxy that drops each connection: the entry
        # page fails to load although the app's server is up. Later the proxy works.
        proxy_port = free_port()
        page = ("<!doctype html><body style='background: rgb(0, 128, 255)'><script>"
                "fetch(%s, {method: 'POST', body: JSON.stringify({href: location.href})})"
                "</script></body>")
        with Display() as d, Collector() as collector, ExitStack() as stack:
            closer = stack.enter_context(Closer(proxy_port))
            app = stack.enter_context(App(d, web_files={"index.html": page % json.dumps(collector.url)},
                                          extra_env={"http_proxy": f"http://127.0.0.1:{proxy_port}"}))
            app.wait_window()

            def view_is_blank():
                # Below the menu bar the view keeps the window's plain white; the engine's
                # error page is a line of text at its top.
                shot = d.screenshot()
                w, h = app.size()
                return all(shot.pixel(x, y) == (255, 255, 255)
                           for y in range(32, h - 10, 2) for x in range(4, w - 10, 2))
            wait_until(lambda: closer.connections, 120, "the entry page's request")
            # The engine's error page, if any, comes right after the failure.
            blank = []
            wait_until(lambda: blank.append(view_is_blank()) or blank[-3:] == [True] * 3,
                       STEP, "a blank view")
            self.assertEqual(collector.results, [])
            closer.close()
            with Proxy(proxy_port):
                app.key("ctrl+r")
                got = collector.wait_for(1, timeout=STEP)
            self.assertEqual(got, [{"href": app.entry_url}])

if __name__ == "__main__":
    unittest.main()
