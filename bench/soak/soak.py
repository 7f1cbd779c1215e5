#!/usr/bin/env python3
"""Soak of the app's file server: many connections, a fixed number at once, every answer
checked byte for byte against what the server's rules say it must be.

Usage: soak.py <served folder> <port> [connections] [concurrency]

The folder must be the one soak.sh lays out (its files are read here to build the expected
answers). A mix of requests: files of several sizes and types, HEAD, targets outside the
folder, a method the server refuses, a Host naming another server, and a malformed escape
that serves the entry page. Some clients stall halfway through their head and then finish
it; some leave early (before sending anything, or after the first bytes of a large file).
Prints counts; exits 1 if any answer was wrong or lost. Loopback only, and bounded: each
connection has a deadline, and so does the whole run.
"""

import asyncio
import random
import sys
import time
from pathlib import Path

CONNECTION_DEADLINE = 60  # seconds per connection: a hung answer counts as lost
CONTENT_TYPES = {".html": "text/html; charset=utf-8", ".css": "text/css; charset=utf-8",
                 ".js": "text/javascript; charset=utf-8", ".wasm": "application/wasm",
                 ".bin": "application/octet-stream", ".png": "image/png"}


def head(status, reason, content_type, length):
    return (f"HTTP/1.1 {status} {reason}\r\nContent-Type: {content_type}\r\n"
            f"Content-Length: {length}\r\nCache-Control: no-store\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n").encode()


def file_answer(folder, name, head_only=False):
    body = (folder / name).read_bytes()
    h = head(200, "OK", CONTENT_TYPES[Path(name).suffix], len(body))
    return h if head_only else h + body


NOT_FOUND = head(404, "Not Found", "text/plain", 9) + b"Not Found"
NOT_ALLOWED = head(405, "Method Not Allowed", "text/plain", 18) + b"Method Not Allowed"
FOREIGN = head(403, "Forbidden", "text/plain", 0)


def request_kinds(folder, port):
    """(name, weight, request bytes, expected answer); weights sum to 100."""
    host = f"Host: 127.0.0.1:{port}\r\n"

    def get(target, method="GET", host_line=host):
        return f"{method} {target} HTTP/1.1\r\n{host_line}\r\n".encode()

    return [
        ("index", 18, get("/index.html"), file_answer(folder, "index.html")),
        ("root", 8, get("/"), file_answer(folder, "index.html")),
        ("query", 4, get("/app.js?v=2"), file_answer(folder, "app.js")),
        ("css", 12, get("/style.css"), file_answer(folder, "style.css")),
        ("sub folder", 5, get("/sub/"), file_answer(folder, "sub/index.html")),
        ("escaped name", 4, get("/a%20b.png"), file_answer(folder, "a b.png")),
        ("300 KiB", 3, get("/mid.wasm"), file_answer(folder, "mid.wasm")),
        ("1 MiB", 1, get("/big.bin"), file_answer(folder, "big.bin")),
        ("HEAD", 8, get("/big.bin", "HEAD"), file_answer(folder, "big.bin", head_only=True)),
        ("missing", 9, get("/nosuch.png"), NOT_FOUND),
        ("outside", 6, get("/../secret.txt"), NOT_FOUND),
        ("escaped outside", 3, get("/%2e%2e/secret.txt"), NOT_FOUND),
        ("POST", 5, get("/index.html", "POST"), NOT_ALLOWED),
        ("foreign Host", 5, get("/index.html", host_line="Host: evil.example\r\n"), FOREIGN),
        # A malformed escape serves the entry page: the wire format's rule, not an accident.
        ("bad escape", 3, get("/%zz"), file_answer(folder, "index.html")),
        ("stall", 3, None, None),
        ("leave early", 3, None, None),
    ]


async def read_all(reader):
    chunks = []
    while True:
        chunk = await reader.read(1 << 16)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


async def exchange(port, request, stall_at=None):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        if stall_at is None:
            writer.write(request)
        else:
            writer.write(request[:stall_at])
            await writer.drain()
            await asyncio.sleep(stall_at / 10)  # 0.1 .. a few seconds, below the head timeout
            writer.write(request[stall_at:])
        await writer.drain()
        return await read_all(reader)
    finally:
        writer.close()


async def leave_early(port, request, rng):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    try:
        if rng.random() < 0.5:
            return  # connects and goes without a word
        writer.write(request)
        await writer.drain()
        await reader.read(1 << 12)  # the first bytes of a large file, then away
    finally:
        writer.close()


async def soak(folder, port, total, concurrency):
    kinds = request_kinds(folder, port)
    weighted = [k for k in kinds for _ in range(k[1])]
    by_name = {k[0]: k for k in kinds}
    rng = random.Random(20261217)
    plan = [rng.choice(weighted) for _ in range(total)]
    counts = {"right": 0, "wrong": 0, "lost": 0, "stalled and right": 0, "left early": 0}
    per_kind = {k[0]: 0 for k in kinds}
    wrong_examples = []
    queue = iter(enumerate(plan))

    async def worker():
        for i, kind in queue:
            name = kind[0]
            per_kind[name] += 1
            try:
                if name == "leave early":
                    await asyncio.wait_for(
                        leave_early(port, by_name["1 MiB"][2], random.Random(i)), CONNECTION_DEADLINE)
                    counts["left early"] += 1
                    continue
                if name == "stall":
                    stall_kind = by_name[("index", "POST", "missing", "css")[i % 4]]
                    request, expected = stall_kind[2], stall_kind[3]
                    stall_at = 1 + i % 20
                else:
                    request, expected, stall_at = kind[2], kind[3], None
                got = await asyncio.wait_for(exchange(port, request, stall_at), CONNECTION_DEADLINE)
            except (OSError, asyncio.TimeoutError) as e:
                counts["lost"] += 1
                if len(wrong_examples) < 5:
                    wrong_examples.append(f"{name}: {type(e).__name__} {e}")
                continue
            if got == expected:
                counts["stalled and right" if name == "stall" else "right"] += 1
            elif not got:
                counts["lost"] += 1
                if len(wrong_examples) < 5:
                    wrong_examples.append(f"{name}: closed without an answer")
            else:
                counts["wrong"] += 1
                if len(wrong_examples) < 5:
                    wrong_examples.append(f"{name}: {got[:120]!r} ({len(got)} bytes, "
                                          f"expected {len(expected)})")

    started = time.monotonic()
    await asyncio.gather(*(worker() for _ in range(concurrency)))
    elapsed = time.monotonic() - started
    print(f"{total} connections, {concurrency} at once, {elapsed:.1f} s "
          f"({total / elapsed:.0f} per second)")
    print("  " + ", ".join(f"{name} {n}" for name, n in per_kind.items()))
    print("  " + ", ".join(f"{name}: {n}" for name, n in counts.items()))
    for example in wrong_examples:
        print("  e.g. " + example)
    return counts["wrong"] == 0 and counts["lost"] == 0


def main():
    if len(sys.argv) not in (3, 4, 5):
        sys.exit(__doc__)
    folder, port = Path(sys.argv[1]), int(sys.argv[2])
    total = int(sys.argv[3]) if len(sys.argv) > 3 else 100000
    concurrency = int(sys.argv[4]) if len(sys.argv) > 4 else 200
    ok = asyncio.run(asyncio.wait_for(soak(folder, port, total, concurrency), 3600))
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
