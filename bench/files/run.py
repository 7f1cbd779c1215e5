"""A 200 MiB file through a page's file handle against cp of the same file on the same disk.

One app run under a fresh Xvfb display. The page opens a 200 MiB source file with the open
picker and a target with the save picker (both answered with keys, as a user would), then, in
rounds: reads the source through its handle (getFile, a File with all its bytes) and writes
that File through the target's handle (createWritable, write, close: flushed to disk and
renamed into place). For scale it also times the engine's own Blob store with the same bytes:
every File a page gets is made of Blobs, and a File it writes is read back out of them. The
peer copies the same file with cp, and with cp then sync of the copy
(the same durability as close()). Prints the medians, the ratios, and the peak resident memory
of the app, its web process and its network process over the handle's rounds (taken before the
Blob store is timed).

Usage: /usr/bin/python3 bench/files/run.py [build-dir]      (BENCH_ROUNDS, default 5)
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

repo = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(repo / "tests/e2e"))
from harness import App, Collector, Display, dialog_windows, wait_until  # noqa: E402

SIZE = 200 * 1024 * 1024

PAGE = """<!DOCTYPE html><html><head><meta charset="utf-8"></head><body><script>
const COLLECTOR = "COLLECTOR_URL", ROUNDS = ROUND_COUNT;
const report = (tag, value) => fetch(COLLECTOR, {method: "POST", body: JSON.stringify({tag, value})});
let source = null, blobKey = null;
addEventListener("keydown", async (e) => {
  try {
    if (e.key === "b" && blobKey) return blobKey();
    if (e.key === "o") {
      [source] = await showOpenFilePicker();
      return report("source", source.name);
    }
    if (e.key !== "s") return;
    const target = await showSaveFilePicker({suggestedName: "copy.bin"});
    const read = [], write = [];
    for (let r = 0; r < ROUNDS; r++) {
      let t = performance.now();
      const file = await source.getFile();
      read.push(performance.now() - t);
      if (file.size !== SIZE_BYTES) throw new Error(`read ${file.size} bytes`);
      t = performance.now();
      const stream = await target.createWritable();
      await stream.write(file);
      await stream.close();
      write.push(performance.now() - t);
    }
    // The peaks so far are the handle's; the Blob store below waits for the key "b".
    await new Promise(resolve => { blobKey = resolve; report("rounds", {read, write}); });
    // The engine's own Blob store with the same bytes and pieces, for scale: every File a page
    // gets is made of Blobs, and every Blob it writes is read back out of them.
    const piece = new Uint8Array(4 << 20), parts = [];
    let t = performance.now();
    for (let at = 0; at < SIZE_BYTES; at += piece.length) parts.push(new Blob([piece]));
    const blob = new Blob(parts);
    const blobMake = performance.now() - t;
    t = performance.now();
    for (let at = 0; at < blob.size; at += piece.length) await blob.slice(at, at + piece.length).arrayBuffer();
    report("done", {blobMake, blobRead: performance.now() - t});
  } catch (error) { report("error", `${error.name}: ${error.message}`); }
});
report("ready", null);
</script></body></html>
"""


def status(pid, key):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    except OSError:
        pass
    return 0.0


def helper(app_pid, name):
    """The engine's helper process of that name started (through the sandbox) by the app."""
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            if not os.readlink(entry / "exe").endswith(name):
                continue
            p = int(entry.name)
            while p > 1:
                stat = Path(f"/proc/{p}/stat").read_text()
                p = int(stat[stat.rindex(")") + 2:].split()[1])
                if p == app_pid:
                    return int(entry.name)
        except (OSError, ValueError):
            continue
    return None


def wait_tag(collector, tag, timeout=1200):
    results = collector.wait_for(lambda rs: any(r["tag"] in (tag, "error") for r in rs), timeout)
    found = {r["tag"]: r["value"] for r in results}
    if "error" in found:
        sys.exit(f"the bench page failed: {found['error']}")
    return found[tag]


def answer(d, app, key, path, location_bar):
    """Presses key on the page and answers the picker it opens with path."""
    app.key(key)
    dialog = wait_until(lambda: (dialog_windows(d, app.window_id) or [None])[0], 60, "the picker")
    d.run(["xdotool", "windowfocus", "--sync", dialog], timeout=30)
    time.sleep(1)
    d.run(["xdotool", "key", "--clearmodifiers", "ctrl+l" if location_bar else "ctrl+a"])
    time.sleep(0.5)
    d.run(["xdotool", "type", "--delay", "15", str(path)])
    time.sleep(1)
    d.run(["xdotool", "key", "--clearmodifiers", "Return"])
    wait_until(lambda: not dialog_windows(d, app.window_id), 60, "the picker to close")


def timed(command):
    t = time.perf_counter()
    subprocess.run(command, check=True)
    return (time.perf_counter() - t) * 1000


def main():
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
    os.environ["KELVORA_BUNDLE"] = str(build / "bundle")
    if not (build / "bundle/lib/kelvora/libkelvora-extension.so").exists():
        sys.exit(f"build kelvora and kelvora_extension in {build} first")
    rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
    work = Path(tempfile.mkdtemp(prefix="files-bench-", dir=build))
    source, target, peer = work / "source.bin", work / "copy.bin", work / "peer.bin"
    with open(source, "wb") as f:
        block = os.urandom(1024 * 1024)
        for _ in range(SIZE // len(block)):
            f.write(block)

    try:
        with Display() as d, Collector() as c:
            page = (PAGE.replace("COLLECTOR_URL", c.url).replace("ROUND_COUNT", str(rounds))
                    .replace("SIZE_BYTES", str(SIZE)))
            with App(d, web_files={"index.html": page}) as app:
                app.wait_window()
                wait_tag(c, "ready", 120)
                pids = {"app": app.proc.pid, "web": helper(app.proc.pid, "WebKitWebProcess"),
                        "network": helper(app.proc.pid, "WebKitNetworkProcess")}
                before = {k: status(p, "VmRSS") for k, p in pids.items() if p}
                answer(d, app, "o", source, location_bar=True)
                wait_tag(c, "source", 60)
                answer(d, app, "s", target, location_bar=False)
                handle_times = wait_tag(c, "rounds")
                peak = {k: status(p, "VmHWM") for k, p in pids.items() if p}
                app.key("b")
                done = {**wait_tag(c, "done"), **handle_times}
        if target.read_bytes() != source.read_bytes():
            sys.exit("the written copy differs from the source")
        cp, cp_sync = [], []
        for _ in range(rounds):
            peer.unlink(missing_ok=True)
            cp.append(timed(["cp", str(source), str(peer)]))
            peer.unlink()
            cp_sync.append(timed(["sh", "-c", f"cp '{source}' '{peer}' && sync '{peer}'"]))
    finally:
        for path in (source, target, peer):
            path.unlink(missing_ok=True)
        work.rmdir()

    med = lambda xs: statistics.median(xs)
    read, write = med(done["read"]), med(done["write"])
    print(f"200 MiB through a file handle, median of {rounds} (ms): read {read:.0f}, write {write:.0f}, "
          f"read + write {read + write:.0f}")
    print(f"cp of the same file on the same disk (ms): cp {med(cp):.0f}, cp + sync {med(cp_sync):.0f}")
    print(f"the engine's Blob store alone, same bytes in 4 MiB pieces (ms): make {done['blobMake']:.0f}, "
          f"read back {done['blobRead']:.0f}")
    print(f"ratio (read + write) / cp: {(read + write) / med(cp):.2f}x; / (cp + sync): "
          f"{(read + write) / med(cp_sync):.2f}x")
    # The floor the engine sets: every File a page gets is made in its Blob store, and every
    # Blob written is read back out of it.
    print(f"against the engine's Blob store alone: read / make {read / done['blobMake']:.2f}x, "
          f"write / read back {write / done['blobRead']:.2f}x")
    for name in ("app", "web", "network"):
        if name in peak:
            print(f"peak resident {name} process over the handle's rounds: {peak[name]:.0f} MiB "
                  f"(resident before: {before[name]:.0f} MiB)")


if __name__ == "__main__":
    main()
