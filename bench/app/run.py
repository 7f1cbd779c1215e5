"""Startup of the app against WebKitGTK's own MiniBrowser on the same page.

For each side: time from exec to the entry page's load event, and resident memory once the
page has loaded (the UI process alone, and with the engine's helper processes it started).
Our app serves the page with its own StaticServer; MiniBrowser gets the same page from
StaticServer run standalone (bench/server's serve tool). Both run under a fresh Xvfb display,
private session bus and empty XDG dirs each round, with the same renderer setting, taking
turns; each figure is the median of its rounds.

Usage: /usr/bin/python3 bench/app/run.py [build-dir]      (BENCH_ROUNDS, default 5)
"""

import os
import statistics
import subprocess
import sys
import time
from pathlib import Path

repo = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(repo / "tests/e2e"))
from harness import App, Collector, Display, free_port, wait_until, _end  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"

PAGE = """<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>基准</title>
<style>body { font-family: sans-serif; background: #f4f2ee; }</style></head>
<body><main><h1>凯沃拉3D空间设计</h1><p>startup benchmark page</p></main>
<script>
addEventListener("load", () => fetch("COLLECTOR", {method: "POST",
  body: JSON.stringify({loadedAt: performance.timeOrigin + performance.now()})}));
</script></body></html>
"""


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = open(f"/proc/{entry}/stat").read()
                ppid = int(stat[stat.rindex(")") + 2:].split()[1])
            except (OSError, ValueError):
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        for c in children.get(p, []):
            found.append(c)
            todo.append(c)
    return found


def measure(pid, collector, started_wall):
    loaded = collector.wait_for(1, 180)[0]["loadedAt"] / 1000.0
    time.sleep(2)  # let the engine settle after the load
    ui = rss_kib(pid)
    total = ui + sum(rss_kib(p) for p in descendants(pid))
    return loaded - started_wall, ui, total


def run_ours():
    with Display() as d, Collector() as c:
        app = App(d, web_files={"index.html": PAGE.replace("COLLECTOR", c.url)})
        started = time.time()
        with app:
            return measure(app.proc.pid, c, started)


def run_minibrowser(serve, renderer_env):
    with Display() as d, Collector() as c:
        web = d.tmp / "web"
        web.mkdir()
        (web / "index.html").write_text(PAGE.replace("COLLECTOR", c.url))
        port = free_port()
        server = subprocess.Popen([str(serve), str(web), str(port)])
        d._procs.append(server)
        wait_until(lambda: subprocess.run(["curl", "-sf", "-o", "/dev/null",
                                           f"http://127.0.0.1:{port}/index.html"]).returncode == 0,
                   30, "the standalone server")
        env = dict(d.env, **renderer_env)
        started = time.time()
        browser = subprocess.Popen([MINIBROWSER, f"http://127.0.0.1:{port}/index.html"], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        d._procs.append(browser)
        try:
            return measure(browser.pid, c, started)
        finally:
            _end(browser)


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    os.environ["KELVORA_BUNDLE"] = str(build / "bundle")
    serve = build / "bench/server/kelvora_server_bench_serve"
    if not (build / "bundle/bin/kelvora").exists() or not serve.exists():
        sys.exit(f"build the app and {serve.name} in {build} first")
    # The app decides its renderer itself; MiniBrowser gets the same decision.
    renderer_env = {}
    if not list(Path("/dev").glob("dri/renderD*")):
        renderer_env["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1"

    rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
    ours, peer = [], []
    for _ in range(rounds):
        ours.append(run_ours())
        peer.append(run_minibrowser(serve, renderer_env))

    def med(values, i):
        return statistics.median(v[i] for v in values)

    print(f"startup, median of {rounds} rounds        kelvora   MiniBrowser   ratio")
    rows = [("exec -> load event (ms)", 0, 1000.0),
            ("RSS UI process (MiB)", 1, 1 / 1024),
            ("RSS with engine processes (MiB)", 2, 1 / 1024)]
    for label, i, scale in rows:
        a, b = med(ours, i) * scale, med(peer, i) * scale
        print(f"{label:34s} {a:9.1f}   {b:11.1f}   {a / b:5.2f}")


if __name__ == "__main__":
    main()
