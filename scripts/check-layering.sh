#!/usr/bin/env bash
# Checks the include arrows against docs/architecture.md: its "portable:" line names the
# folders that must build without a desktop, and its "`folder/` → ..." lines say which of our
# folders each one may include. Prints every offending line and fails if there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 - <<'PY'
import pathlib, re, sys

doc = pathlib.Path("docs/architecture.md").read_text(encoding="utf-8")
portable = re.search(r"^portable:(.*)$", doc, re.M)
if not portable:
    sys.exit("docs/architecture.md: no 'portable:' line")
portable = portable.group(1).split()
# "- `webview/` → `core/` `desktop/`": the folder may include those and itself.
arrows = {m.group(1): re.findall(r"`([\w/]+/)`", m.group(2))
          for m in re.finditer(r"^\s*[-*]\s*`([\w/]+/)`\s*→(.*)$", doc, re.M)}
if not arrows:
    sys.exit("docs/architecture.md: no '`folder/` →' lines")

# Headers that need a display, the engine or the desktop session.
desktop_header = re.compile(r"^(gtk|gdk|webkit|jsc|JavaScriptCore|libsecret)/|^gio/g(desktopappinfo|dbus)")
# Desktop calls that GIO's plain header also offers.
desktop_call = re.compile(r"\b(g_app_info_launch\w*|g_dbus_\w+|gtk_\w+|webkit_\w+|jsc_\w+)\s*\(")
include = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')

def folder_of(path, folders):
    best = ""
    for f in folders:
        if path.startswith(f) and len(f) > len(best):
            best = f
    return best

own = sorted(arrows)
faults = []
for path in sorted(pathlib.Path(".").rglob("*")):
    rel = path.as_posix()
    if path.suffix not in (".h", ".hpp", ".c", ".cpp") or not path.is_file():
        continue
    if rel.startswith(("build", "web/", ".git/")):
        continue
    home = folder_of(rel, own)
    is_portable = any(rel.startswith(p) for p in portable)
    if not home and not is_portable:
        continue  # tests, benchmarks: may include anything
    allowed = arrows.get(home, []) + [home]
    for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
        m = include.match(line)
        if m:
            target = m.group(2)
            if is_portable and desktop_header.search(target):
                faults.append(f"{rel}:{number}: portable code includes a desktop header: {line.strip()}")
            elif m.group(1) == '"' and "/" in target and home:
                to = folder_of(target, own)
                if to and not any(target.startswith(a) for a in allowed):
                    faults.append(f"{rel}:{number}: {home} may not include {to}: {line.strip()}")
        elif is_portable and desktop_call.search(line.split("//")[0]):
            faults.append(f"{rel}:{number}: portable code calls the desktop: {line.strip()}")

# Every source folder of ours is in the table, so a new one cannot slip past the check.
for cm in sorted(pathlib.Path(".").glob("*/**/CMakeLists.txt")):
    folder = cm.parent.as_posix() + "/"
    if folder.startswith(("tests/", "bench/", "web/", "packaging/", "build")):
        continue
    if any(p.suffix in (".h", ".cpp", ".c") for p in cm.parent.iterdir()) and folder not in arrows:
        faults.append(f"{folder}: not in the layering table of docs/architecture.md")

for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
PY
