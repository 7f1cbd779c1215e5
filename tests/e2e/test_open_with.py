"""Files from the desktop reach the page's launch queue, in the real engine: `kelvora FILE`
at first start, and into an app that already runs, whose window takes them and comes to the
front while the second process exits."""

import unittest
from pathlib import Path

from harness import App, Collector, Display, wait_until

HERE = Path(__file__).resolve().parent
DESIGN = '{"name": "卧室", "items": []}\n'


def launch_page(collector):
    return {"collector.js": f"const COLLECTOR = {collector.url!r};\n"}


def launches(results):
    return [r["files"] for r in results if "files" in r]


class OpenWithTest(unittest.TestCase):
    case_timeout = 180

    def test_files_named_at_first_start_reach_the_page_once(self):
        with Display() as d, Collector() as c:
            folder = d.tmp / "设计"
            folder.mkdir()
            (folder / "卧室.kelvora").write_text(DESIGN)
            (folder / "old.json").write_text("[]")
            # Relative to the folder it is launched in; a file that is not there says so
            # when the page reads it.
            with App(d, web_dir=HERE / "launch_web", web_files=launch_page(c),
                     args=["卧室.kelvora", str(folder / "old.json"), "gone.kelvora"],
                     cwd=folder) as app:
                app.wait_window()
                got = c.wait_for(lambda r: launches(r), 120)
                self.assertNotIn({"error": "no launchQueue"}, got)
                self.assertEqual(launches(got)[0], [
                    {"kind": "file", "name": "卧室.kelvora", "text": DESIGN},
                    {"kind": "file", "name": "old.json", "text": "[]"},
                    {"kind": "file", "name": "gone.kelvora", "error": "NotFoundError"}])
                # A reload is not a launch: the files are not handed over again.
                loads = sum("loaded" in r for r in c.results)
                app.key("ctrl+r")
                c.wait_for(lambda r: sum("loaded" in x for x in r) > loads)
                self.assertEqual(len(launches(c.results)), 1)

    def test_a_file_launched_into_the_running_app_reaches_its_page(self):
        with Display(wm=True) as d, Collector() as c:
            design = d.tmp / "客厅.kelvora"
            design.write_text(DESIGN)
            first = App(d, web_dir=HERE / "launch_web", web_files=launch_page(c))
            with first:
                first.wait_window()
                c.wait_for(lambda r: any("loaded" in x for x in r), 120)
                self.assertEqual(launches(c.results), [])
                d.run(["xdotool", "windowminimize", "--sync", first.window_id])
                wait_until(lambda: "_NET_WM_STATE_HIDDEN" in first.wm_state(), what="minimised")

                with App(d, bundle_from=first.root, info_plist={"KLVServerPort": first.port},
                         args=[design]) as second:
                    self.assertEqual(second.wait_exit(60), 0, second.stderr_text())
                got = c.wait_for(lambda r: launches(r), 60)
                self.assertEqual(launches(got), [
                    [{"kind": "file", "name": "客厅.kelvora", "text": DESIGN}]])
                wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in first.wm_state(),
                           what="the running window back on screen")
                # The running page took the file where it was: no second load.
                self.assertEqual(sum("loaded" in r for r in c.results), 1)


if __name__ == "__main__":
    unittest.main()
