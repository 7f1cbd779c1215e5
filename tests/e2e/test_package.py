"""The Debian package: built from this tree, installed, run, removed.

Installing writes into the machine's /usr, so that case runs only as root in a root made to be
thrown away, which says so with KELVORA_THROWAWAY_ROOT=1 (scripts/check-fresh-root.sh sets it).
Anywhere else it is skipped with a word on how to run it. There the package is always removed
again, also when an assertion fails.
"""

import os
import re
import subprocess
import tempfile
import unittest
import urllib.request
from pathlib import Path

from harness import App, Display, wait_until

BUILD = Path(os.environ.get("KELVORA_BUILD_DIR", ""))
PREFIX = Path("/usr")
# Only an explicit word from whoever made the root, never a guess from what the machine looks like.
THROWAWAY_ROOT = os.environ.get("KELVORA_THROWAWAY_ROOT") == "1"


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kw)


def installed():
    out = run(["dpkg-query", "-W", "-f=${Status}", "kelvora"]).stdout
    return "install ok installed" in out


class DebianPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if installed():
            raise unittest.SkipTest("a kelvora package is installed already; not touching it")
        cls.out = Path(tempfile.mkdtemp(prefix="kelvora-deb-"))
        made = run(["cpack", "-G", "DEB", "--config", str(BUILD / "CPackConfig.cmake"),
                    "-B", str(cls.out)])
        if made.returncode != 0:
            raise AssertionError("cpack failed:\n" + made.stdout + made.stderr)
        debs = sorted(cls.out.rglob("kelvora_*.deb"))
        if not debs:
            raise AssertionError("cpack made no .deb:\n" + made.stdout)
        cls.deb = debs[0]

    def test_depends_on_the_runtime_libraries_and_the_key_tool(self):
        depends = run(["dpkg-deb", "-f", str(self.deb), "Depends"]).stdout
        # Debian 13 renamed some libraries for 64-bit time (libglib2.0-0t64).
        names = {re.sub(r"t64$", "", re.split(r"[ (]", d.strip())[0])
                 for d in re.split(r"[,|]", depends)}
        for needed in ("libwebkitgtk-6.0-4", "libgtk-4-1", "libsoup-3.0-0", "libglib2.0-0",
                       "libsecret-tools"):
            self.assertIn(needed, names, depends)

    @unittest.skipUnless(
        THROWAWAY_ROOT and os.geteuid() == 0,
        "installs the package into this machine's /usr, so it runs only as root in a throwaway "
        "root (KELVORA_THROWAWAY_ROOT=1); run it with: "
        "sudo bash scripts/check-fresh-root.sh bookworm")
    def test_install_run_and_remove(self):
        self.assertEqual(run(["dpkg", "-i", str(self.deb)]).returncode, 0)
        try:
            for path in ("bin/kelvora", "share/kelvora/Info.plist", "share/kelvora/web/index.html",
                         "share/applications/io.kelvora.Kelvora.desktop",
                         "share/icons/hicolor/scalable/apps/io.kelvora.Kelvora.svg",
                         "share/icons/hicolor/48x48/apps/io.kelvora.Kelvora.png",
                         "share/icons/hicolor/128x128/apps/io.kelvora.Kelvora.png",
                         "share/metainfo/io.kelvora.Kelvora.metainfo.xml",
                         "share/mime/packages/io.kelvora.Kelvora.xml"):
                self.assertTrue((PREFIX / path).is_file(), path)
            self.assertTrue(any((PREFIX / "lib/kelvora").glob("*.so")))
            desktop = PREFIX / "share/applications/io.kelvora.Kelvora.desktop"
            self.assertEqual(run(["desktop-file-validate", str(desktop)]).returncode, 0)
            # The launcher's name is the display name as the app reads it.
            self.assertIn("\nName=凯沃拉3D空间设计\n", desktop.read_text())
            self.assertIn("Name[zh_CN]=凯沃拉3D空间设计", desktop.read_text())
            meta = run(["appstreamcli", "validate", "--no-net",
                        str(PREFIX / "share/metainfo/io.kelvora.Kelvora.metainfo.xml")])
            self.assertEqual(meta.returncode, 0, meta.stdout + meta.stderr)

            # A file manager opens design files with the app: the system's MIME database
            # knows their type, and the desktop entry takes it with the files' paths.
            self.assertIn("\nExec=kelvora %F\n", desktop.read_text())
            self.assertIn("\nMimeType=application/x-kelvora-design;\n", desktop.read_text())
            with tempfile.TemporaryDirectory() as folder:
                design = Path(folder) / "卧室.kelvora"
                design.write_text('{"items": []}')
                info = run(["gio", "info", "-a", "standard::content-type", str(design)])
                self.assertIn("standard::content-type: application/x-kelvora-design",
                              info.stdout, info.stderr)
            mime = run(["gio", "mime", "application/x-kelvora-design"])
            self.assertIn("io.kelvora.Kelvora.desktop", mime.stdout, mime.stderr)

            page = (PREFIX / "share/kelvora/web/index.html").read_text()
            page_title = re.search(r"<title>([^<]*)</title>", page).group(1).strip()
            with Display() as d, App(d, executable=PREFIX / "bin/kelvora") as app:
                app.wait_window()
                # The page's own title shows that the entry page came from the app's server.
                wait_until(lambda: app.title() == page_title, 120, "the default page's title")
                with urllib.request.urlopen("http://127.0.0.1:18765/index.html",
                                            timeout=30) as r:
                    self.assertEqual(r.read().decode(), page)
        finally:
            removed = run(["dpkg", "--purge", "kelvora"])
        self.assertEqual(removed.returncode, 0, removed.stderr)
        self.assertFalse(installed())
        for path in ("bin/kelvora", "share/kelvora", "lib/kelvora",
                     "share/applications/io.kelvora.Kelvora.desktop",
                     "share/mime/packages/io.kelvora.Kelvora.xml"):
            self.assertFalse((PREFIX / path).exists(), path)
        self.assertNotIn("application/x-kelvora-design",
                         (PREFIX / "share/mime/types").read_text())


if __name__ == "__main__":
    unittest.main()
