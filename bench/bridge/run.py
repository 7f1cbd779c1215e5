"""The script-message bridge against the page fetching the local chat server directly.

One app run under a fresh Xvfb display. A stand-in for the local model server on
127.0.0.1:8001 answers every POST at once with the length of the body it read. The page, served
by the app, measures in turns:

- round trips of "local" messages through the bridge (page -> web-process extension -> app ->
  HTTP request -> reply -> page) against fetch() POSTs of the same body from the page to the
  same server, one after another and with 20 in flight;
- round trips of a message the bridge turns down at once ("不支持的操作"), the bridge alone;
- one 40 MiB body (the largest the clients forward) through the bridge against the same body
  fetched directly: the time from the call in the page until the server has read all of it,
  and until the answer is back in the page.

It also reads the peak resident memory of the app and its web process before and after the
40 MiB bridge sends, then after the fetch sends, in units of the body's size (roughly how many
copies of the body are alive at the peak).

Usage: /usr/bin/python3 bench/bridge/run.py [build-dir]      (BENCH_ROUNDS, default 5)
"""

import http.server
import os
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

repo = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(repo / "tests/e2e"))
from harness import App, BackgroundServer, Collector, Display, bind_when_free  # noqa: E402

MAX_BODY = 41943040

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
const COLLECTOR = "COLLECTOR_URL", ROUNDS = ROUND_COUNT, N = 200;
const report = (tag, value) => fetch(COLLECTOR, {method: "POST", body: JSON.stringify({tag, value})});
const waitFile = async (name) => {
  while (!(await fetch(name, {cache: "no-store"})).ok) await new Promise(r => setTimeout(r, 100));
};
const bridge = (message) => window.webkit.messageHandlers.kelvora.postMessage(message);
const url = "http://127.0.0.1:8001/v1/chat/completions";
const small = JSON.stringify({model: "qwen", messages: [{role: "user", content: "你好，凯沃拉"}]});
const ways = {
  bridge: () => bridge({action: "local", body: small}),
  fetch: () => fetch(url, {method: "POST", body: small}).then(r => r.text()),
  checkOnly: () => bridge({action: "none"}).catch(() => null),
};
async function seconds(fn, n, inFlight = 1) {
  const t = performance.now();
  let started = 0;
  await Promise.all(Array.from({length: inFlight}, async () => {
    while (started < n) { started++; await fn(); }
  }));
  return (performance.now() - t) / 1000;
}
const now = () => performance.timeOrigin + performance.now();
(async () => {
  for (const fn of Object.values(ways)) await seconds(fn, 20);  // warm-up
  const perSecond = {bridge: [], fetch: [], checkOnly: [], bridge20: [], fetch20: []};
  for (let r = 0; r < ROUNDS; r++) {
    for (const [name, fn] of Object.entries(ways)) perSecond[name].push(N / await seconds(fn, N));
    for (const name of ["bridge", "fetch"]) perSecond[name + "20"].push(N / await seconds(ways[name], N, 20));
  }
  const big = "x".repeat(41943040);
  const bigTimes = {bridge: [], fetch: []}, bigStarts = {bridge: [], fetch: []};
  const answers = new Set();
  await report("before-big", null);
  await waitFile("go-big.txt");
  for (let r = 0; r < 3; r++) {
    const t = performance.now();
    bigStarts.bridge.push(now());
    answers.add(await bridge({action: "local", body: big}));
    bigTimes.bridge.push(performance.now() - t);
  }
  await report("bridge-big", null);
  await waitFile("go-fetch.txt");
  for (let r = 0; r < 3; r++) {
    const t = performance.now();
    bigStarts.fetch.push(now());
    answers.add(await fetch(url, {method: "POST", body: big}).then(r => r.text()));
    bigTimes.fetch.push(performance.now() - t);
  }
  await report("done", {perSecond, bigTimes, bigStarts, answers: [...answers]});
})().catch(e => report("error", String(e)));
</script></body></html>
"""


class InstantChatServer(BackgroundServer):
    """127.0.0.1:8001, answering each POST at once (keep-alive, CORS for the direct fetch)."""

    def __init__(self):
        self.big_read = []  # wall-clock time at which each 40 MiB body had been read whole
        received = self.big_read

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                remaining = length
                while remaining:
                    remaining -= len(self.rfile.read(min(remaining, 1 << 20)))
                if length == MAX_BODY:
                    received.append(time.time() * 1000)
                answer = f"length {length}".encode()
                self.send_response(200)
                self.send_header("Access-Control-Allow-Origin", "*")
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(answer)))
                self.end_headers()
                self.wfile.write(answer)

        self._server = bind_when_free(("127.0.0.1", 8001), Handler)
        self._server.socket.listen(128)  # 20 requests in flight open 20 connections at once


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def web_process(pid):
    """The WebKitWebProcess started (through the sandbox launcher) by the app."""
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                exe = os.readlink(f"/proc/{entry}/exe")
                ancestors, p = [], int(entry)
                while p > 1:
                    stat = open(f"/proc/{p}/stat").read()
                    p = int(stat[stat.rindex(")") + 2:].split()[1])
                    ancestors.append(p)
            except (OSError, ValueError):
                continue
            if exe.endswith("WebKitWebProcess") and pid in ancestors:
                return int(entry)
    return None


def start_profile():
    """With BENCH_PROFILE=<file>, a whole-system perf profile of the three 40 MiB bridge sends."""
    out = os.environ.get("BENCH_PROFILE")
    if not out:
        return None
    return subprocess.Popen(["perf", "record", "-a", "-g", "-F", "997", "-e", "cpu-clock", "-o", out],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def stop_profile(profile):
    if profile:
        profile.send_signal(signal.SIGINT)
        profile.wait(60)


def wait_tag(collector, tag):
    results = collector.wait_for(lambda rs: any(r["tag"] in (tag, "error") for r in rs), 1200)
    found = {r["tag"]: r["value"] for r in results}
    if "error" in found:
        sys.exit(f"the bench page failed: {found['error']}")
    return found[tag]


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    os.environ["KELVORA_BUNDLE"] = str(build / "bundle")
    if not (build / "bundle/lib/kelvora/libkelvora-extension.so").exists():
        sys.exit(f"build kelvora and kelvora_extension in {build} first")
    rounds = int(os.environ.get("BENCH_ROUNDS", "5"))

    with Display() as d, Collector() as c, InstantChatServer() as chat:
        page = PAGE.replace("COLLECTOR_URL", c.url).replace("ROUND_COUNT", str(rounds))
        with App(d, web_files={"index.html": page}) as app:
            wait_tag(c, "before-big")
            web = web_process(app.proc.pid)
            peaks = [(peak_kib(app.proc.pid), peak_kib(web) if web else 0)]
            profile = start_profile()
            (Path(app.root) / "share/kelvora/web/go-big.txt").write_text("go")
            wait_tag(c, "bridge-big")
            stop_profile(profile)
            peaks.append((peak_kib(app.proc.pid), peak_kib(web) if web else 0))
            (Path(app.root) / "share/kelvora/web/go-fetch.txt").write_text("go")
            done = wait_tag(c, "done")
            peaks.append((peak_kib(app.proc.pid), peak_kib(web) if web else 0))

    if done["answers"] != [f"length {MAX_BODY}"]:
        sys.exit(f"unexpected answers to the 40 MiB body: {done['answers']}")
    per_second = {k: statistics.median(v) for k, v in done["perSecond"].items()}
    big = {k: statistics.median(v) for k, v in done["bigTimes"].items()}
    starts = done["bigStarts"]["bridge"] + done["bigStarts"]["fetch"]
    arrived = [end - start for start, end in zip(starts, chat.big_read)]
    arrival = {"bridge": statistics.median(arrived[:3]), "fetch": statistics.median(arrived[3:])}
    print(f"bridge, median of {rounds} rounds of 200 (40 MiB: of 3)        ours      peer   ratio"
          "   (ours: the bridge; peer: the page's own fetch)")

    def row(label, ours, peer):
        print(f"{label:<44}{ours:9.0f} {peer:9.0f}   {ours / peer:5.2f}")

    row("'local' round trips per second, one by one", per_second["bridge"], per_second["fetch"])
    row("'local' round trips per second, 20 in flight", per_second["bridge20"], per_second["fetch20"])
    row("turned-down message round trips per second", per_second["checkOnly"], per_second["fetch"])
    row("40 MiB body: call until the server has it (ms)", arrival["bridge"], arrival["fetch"])
    row("40 MiB body: call until the answer (ms)", big["bridge"], big["fetch"])
    print(f"load average {os.getloadavg()[0]:.1f}")
    kib = MAX_BODY / 1024
    growth = [[(later[i] - earlier[i]) / kib for i in (0, 1)]
              for earlier, later in zip(peaks, peaks[1:])]
    print("peak memory growth in 40 MiB bodies, app / web process: "
          f"bridge sends {growth[0][0]:.1f} / {growth[0][1]:.1f}, "
          f"then fetch sends {growth[1][0]:.1f} / {growth[1][1]:.1f} more")


if __name__ == "__main__":
    main()
