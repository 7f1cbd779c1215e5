"""Startup of the app against WebKitGTK's own MiniBrowser, on the default page.

Figures for each side, from one run (rounds taken in turns, each figure the median of its
rounds):
- exec -> the entry page's load event;
- exec -> the first frame of the 3D room drawn: the page marks it with
  performance.mark("kelvora:room-drawn");
- resident memory once the room is drawn and the engine has settled: RSS of the UI process,
  and RSS and PSS of the UI process with the engine processes it started.

The page is a bench copy of the page folder whose index.html gets one script before </head>
(every other byte as built). It observes the load event and the mark (buffered, so it does not
matter who runs first) and posts performance.timeOrigin + the entry's time to the bench's
collector. Our app serves the copy from a bundle copy with its own server; MiniBrowser gets the
same folder from nginx (one worker, sendfile). Both run under a fresh Xvfb display, private
session bus and empty XDG dirs each round, with the same engine renderer setting, and in a
window of the same size (MiniBrowser's; our app is given it as the size saved by an earlier
run), since memory and drawing grow with it.

Usage: python3 bench/app/run.py [build-dir]
  BENCH_ROUNDS   rounds per side (default 5)
  BENCH_PAGE     another page folder to bench instead of the bundle's
  BENCH_SIDES    "ours", "peer" or both (default)
  BENCH_PEER_ENV extra environment for MiniBrowser, e.g. "GSK_RENDERER=cairo"
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

repo = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(repo / "tests/e2e"))
from harness import App, Collector, Display, free_port, wait_until, _end  # noqa: E402

MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkitgtk-6.0/MiniBrowser"
ROOM_MARK = "kelvora:room-drawn"
LOAD_TIMEOUT = 90
SETTLE_SECONDS = 2

PROBE = """<script>
(() => {
  const report = (data) => fetch("COLLECTOR", {method: "POST", body: JSON.stringify(data)});
  addEventListener("load", () => report({loadedAt: performance.timeOrigin + performance.now()}));
  new PerformanceObserver((list, observer) => {
    for (const entry of list.getEntries()) {
      if (entry.name !== "MARK") continue;
      observer.disconnect();
      report({roomDrawnAt: performance.timeOrigin + entry.startTime});
    }
  }).observe({type: "mark", buffered: true});
})();
</script>
"""


def page_copy(source, dest, probe):
    """A copy of the page folder with probe (a script element) put before </head>."""
    shutil.copytree(source, dest)
    index = dest / "index.html"
    html = index.read_text(encoding="utf-8")
    if "</head>" not in html:
        sys.exit(f"{source}/index.html has no </head> to put the probe before")
    index.write_text(html.replace("</head>", probe + "</head>", 1), encoding="utf-8")
    # nginx's worker reads the folder as an unprivileged user.
    for path in [dest, *dest.rglob("*")]:
        path.chmod(0o755 if path.is_dir() else 0o644)


def bench_copy(source, dest, collector_url):
    page_copy(source, dest, PROBE.replace("COLLECTOR", collector_url).replace("MARK", ROOM_MARK))


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/{'status' if field == 'VmRSS' else 'smaps_rollup'}") as f:
            for line in f:
                if line.startswith(field + ":"):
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


def measure(pid, collector, before, started_wall, expect_mark):
    """(load s, room s or None, RSS UI KiB, RSS all KiB, PSS all KiB) for one launch."""
    def reports():
        got = {}
        for r in collector.results[before:]:
            got.update(r)
        done = "loadedAt" in got and ("roomDrawnAt" in got or not expect_mark)
        return got if done else None
    try:
        got = wait_until(reports, LOAD_TIMEOUT, "the page's load event and room mark", 0.05)
    except AssertionError:
        raise AssertionError(f"no load event or room mark; the page reported "
                             f"{collector.results[before:]}") from None
    time.sleep(SETTLE_SECONDS)  # let the engine settle before reading memory
    procs = [pid] + descendants(pid)
    room = got.get("roomDrawnAt")
    return (got["loadedAt"] / 1000.0 - started_wall,
            room / 1000.0 - started_wall if room else None,
            status_kib(pid, "VmRSS"),
            sum(status_kib(p, "VmRSS") for p in procs),
            sum(status_kib(p, "Pss") for p in procs))


def window_size(d, pid):
    """The largest visible window of the process, (width, height)."""
    sizes = []
    for wid in d.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)]).stdout.split():
        out = d.run(["xdotool", "getwindowgeometry", "--shell", wid]).stdout
        g = dict(line.split("=", 1) for line in out.split() if "=" in line)
        if "WIDTH" in g and "HEIGHT" in g:
            sizes.append((int(g["WIDTH"]), int(g["HEIGHT"])))
    return max(sizes, key=lambda s: s[0] * s[1]) if sizes else None


def give_window_size(d, size):
    """Our app on display d opens its window at size (w, h), as saved by an earlier run."""
    if size:
        state = d.state_home / "kelvora"
        state.mkdir(parents=True)
        (state / "KelvoraMainWindow").write_text(
            f"[KelvoraMainWindow]\nwidth={size[0]}\nheight={size[1]}\n")


def start_minibrowser(d, url, renderer_env, browser=MINIBROWSER):
    browser = subprocess.Popen([browser, url], env=dict(d.env, **renderer_env),
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    d._procs.append(browser)
    return browser


def run_ours(web, collector, expect_mark, size):
    with Display() as d:
        give_window_size(d, size)
        app = App(d, web_dir=web)
        before = len(collector.results)
        started = time.time()
        with app:
            return measure(app.proc.pid, collector, before, started, expect_mark)


def run_minibrowser(url, collector, renderer_env, expect_mark):
    with Display() as d:
        before = len(collector.results)
        started = time.time()
        browser = start_minibrowser(d, url, renderer_env)
        try:
            return measure(browser.pid, collector, before, started, expect_mark) + (
                window_size(d, browser.pid),)
        finally:
            _end(browser)


def once(side, launch):
    """One launch. A launch that never reports (its engine process died at start, seen now and
    then on a loaded machine, on both sides) is taken again once; a second failure leaves the
    round out for that side. Both are said on stderr and counted in the table."""
    for attempt in (1, 2):
        try:
            return launch()
        except AssertionError as e:
            print(f"{side}: launch {attempt} failed: {e}", file=sys.stderr)
            failures[side] += 1
    return None


class Nginx:
    def __init__(self, root, work):
        self.port = free_port()
        conf = work / "nginx.conf"
        conf.write_text(f"""worker_processes 1;
daemon off;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 1024; }}
http {{
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  access_log off;
  sendfile on;
  client_body_temp_path {work}/body;
  proxy_temp_path {work}/proxy;
  fastcgi_temp_path {work}/fastcgi;
  uwsgi_temp_path {work}/uwsgi;
  scgi_temp_path {work}/scgi;
  server {{
    listen 127.0.0.1:{self.port};
    root {root};
  }}
}}
""")
        self.proc = subprocess.Popen(["nginx", "-c", str(conf), "-p", str(work)],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.url = f"http://127.0.0.1:{self.port}/index.html"
        wait_until(lambda: subprocess.run(["curl", "-sf", "-o", "/dev/null", self.url])
                   .returncode == 0, 30, "nginx")

    def stop(self):
        _end(self.proc)


failures = {"ours": 0, "peer": 0}


def loadavg():
    return " ".join(open("/proc/loadavg").read().split()[:3])


def bench_build():
    """The build folder named on the command line (default build/), once it has what a run
    needs: the staged app, and nginx to serve the peer."""
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    os.environ["KELVORA_BUNDLE"] = str(build / "bundle")
    if not (build / "bundle/bin/kelvora").exists():
        sys.exit(f"build the app in {build} first")
    if not shutil.which("nginx"):
        sys.exit("nginx is missing (Debian package nginx-light)")
    return build


def main():
    build = bench_build()
    source = Path(os.environ.get("BENCH_PAGE") or build / "bundle/share/kelvora/web")
    rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
    sides = os.environ.get("BENCH_SIDES", "ours,peer")
    # Both keep the engine's own renderer choice; e.g. BENCH_PEER_ENV="GSK_RENDERER=cairo"
    # gives the peer our GTK renderer choice too.
    renderer_env = dict(kv.split("=", 1) for kv in os.environ.get("BENCH_PEER_ENV", "").split())

    work = Path(tempfile.mkdtemp(prefix="kelvora-app-bench-"))
    work.chmod(0o755)
    nginx = None
    try:
        with Collector() as collector:
            web = work / "web"
            bench_copy(source, web, collector.url)
            # Without the mark in the page only the load and memory figures can be taken.
            expect_mark = any(
                ROOM_MARK in p.read_text(errors="replace") for p in source.rglob("*")
                if p.suffix in (".js", ".html") and "node_modules" not in p.parts)
            nginx = Nginx(web, work)
            load_before = loadavg()
            ours, peer = [], []
            size = None
            for _ in range(rounds):
                if "peer" in sides:
                    result = once("peer", lambda: run_minibrowser(nginx.url, collector,
                                                                  renderer_env, expect_mark))
                    if result:
                        peer.append(result)
                        size = result[-1] or size
                if "ours" in sides:
                    result = once("ours", lambda: run_ours(web, collector, expect_mark, size))
                    if result:
                        ours.append(result)
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)

    def med(values, i):
        present = [v[i] for v in values if v[i] is not None]
        return statistics.median(present) if present else None

    print(f"startup on {source}, median of {rounds} rounds, load average {load_before} -> "
          f"{loadavg()}; window {'x'.join(map(str, size)) if size else 'as each opens it'}")
    print(f"{'':34s} {'kelvora':>9s}   {'MiniBrowser':>11s}   {'ratio':>5s}")
    rows = [("exec -> load event (ms)", 0, 1000.0),
            ("exec -> room drawn (ms)", 1, 1000.0),
            ("RSS UI process (MiB)", 2, 1 / 1024),
            ("RSS with engine processes (MiB)", 3, 1 / 1024),
            ("PSS with engine processes (MiB)", 4, 1 / 1024)]
    for label, i, scale in rows:
        a, b = med(ours, i), med(peer, i)
        cell = lambda v: f"{v * scale:9.1f}" if v is not None else f"{'-':>9s}"
        ratio = f"{a / b:5.2f}" if a is not None and b else "    -"
        print(f"{label:34s} {cell(a)}   {cell(b):>11s}   {ratio}")
    if any(failures.values()):
        print(f"failed launches (retried or left out): kelvora {failures['ours']}, "
              f"MiniBrowser {failures['peer']}")
    if not expect_mark:
        print(f"(the page does not call performance.mark(\"{ROOM_MARK}\"): no room figure)")
    if os.environ.get("BENCH_RAW"):
        for side, values in (("ours", ours), ("peer", peer)):
            for v in values:
                print(side, *(f"{x:.3f}" if isinstance(x, float) else x for x in v))


if __name__ == "__main__":
    main()
