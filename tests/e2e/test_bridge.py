"""The script-message bridge in the real engine: pages served by the app's own server post to
window.webkit.messageHandlers.kelvora and report what their Promises settle with. The local
chat server on 127.0.0.1:8001 and a cross-origin frame server on 127.0.0.2 are the test's own."""

import errno
import http.server
import json
import os
import subprocess
import threading
import time
import unittest
import urllib.parse
from pathlib import Path

from harness import App, Collector, Display, PageServer, wait_until

INVALID = "无效的请求"
MISSING_BODY = "缺少请求内容"
UNSUPPORTED = "不支持的操作"
TOO_BIG = "图片太大"
NO_KEY = "钥匙串里没有 DeepSeek 密钥（服务名 deepseek-api）"
CANNOT_CONNECT = "连不上本机千问："
LOCAL_STATUS = "本机千问返回错误 "
MAX_BODY = 41943040

# Shared by every test page: report(tag, value) to the collector, ask(message) through the
# bridge giving {result} or {error, type}, and waitFile(name) until the test writes it.
PAGE_HELPERS = """
const COLLECTOR = "COLLECTOR_URL";
function report(tag, value) {
  return fetch(COLLECTOR, {method: "POST", body: JSON.stringify({tag, value})});
}
function settled(promise) {
  return promise.then(result => ({result}),
                      e => ({error: e.message, type: e.constructor.name}));
}
function ask(...message) {
  const handler = window.webkit.messageHandlers.kelvora;
  let promise;
  try { promise = handler.postMessage(...message); } catch (e) { return {threw: String(e)}; }
  if (!(promise instanceof Promise)) return {notPromise: typeof promise};
  return settled(promise);
}
async function waitFile(name) {
  for (;;) {
    // A poll the engine stops (it stops the document's loads while a main-frame load starts)
    // is asked again.
    const ok = await fetch(name, {cache: "no-store"}).then(r => r.ok, () => false);
    if (ok) return;
    await new Promise(done => setTimeout(done, 200));
  }
}
window.addEventListener("error", e => report("page-error", String(e.message)));
"""


def page(collector, script):
    return ("<!DOCTYPE html><html><head><meta charset='utf-8'></head><body><script>"
            + PAGE_HELPERS.replace("COLLECTOR_URL", collector.url)
            + "\n(async () => {\n" + script
            + "\n})().catch(e => report('page-error', String(e)));</script></body></html>")


def results_by_tag(results):
    out = {}
    for r in results:
        out.setdefault(r["tag"], r["value"])
    return out


def wait_tags(collector, *tags, timeout=180):
    results = collector.wait_for(
        lambda rs: "page-error" in {r["tag"] for r in rs}
        or set(tags) <= {r["tag"] for r in rs}, timeout)
    by_tag = results_by_tag(results)
    if "page-error" in by_tag:
        raise AssertionError(f"the page failed: {by_tag['page-error']}")
    return by_tag


class FakeChatServer:
    """The local model server on 127.0.0.1:8001, played by the test.

    The port is taken at once (waiting while another test holds it); connections are refused
    until listen() is called. Each POST is recorded; the answer depends on the body:
    {"case": "ok" | "empty" | "fail" | "echo" | "first" | "second"}, anything else gets 200
    with the body's length. "first" is held until a "release" comes, which the page sends once
    it holds the answer to "second": so the two answers reach the page in that order."""

    PORT = 8001
    LONG_500 = "错" * 1000

    def __init__(self):
        self.requests = []  # (path, headers dict, body bytes)
        self._release_first = threading.Event()
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                server.requests.append((self.path, dict(self.headers), body))
                try:
                    case = json.loads(body, strict=False).get("case")
                except (ValueError, AttributeError, UnicodeDecodeError):
                    case = None
                if case == "first":
                    server._release_first.wait(120)
                if case == "release":
                    server._release_first.set()
                status, answer = {
                    "ok": (200, '{"answer":"好的 ok"}'.encode()),
                    "empty": (200, b""),
                    "fail": (500, server.LONG_500.encode()),
                    "echo": (200, body),
                    "first": (200, b"answer 1"),
                    "second": (200, b"answer 2"),
                }.get(case, (200, f"length {len(body)}".encode()))
                self.send_response(status)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)
                self.wfile.flush()

        class Server(http.server.ThreadingHTTPServer):
            allow_reuse_address = False  # never share the port with another test's server
            daemon_threads = True

        self._server = Server(("127.0.0.1", self.PORT), Handler, bind_and_activate=False)
        deadline = time.monotonic() + 600
        while True:
            try:
                self._server.server_bind()
                break
            except OSError as e:
                if e.errno != errno.EADDRINUSE or time.monotonic() > deadline:
                    self._server.server_close()
                    raise
                time.sleep(1)
        self._thread = None

    def listen(self):
        self._server.server_activate()
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        if self._thread:
            self._server.shutdown()
        self._server.server_close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False


def write_go_file(app, name):
    (Path(app.root) / "share/kelvora/web" / name).write_text("go")


def peak_rss_kib(pid):
    """The process's peak resident memory (VmHWM) in KiB."""
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmHWM:"):
            return int(line.split()[1])
    raise AssertionError("no VmHWM")


def start_slow_secret_service(display, secret, gate):
    """A Secret Service on the display's bus that answers once `gate` exists."""
    program = os.environ.get("KELVORA_SLOW_SECRET_SERVICE")
    if not program:
        raise RuntimeError("KELVORA_SLOW_SECRET_SERVICE must name the stand-in Secret Service")
    proc = subprocess.Popen([program, secret, str(gate)], env=display.env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    display._procs.append(proc)
    wait_until(lambda: "org.freedesktop.secrets" in display.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"]).stdout,
        30, "the stand-in Secret Service")
    return proc


class BridgeTest(unittest.TestCase):
    def test_shape_and_action_checks_answer_with_their_error_texts(self):
        script = r"""
        const rows = {
          string: ["hasKey"], number: [7], array: [["hasKey"]], nullValue: [null],
          boolean: [true], date: [Object.assign(new Date(0), {action: "hasKey"})],
          noAction: [{body: "{}"}], numberAction: [{action: 5}],
          inheritedAction: [Object.create({action: "hasKey"})],
          deepseekNoBody: [{action: "deepseek"}], deepseekObjectBody: [{action: "deepseek", body: {}}],
          localNoBody: [{action: "local", body: 42}],
          wrongCase: [{action: "DeepSeek", body: "{}"}], unknown: [{action: "hasKeys"}],
          // Unpaired surrogates and U+0000 become part of the text, never its end.
          loneSurrogate: [{action: "hasKey\uD800"}], nulInside: [{action: "hasKey\u0000"}],
          // The cloud client checks the size before it looks for a key; no key is stored.
          deepseekNoKey: [{action: "deepseek", body: "{}"}],
          deepseekTooBig: [{action: "deepseek", body: "x".repeat(41943041)}],
          hasKeyExtraKeys: [{action: "hasKey", body: 1, other: [1, 2]}],
          noArgument: [],
        };
        const out = {};
        for (const [name, args] of Object.entries(rows)) out[name] = await ask(...args);
        // A page that rewrites the built-ins afterwards changes nothing for the bridge.
        String.prototype.toWellFormed = () => "local";
        Object.prototype.toString = () => "[object Array]";
        window.Promise = function () {};
        out.patchedBuiltins = await settled(webkit.messageHandlers.kelvora.postMessage({action: "hasKey"}));
        const d = Object.getOwnPropertyDescriptor(window, "webkit");
        out.webkitProperty = [d.writable, d.enumerable, d.configurable];
        await report("rows", out);
        """
        with Display() as d, Collector() as c:
            d.start_keyring()
            with FakeChatServer() as chat:
                chat.listen()
                with App(d, web_files={"index.html": page(c, script)}) as app:
                    app.wait_window()
                    rows = wait_tags(c, "rows")["rows"]
                self.assertEqual(chat.requests, [], "no check lets a message through")

        def error(text):
            return {"error": text, "type": "Error"}

        expected = {
            "string": error(INVALID), "number": error(INVALID), "array": error(INVALID),
            "nullValue": error(INVALID), "boolean": error(INVALID), "date": error(INVALID),
            "noAction": error(INVALID), "numberAction": error(INVALID),
            "inheritedAction": error(INVALID),
            "deepseekNoBody": error(MISSING_BODY), "deepseekObjectBody": error(MISSING_BODY),
            "localNoBody": error(MISSING_BODY),
            "wrongCase": error(UNSUPPORTED), "unknown": error(UNSUPPORTED),
            "loneSurrogate": error(UNSUPPORTED), "nulInside": error(UNSUPPORTED),
            "deepseekNoKey": error(NO_KEY), "deepseekTooBig": error(TOO_BIG),
            "hasKeyExtraKeys": {"result": False},
            # As the engine's own handler answers a call without its argument.
            "noArgument": {"error": "Not enough arguments", "type": "TypeError"},
            "patchedBuiltins": {"result": False},
            "webkitProperty": [False, True, False],
        }
        for name, want in expected.items():
            self.assertEqual(rows.get(name), want, name)

    def test_has_key_reads_the_keyring_anew_for_each_message(self):
        script = r"""
        await report("before", await ask({action: "hasKey"}));
        await waitFile("key-stored.txt");
        await report("after", await ask({action: "hasKey"}));
        """
        with Display() as d, Collector() as c:
            d.start_keyring()
            with App(d, web_files={"index.html": page(c, script)}) as app:
                app.wait_window()
                self.assertEqual(wait_tags(c, "before")["before"], {"result": False})
                d.store_secret({"service": "deepseek-api"}, "  sk-test-key\n")
                write_go_file(app, "key-stored.txt")
                self.assertEqual(wait_tags(c, "after")["after"], {"result": True})

    def test_local_requests_reach_the_local_server_and_come_back_in_answer_order(self):
        script = r"""
        await report("refused", await ask({action: "local", body: '{"case":"ok"}'}));
        await waitFile("listening.txt");
        const out = {};
        for (const c of ["ok", "empty", "fail"])
          out[c] = await ask({action: "local", body: JSON.stringify({case: c})});
        // Unpaired surrogates arrive as U+FFFD, U+0000 stays, nothing is cut.
        out.echo = await ask({action: "local", body: '{"case":"echo","t":"a\uD800b\uDC00\u0000c"}'});
        out.atLimit = await ask({action: "local", body: "x".repeat(41943040)});
        out.overLimit = await ask({action: "local", body: "x".repeat(41943041)});
        // 13,981,014 three-byte characters: fewer UTF-16 units than the limit, more bytes.
        out.overLimitInBytes = await ask({action: "local", body: "\u4e2d".repeat(13981014)});
        const order = [];
        const first = ask({action: "local", body: '{"case":"first"}'}).then(r => (order.push("first"), r));
        const second = ask({action: "local", body: '{"case":"second"}'}).then(r => (order.push("second"), r));
        out.second = await second;
        await ask({action: "local", body: '{"case":"release"}'});
        out.first = await first;
        out.order = order;
        await report("local", out);
        """
        with Display() as d, Collector() as c, FakeChatServer() as chat:
            with App(d, web_files={"index.html": page(c, script)}) as app:
                app.wait_window()
                refused = wait_tags(c, "refused")["refused"]
                chat.listen()
                write_go_file(app, "listening.txt")
                out = wait_tags(c, "local", timeout=300)["local"]

        self.assertEqual(refused.get("type"), "Error")
        self.assertTrue(refused.get("error", "").startswith(CANNOT_CONNECT), refused)
        self.assertGreater(len(refused["error"]), len(CANNOT_CONNECT), "the description follows")

        self.assertEqual(out["ok"], {"result": '{"answer":"好的 ok"}'})
        self.assertEqual(out["empty"], {"result": ""})
        self.assertEqual(out["fail"], {"error": LOCAL_STATUS + "500：" + "错" * 300, "type": "Error"})
        self.assertEqual(out["echo"], {"result": '{"case":"echo","t":"a\ufffdb\ufffd\u0000c"}'})
        self.assertEqual(out["atLimit"], {"result": f"length {MAX_BODY}"})
        self.assertEqual(out["overLimit"], {"error": TOO_BIG, "type": "Error"})
        self.assertEqual(out["overLimitInBytes"], {"error": TOO_BIG, "type": "Error"})
        self.assertEqual(out["first"], {"result": "answer 1"})
        self.assertEqual(out["second"], {"result": "answer 2"})
        self.assertEqual(out["order"], ["second", "first"])

        bodies = [body for _, _, body in chat.requests]
        self.assertIn('{"case":"echo","t":"a\ufffdb\ufffd\u0000c"}'.encode(), bodies)
        self.assertIn(b"x" * MAX_BODY, bodies)
        self.assertFalse([b for b in bodies if len(b) > MAX_BODY], "over the limit: nothing sent")
        for path, headers, _ in chat.requests:
            self.assertEqual(path, "/v1/chat/completions")
            self.assertNotIn("Authorization", headers)

    def test_sub_frames_and_a_document_without_host_never_reach_the_services(self):
        # Each frame posts through its own window's handler. A same-origin frame can also run
        # code in the main frame (parent.webkit..., like parent.eval): that is the main frame's
        # own message, so it is answered as one.
        frame_script = r"""
        const tag = "FRAME_TAG";
        const out = {};
        out.local = await ask({action: "local", body: '{"case":"ok"}'});
        out.hasKey = await ask({action: "hasKey"});
        try {
          out.parent = await settled(parent.webkit.messageHandlers.kelvora.postMessage({action: "hasKey"}));
        } catch (e) {
          out.parent = {threw: e.name};
        }
        await report(tag, out);
        """
        blob_script = r"""
        await report("blob", {href: location.href.slice(0, 5), local: await ask({action: "local", body: '{"case":"ok"}'}),
                              hasKey: await ask({action: "hasKey"})});
        """
        main_script = r"""
        const blobPage = BLOB_PAGE;
        await waitFile("frames-done.txt");
        location.href = URL.createObjectURL(new Blob([blobPage], {type: "text/html"}));
        """
        with Display() as d, Collector() as c, FakeChatServer() as chat:
            d.start_keyring()
            chat.listen()
            cross_page = page(c, frame_script.replace("FRAME_TAG", "cross"))
            with PageServer("127.0.0.2", {"cross.html": cross_page}) as cross:
                blob_page = json.dumps(page(c, blob_script)).replace("</", "<\\/")
                main = page(c, main_script.replace("BLOB_PAGE", blob_page))
                main = main.replace("<body>", "<body><iframe src='same.html'></iframe>"
                                    f"<iframe src='{cross.url}cross.html'></iframe>")
                files = {"index.html": main,
                         "same.html": page(c, frame_script.replace("FRAME_TAG", "same"))}
                with App(d, web_files=files) as app:
                    app.wait_window()
                    frames = wait_tags(c, "same", "cross")
                    write_go_file(app, "frames-done.txt")
                    blob = wait_tags(c, "blob")["blob"]
            self.assertEqual(chat.requests, [], "no frame's message reached the local server")

        invalid = {"error": INVALID, "type": "Error"}
        for tag in ("same", "cross"):
            self.assertEqual(frames[tag]["local"], invalid, tag)
            self.assertEqual(frames[tag]["hasKey"], invalid, tag)
        self.assertEqual(frames["same"]["parent"], {"result": False})
        self.assertEqual(frames["cross"]["parent"], {"threw": "SecurityError"})
        self.assertEqual(blob, {"href": "blob:", "local": invalid, "hasKey": invalid})


    def test_only_the_apps_own_origin_reaches_the_services(self):
        # Any local process may serve a page on another port of 127.0.0.1, and the app keeps
        # such pages in its view: loaded in the main frame, it must still get nothing.
        own_script = r"""
        await report("own", await ask({action: "local", body: '{"case":"ok"}'}));
        location.href = "OTHER_URL?app=" + encodeURIComponent(location.origin);
        """
        # It first follows a link to the app's own origin whose response becomes a download:
        # the frame then looks as if it were going there, but still shows the other page.
        other_script = r"""
        location.href = new URLSearchParams(location.search).get("app") + "/model.bin";
        await waitFile("download-started.txt");
        const out = {};
        for (const action of ["hasKey", "local", "deepseek"])
          out[action] = await ask({action, body: '{"case":"ok"}'});
        out.href = location.href;
        await report("other", out);
        """
        with Display() as d, Collector() as c, FakeChatServer() as chat:
            d.store_secret({"service": "deepseek-api"}, "sk-test-key")
            chat.listen()
            files = {"steal.html": page(c, other_script)}
            with PageServer("127.0.0.1", files) as other:
                own = page(c, own_script.replace("OTHER_URL", other.url + "steal.html"))
                with App(d, web_files={"index.html": own, "model.bin": "\0" * 64}) as app:
                    main = app.wait_window()
                    wait_until(lambda: app.windows() - {main}, 60, "the download's save dialog")
                    files["download-started.txt"] = "go"
                    results = wait_tags(c, "own", "other")
        invalid = {"error": INVALID, "type": "Error"}
        self.assertEqual(results["own"], {"result": '{"answer":"好的 ok"}'})
        self.assertEqual(results["other"], {"hasKey": invalid, "local": invalid, "deepseek": invalid,
                                            "href": other.url + "steal.html?app=" + urllib.parse.quote(
                                                app.entry_url.rsplit("/", 1)[0], safe="")})
        self.assertEqual(len(chat.requests), 1, "only the app's own page reached the local server")

    def test_refused_bodies_cost_the_app_no_memory(self):
        # A cross-origin frame posts three 300 MB bodies; the app's own page posts one, which
        # is over the size limit. None may be copied into the app.
        big = 'const big = "x".repeat(300 * 1024 * 1024);'
        frame_script = big + r"""
        await report("frame-ready", true);
        await waitFile("go.txt");
        const out = [];
        for (let i = 0; i < 3; i++) out.push(await ask({action: "local", body: big}));
        await report("frame", out);
        """
        main_script = big + r"""
        await report("main-ready", true);
        await waitFile("own-go.txt");
        await report("own", await ask({action: "local", body: big}));
        """
        with Display() as d, Collector() as c, FakeChatServer() as chat:
            chat.listen()
            files = {"frame.html": page(c, frame_script)}
            with PageServer("127.0.0.2", files) as cross:
                main = page(c, main_script).replace(
                    "<body>", f"<body><iframe src='{cross.url}frame.html'></iframe>")
                with App(d, web_files={"index.html": main}) as app:
                    app.wait_window()
                    wait_tags(c, "frame-ready", "main-ready", timeout=300)
                    before = peak_rss_kib(app.proc.pid)
                    files["go.txt"] = "go"
                    frame = wait_tags(c, "frame", timeout=240)["frame"]
                    write_go_file(app, "own-go.txt")
                    own = wait_tags(c, "own", timeout=120)["own"]
                    after = peak_rss_kib(app.proc.pid)
        print(f"\napp peak RSS (VmHWM): {before // 1024} MiB before, {after // 1024} MiB after"
              " three refused 300 MiB posts and one over the limit")
        self.assertEqual(frame, [{"error": INVALID, "type": "Error"}] * 3)
        self.assertEqual(own, {"error": TOO_BIG, "type": "Error"})
        self.assertEqual(chat.requests, [])
        self.assertLess(after - before, 100 * 1024, "a refused body was copied into the app")

    def test_a_late_key_lookup_holds_up_neither_drawing_nor_other_calls(self):
        script = r"""
        let frames = 0;
        (function tick() { frames++; requestAnimationFrame(tick); })();
        const nextFrames = n => new Promise(done => {
          const until = frames + n;
          (function check() { frames >= until ? done() : requestAnimationFrame(check); })();
        });
        let lookupSettled = false;
        const lookup = ask({action: "hasKey"}).then(r => (lookupSettled = true, r));
        const out = {};
        await nextFrames(10);
        out.unsupported = await ask({action: "hasKeys"});
        out.local = await ask({action: "local", body: '{"case":"ok"}'});
        await nextFrames(10);
        out.lookupSettled = lookupSettled;
        await report("while-waiting", out);
        await report("lookup", await lookup);
        """
        with Display() as d, Collector() as c, FakeChatServer() as chat:
            chat.listen()
            gate = d.tmp / "secret-service-gate"
            start_slow_secret_service(d, " sk-late-key\n", gate)
            with App(d, web_files={"index.html": page(c, script)}) as app:
                app.wait_window()
                waiting = wait_tags(c, "while-waiting", timeout=60)["while-waiting"]
                gate.touch()
                lookup = wait_tags(c, "lookup", timeout=60)["lookup"]
        self.assertEqual(waiting, {"unsupported": {"error": UNSUPPORTED, "type": "Error"},
                                   "local": {"result": '{"answer":"好的 ok"}'},
                                   "lookupSettled": False})
        self.assertEqual(lookup, {"result": True})

    def test_a_key_service_that_never_answers_means_no_key_after_the_bound(self):
        script = r"""
        await report("never", {hasKey: await ask({action: "hasKey"}),
                               deepseek: await ask({action: "deepseek", body: "{}"})});
        """
        with Display() as d, Collector() as c:
            start_slow_secret_service(d, "sk-never", d.tmp / "never-created")
            with App(d, web_files={"index.html": page(c, script)},
                     extra_env={"KELVORA_TEST_KEY_TIMEOUT_MS": "1500"}) as app:
                app.wait_window()
                never = wait_tags(c, "never", timeout=60)["never"]
        self.assertEqual(never, {"hasKey": {"result": False},
                                 "deepseek": {"error": NO_KEY, "type": "Error"}})


if __name__ == "__main__":
    unittest.main()
