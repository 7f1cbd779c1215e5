"""The planner's speed in our app against WebKitGTK's own MiniBrowser showing the same page.

Figures for each side (rounds taken in turns; a figure is the median over its rounds, frame
times are pooled over the rounds):
- exec -> the first frame of the room, with a furnished living room (living-room.kelvora,
  beside this script) as the design in progress: from the exec until the page has drawn the
  room with its pieces for the first time. The page marks that frame itself with
  performance.mark("kelvora:room-drawn") right after its first render call; the figure is
  that mark, not pixels read back from the screen (reading the screen every few
  milliseconds would slow down what it measures on a shared machine).
- frame time with 200 pieces (a 30 m x 30 m room filled with every kind of the catalogue):
  in the plan view while a piece is dragged round a circle, and in the 3D view while the
  camera orbits. Both page views draw on demand, so a frame is drawn for each pointer move;
  the figure is the time between requestAnimationFrame callbacks while one move is given
  per frame (median and 95th percentile).

How the page is driven: the bench copies the built page folder and puts one script in
index.html before the page's own module (every other byte as built). It stores the design
(and the view to show) in the page's web storage, where the page keeps the design in
progress, so the page opens it as after a restart: the same way on both sides, since
MiniBrowser has no way to hand a file to the page. The pointer presses and moves are
dispatched by that script to the plan's drawing and the 3D canvas, one per animation frame,
so both sides get exactly the same input at the same rate; the engine's own input path from
the X server is not part of the figure. Each figure comes from a fresh launch under a fresh
Xvfb display, private session bus and empty XDG dirs, in a window of the same size
(MiniBrowser's; our app is given it as the size saved by an earlier run). Our app serves the
copy with its own server; MiniBrowser gets the same folder from nginx on 127.0.0.1.

Usage: python3 bench/planner/run.py [build-dir]
  BENCH_ROUNDS   rounds per side (default 3)
  BENCH_FRAMES   frames measured per view (default 120)
  BENCH_SIDES    "ours", "peer" or both (default)
  BENCH_PEER_ENV extra environment for MiniBrowser, e.g. "GSK_RENDERER=cairo"
  BENCH_RAW      set: print every launch's figures too
"""

import glob
import importlib.util
import json
import os
import re
import shutil
import statistics
import sys
import tempfile
import time
from pathlib import Path

here = Path(__file__).resolve().parent
repo = here.parents[1]
sys.path.insert(0, str(repo / "tests/e2e"))
from harness import App, Collector, Display, wait_until, _end  # noqa: E402

# The startup bench's nginx and window helpers.
_where = importlib.util.spec_from_file_location("startup_bench", repo / "bench/app/run.py")
startup_bench = importlib.util.module_from_spec(_where)
_where.loader.exec_module(startup_bench)
Nginx, window_size, loadavg = startup_bench.Nginx, startup_bench.window_size, startup_bench.loadavg

ROOM_MARK = "kelvora:room-drawn"
DESIGN_KEY = "kelvora.room-design"
VIEW_KEY = "kelvora.view"
LAUNCH_TIMEOUT = 120
FRAMES_TIMEOUT = 240
PIECES = 200

PROBE = r"""<script>
(() => {
  const setup = SETUP;
  localStorage.setItem('DESIGN_KEY', setup.design);
  if (setup.view) localStorage.setItem('VIEW_KEY', setup.view);
  const report = (data) => fetch(setup.collector, { method: 'POST', body: JSON.stringify(data) });
  const pieces = () => document.querySelectorAll('#items li').length;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // One mouse event as the engine would give it, on the element under the pointer.
  function pointer(target, type, x, y) {
    target.dispatchEvent(new PointerEvent(type, {
      bubbles: true, cancelable: true, composed: true, pointerId: 1, pointerType: 'mouse',
      isPrimary: true, button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: x, clientY: y,
    }));
  }

  // Presses at (x, y) on target, then moves the pointer one step each animation frame, to
  // where path(i) says, and releases it. The time between animation frames while it moves.
  async function driveFrames(target, x, y, path, moveTarget = target) {
    const deltas = [];
    const deadline = performance.now() + setup.frameLimitMs;
    pointer(target, 'pointerdown', x, y);
    let last = await frame();
    for (let i = 1; i <= setup.frames && performance.now() < deadline; i++) {
      const [px, py] = path(i);
      pointer(moveTarget, 'pointermove', px, py);
      const now = await frame();
      deltas.push(now - last);
      last = now;
    }
    const [px, py] = path(setup.frames);
    pointer(moveTarget, 'pointerup', px, py);
    return deltas;
  }

  async function showView(id) {
    document.getElementById(id).click();
    await frame();
    await frame();
    await pause(setup.settleMs);
  }

  const centre = (rect) => [rect.left + rect.width / 2, rect.top + rect.height / 2];

  // A piece in the middle of the plan dragged round a circle.
  async function planDrag() {
    await showView('view-plan');
    const shown = [...document.querySelectorAll('#plan-drawing [data-id]')];
    if (shown.length === 0) throw new Error('the plan shows no pieces');
    const piece = shown[Math.floor(shown.length / 2)];
    const [x, y] = centre(piece.getBoundingClientRect());
    const svg = document.querySelector('#plan-drawing svg');
    const r = 40;
    const before = localStorage.getItem('DESIGN_KEY');
    const deltas = await driveFrames(piece, x, y, (i) => [x + r * Math.sin(i / 8), y - r + r * Math.cos(i / 8)], svg);
    await pause(200);
    if (localStorage.getItem('DESIGN_KEY') === before) throw new Error('the drag moved no piece');
    return deltas;
  }

  // The camera turned to and fro by a press near the canvas's top edge (walls and the
  // space above the pieces: a press on a piece would drag it instead, checked below).
  async function orbit() {
    await showView('view-3d');
    const canvas = document.querySelector('#view canvas');
    const rect = canvas.getBoundingClientRect();
    const x = rect.left + rect.width / 2;
    const y = rect.top + 6;
    const before = localStorage.getItem('DESIGN_KEY');
    const deltas = await driveFrames(canvas, x, y, (i) => [x + 160 * Math.sin(i / 10), y + 20 * Math.sin(i / 15)]);
    await pause(200);
    if (localStorage.getItem('DESIGN_KEY') !== before) throw new Error('the orbit moved a piece');
    return deltas;
  }

  async function measureFrames() {
    try {
      await pause(setup.settleMs);
      const plan = await planDrag();
      const room = await orbit();
      report({ frames: { plan, room }, pieces: pieces() });
    } catch (error) {
      report({ error: String(error?.stack ?? error) });
    }
  }

  new PerformanceObserver((list, observer) => {
    for (const entry of list.getEntries()) {
      if (entry.name !== 'ROOM_MARK') continue;
      observer.disconnect();
      report({ roomDrawnAt: performance.timeOrigin + entry.startTime, pieces: pieces() });
      if (setup.frames) measureFrames();
    }
  }).observe({ type: 'mark', buffered: true });
})();
</script>
"""


def catalogue(web):
    """kind -> (label, width, depth, height) from the page's catalogue."""
    text = (web / "js/catalog.js").read_text(encoding="utf-8")
    found = re.findall(r"^  (\w+): \{\s*label: '([^']+)', width: ([\d.]+), depth: ([\d.]+), "
                       r"height: ([\d.]+)", text, re.M)
    if not found:
        sys.exit(f"no furniture kinds found in {web}/js/catalog.js")
    return {k: (label, float(w), float(d), float(h)) for k, label, w, d, h in found}


def crowded_design(kinds, count):
    """count pieces, every kind in turn, in rows across a 30 m x 30 m room, apart from each
    other (the long side of each along the rows)."""
    cell_x = max(max(w, d) for _, w, d, _ in kinds.values()) + 0.05
    cell_z = max(min(w, d) for _, w, d, _ in kinds.values()) + 0.1
    size = 30
    columns = int(size // cell_x)
    if columns * int(size // cell_z) < count:
        sys.exit(f"{count} pieces do not fit in the bench's room")
    items = []
    for i, kind in zip(range(count), (list(kinds) * count)):
        label, w, d, h = kinds[kind]
        row, column = divmod(i, columns)
        items.append({"kind": kind, "name": label, "rotation": 90 if d > w else 0,
                      "x": round(-size / 2 + (column + 0.5) * cell_x, 3),
                      "z": round(-size / 2 + (row + 0.5) * cell_z, 3),
                      "width": w, "depth": d, "height": h})
    return {"format": "kelvora-room", "version": 2,
            "room": {"width": size, "depth": size, "height": 2.8}, "openings": [], "items": items}


def bench_copy(source, dest, setup):
    startup_bench.page_copy(source, dest, PROBE.replace("SETUP", json.dumps(setup, ensure_ascii=False))
                            .replace("DESIGN_KEY", DESIGN_KEY).replace("VIEW_KEY", VIEW_KEY)
                            .replace("ROOM_MARK", ROOM_MARK))


def minibrowser():
    found = sorted(glob.glob("/usr/lib/*/webkitgtk-6.0/MiniBrowser"))
    if not found:
        sys.exit("MiniBrowser is missing (it comes with Debian's libwebkitgtk-6.0-4)")
    return found[0]


def collect(collector, before, started_wall, want_frames, expected_pieces, alive):
    """Waits for the page's reports of one launch: (room ms, {view: [frame ms]} or None)."""
    def reports():
        if not alive():
            raise AssertionError("the browser exited")
        got = {}
        for r in collector.results[before:]:
            got.update(r)
        if "error" in got:
            raise AssertionError(f"the page's probe failed: {got['error']}")
        return got if "roomDrawnAt" in got and ("frames" in got or not want_frames) else None
    got = wait_until(reports, FRAMES_TIMEOUT if want_frames else LAUNCH_TIMEOUT,
                     "the page's reports", 0.05)
    if got["pieces"] != expected_pieces:
        raise AssertionError(f"the page shows {got['pieces']} pieces, not the "
                             f"{expected_pieces} of the design it was given")
    return (got["roomDrawnAt"] - started_wall * 1000.0, got.get("frames"))


def run_ours(web, collector, size, want_frames, expected):
    with Display() as d:
        startup_bench.give_window_size(d, size)
        app = App(d, web_dir=web)
        before = len(collector.results)
        started = time.time()
        with app:
            return collect(collector, before, started, want_frames, expected,
                           lambda: app.proc.poll() is None), None


def run_peer(browser, url, collector, renderer_env, want_frames, expected):
    with Display() as d:
        before = len(collector.results)
        started = time.time()
        proc = startup_bench.start_minibrowser(d, url, renderer_env, browser)
        try:
            result = collect(collector, before, started, want_frames, expected,
                             lambda: proc.poll() is None)
            return result, window_size(d, proc.pid)
        finally:
            _end(proc)


def percentile(values, q):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(q / 100 * (len(ordered) - 1))))]


def main():
    build = startup_bench.bench_build()
    browser = minibrowser()
    source = build / "bundle/share/kelvora/web"
    rounds = int(os.environ.get("BENCH_ROUNDS", "3"))
    frames = int(os.environ.get("BENCH_FRAMES", "120"))
    sides = os.environ.get("BENCH_SIDES", "ours,peer")
    renderer_env = dict(kv.split("=", 1) for kv in os.environ.get("BENCH_PEER_ENV", "").split())

    living_room = (here / "living-room.kelvora").read_text(encoding="utf-8")
    living_pieces = len(json.loads(living_room)["items"])
    crowded = crowded_design(catalogue(source), PIECES)

    work = Path(tempfile.mkdtemp(prefix="kelvora-planner-bench-"))
    work.chmod(0o755)
    nginx = None
    figures = {side: {"startup": [], "plan": [], "room": []} for side in ("ours", "peer")}
    failures = {"ours": 0, "peer": 0}
    try:
        with Collector() as collector:
            common = {"collector": collector.url, "settleMs": 1000,
                      "frameLimitMs": FRAMES_TIMEOUT * 1000 // 3}
            bench_copy(source, work / "startup", dict(common, design=living_room, frames=0))
            bench_copy(source, work / "frames",
                       dict(common, design=json.dumps(crowded), view="3d", frames=frames))
            (work / "nginx").mkdir()
            (work / "index.html").write_text("the planner bench's pages: startup/, frames/\n")
            (work / "index.html").chmod(0o644)
            nginx = Nginx(work, work / "nginx")
            load_before = loadavg()
            size = None
            launches = [("startup", living_pieces, False), ("frames", PIECES, True)]
            for _ in range(rounds):
                for name, expected, want_frames in launches:
                    for side in ("peer", "ours"):
                        if side not in sides:
                            continue
                        url = nginx.url.replace("/index.html", f"/{name}/index.html")
                        launch = (lambda: run_peer(browser, url, collector, renderer_env,
                                                   want_frames, expected)) if side == "peer" \
                            else (lambda: run_ours(work / name, collector, size, want_frames,
                                                   expected))
                        try:
                            (room_ms, frame_ms), opened = launch()
                        except AssertionError as e:
                            print(f"{side} {name}: launch failed: {e}", file=sys.stderr)
                            failures[side] += 1
                            continue
                        size = opened or size
                        if want_frames:
                            figures[side]["plan"] += frame_ms["plan"]
                            figures[side]["room"] += frame_ms["room"]
                        else:
                            figures[side]["startup"].append(room_ms)
                        if os.environ.get("BENCH_RAW"):
                            print(side, name, f"{room_ms:.0f} ms", json.dumps(frame_ms))
    finally:
        if nginx:
            nginx.stop()
        shutil.rmtree(work, ignore_errors=True)

    def stat(side, key, how):
        values = figures[side][key]
        if not values:
            return None
        return statistics.median(values) if how == "median" else percentile(values, 95)

    print(f"planner, {rounds} rounds, {frames} frames per view and launch, load average "
          f"{load_before} -> {loadavg()}; window {'x'.join(map(str, size)) if size else '?'}")
    print(f"{'':44s} {'kelvora':>9s}   {'MiniBrowser':>11s}   {'ratio':>5s}")
    rows = [("exec -> room drawn, living room (ms)", "startup", "median"),
            (f"plan, dragging, {PIECES} pieces: median (ms)", "plan", "median"),
            (f"plan, dragging, {PIECES} pieces: 95th pct (ms)", "plan", "p95"),
            (f"3D, orbiting, {PIECES} pieces: median (ms)", "room", "median"),
            (f"3D, orbiting, {PIECES} pieces: 95th pct (ms)", "room", "p95")]
    for label, key, how in rows:
        a, b = stat("ours", key, how), stat("peer", key, how)
        cell = lambda v: f"{v:9.1f}" if v is not None else f"{'-':>9s}"
        ratio = f"{a / b:5.2f}" if a is not None and b else "    -"
        print(f"{label:44s} {cell(a)}   {cell(b):>11s}   {ratio}")
    counts = {side: (len(figures[side]["plan"]), len(figures[side]["room"])) for side in figures}
    print(f"frames measured (plan, 3D): kelvora {counts['ours']}, MiniBrowser {counts['peer']}")
    if any(failures.values()):
        print(f"failed launches (left out): kelvora {failures['ours']}, "
              f"MiniBrowser {failures['peer']}")


if __name__ == "__main__":
    main()
