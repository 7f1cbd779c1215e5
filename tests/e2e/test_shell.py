"""The application shell in the real engine: entry page, port, window title, alert on a held
port, reload, full screen, quitting and the saved window size."""

import subprocess
import threading
import unittest

from harness import (A11Y_ENV, MISSING, App, Collector, Display, free_port, plist_xml,
                     port_is_free, wait_until, _unquote_xprop)

FALLBACK_NAME = "凯沃拉3D空间设计"

# Reports each load (with how it was reached) and sets the title on keys 1-3, reporting
# each step after the title was set. An input holds the focus, as a page's form would.
PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"></head>
<body><input id="field" autofocus>
<script>
const report = (data) => fetch("COLLECTOR", {method: "POST", body: JSON.stringify(data)});
addEventListener("load", () => report({
  href: location.href,
  nav: performance.getEntriesByType("navigation")[0].type,
  title: document.title}));
addEventListener("resize", () => report({width: innerWidth}));
const titles = {"1": "甲 A", "2": "", "3": "乙 B"};
addEventListener("keydown", (e) => {
  if (e.key === "4") {
    e.preventDefault();
    report({value: document.getElementById("field").value});
  }
  if (!(e.key in titles)) return;
  e.preventDefault();
  document.title = titles[e.key];
  report({step: e.key});
});
</script></body></html>
"""


def page_for(collector):
    return {"index.html": PAGE.replace("COLLECTOR", collector.url)}


class TitleSpy:
    """Every value the window's _NET_WM_NAME takes, as xprop -spy sees it."""

    def __init__(self, display, window_id):
        self.values = []
        self._proc = subprocess.Popen(
            ["xprop", "-spy", "-id", window_id, "-notype", "_NET_WM_NAME"], env=display.env,
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        display._procs.append(self._proc)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self._proc.stdout:
            if "=" in line:
                self.values.append(_unquote_xprop(line.split("=", 1)[1].strip()))
        self._proc.stdout.close()


def dialogs_of(app):
    """Visible windows of the app other than the main one."""
    ids = app.d.run(["xdotool", "search", "--onlyvisible", "--pid",
                     str(app.proc.pid)]).stdout.split()
    return [w for w in ids if w != app.window_id and "_NET_WM_WINDOW_TYPE_DIALOG" in
            app.d.run(["xprop", "-id", w, "_NET_WM_WINDOW_TYPE"]).stdout]


def client_windows(display):
    """Top-level windows the window manager manages, whoever owns them."""
    out = display.run(["xprop", "-root", "_NET_CLIENT_LIST"]).stdout
    if "#" not in out:
        return []
    return [int(w, 16) for w in out.split("#", 1)[1].replace(",", " ").split()]


# The icon's background and floor colours; the missing-image icon has neither.
ICON_BACKGROUND = (0x1F, 0x3A, 0x5F)
ICON_FLOOR = (0xE9, 0xD8, 0xB4)


class ShellTest(unittest.TestCase):
    def test_entry_page_title_rule_and_reload_from_any_focus(self):
        # Published for assistive technology: the menu step reads what the menus show.
        with Display() as d, Collector() as c, \
                App(d, web_files=page_for(c), extra_env=A11Y_ENV) as app:
            app.wait_window()
            first = c.wait_for(1, 120)[0]
            self.assertEqual(first["href"], app.entry_url)
            self.assertEqual(first["nav"], "navigate")
            # The page has no title: the application name stays.
            self.assertEqual(app.title(), FALLBACK_NAME)

            spy = TitleSpy(d, app.window_id)
            app.key("1")
            wait_until(lambda: app.title() == "甲 A", what="the page's title")
            app.key("2")  # the empty title leaves the last one
            c.wait_for(lambda r: {"step": "2"} in r)
            app.key("3")
            wait_until(lambda: app.title() == "乙 B", what="the next title")
            self.assertNotIn("", spy.values)

            # The edit keys run the page's editing commands on the focused field.
            def field_after(*keys):
                if keys:
                    app.key(*keys)
                before = len(c.results)
                app.key("4")
                return c.wait_for(lambda r: len(r) > before and "value" in r[-1])[-1]["value"]
            d.run(["xdotool", "type", "--delay", "50", "abc"])
            self.assertEqual(field_after(), "abc")
            self.assertEqual(field_after("ctrl+a", "ctrl+x"), "")
            self.assertEqual(field_after("ctrl+v", "ctrl+v"), "abcabc")
            self.assertEqual(field_after("ctrl+z"), "abc")
            self.assertEqual(field_after("ctrl+shift+z"), "abcabc")

            # Ctrl+R with the focus in the page's input field.
            app.key("ctrl+r")
            reloaded = c.wait_for(lambda r: any(x.get("nav") == "reload" for x in r))
            self.assertEqual([x["href"] for x in reloaded if "nav" in x], [app.entry_url] * 2)

            # The menu bar is on screen, and 显示 › 重新载入 reloads the page.
            reloads = sum(x.get("nav") == "reload" for x in c.results)
            app.choose_from_menu("显示", "重新载入", "Ctrl+R")
            c.wait_for(lambda r: sum(x.get("nav") == "reload" for x in r) > reloads)

    # Each look at the menus starts a Python with GObject introspection: seconds apiece on a
    # busy machine.
    test_entry_page_title_rule_and_reload_from_any_focus.case_timeout = 180

    def test_display_name_only_when_text(self):
        port = free_port()
        cases = [({"CFBundleDisplayName": "", "KLVServerPort": port}, ""),
                 ({"CFBundleDisplayName": "设计室 X", "KLVServerPort": port}, "设计室 X"),
                 ({"CFBundleDisplayName": 5, "KLVServerPort": port}, FALLBACK_NAME)]
        with Display() as d:
            for plist, title in cases:
                with self.subTest(plist=plist), App(d, info_plist=plist) as app:
                    app.wait_window()
                    self.assertEqual(app.title(), title)

    def test_default_port_without_a_numeric_entry(self):
        digits = plist_xml({}).replace("<dict>", "<dict><key>KLVServerPort</key>"
                                                 "<string>8080</string>")
        with Display() as d, Collector() as c:
            for plist in (MISSING, digits, "<plist><dict><key>broken"):
                if not port_is_free(18765):
                    wait_until(lambda: port_is_free(18765), 120, "port 18765 to be free")
                with self.subTest(plist=plist), App(d, info_plist=plist,
                                                    web_files=page_for(c)) as app:
                    before = len(c.results)
                    app.wait_window()
                    report = c.wait_for(before + 1, 120)[before]
                    self.assertEqual(report["href"], "http://127.0.0.1:18765/index.html")
                    app.key("ctrl+q")
                    self.assertEqual(app.wait_exit(), 0)

    def test_port_zero_serves_the_page_and_bridge_on_the_port_bound(self):
        # The page reports where it was loaded from and what the bridge answers there.
        script = """<!DOCTYPE html><meta charset="utf-8"><script>
(async () => {
  let answer;
  try { answer = {result: await webkit.messageHandlers.kelvora.postMessage({action: "hasKey"})}; }
  catch (e) { answer = {error: String(e)}; }
  fetch("COLLECTOR", {method: "POST", body: JSON.stringify({href: location.href, answer})});
})();
</script>"""
        with Display() as d, Collector() as c:
            d.start_keyring()
            with App(d, info_plist={"KLVServerPort": 0},
                     web_files={"index.html": script.replace("COLLECTOR", c.url)}) as app:
                app.wait_window()
                report = c.wait_for(1, 120)[0]
                port = int(report["href"].split(":")[2].split("/")[0])
                self.assertNotEqual(port, 0)
                self.assertEqual(report["href"], f"http://127.0.0.1:{port}/index.html")
                self.assertEqual(report["answer"], {"result": False})
                self.assertFalse(port_is_free(port))

    def test_held_port_shows_the_alert_and_requests_nothing(self):
        with Display(wm=True) as d, Collector() as holder, \
                App(d, info_plist={"KLVServerPort": holder.port}) as app:
            app.wait_window()
            dialog = wait_until(lambda: dialogs_of(app), 120, "the failure alert")[0]
            props = d.run(["xprop", "-id", dialog, "WM_TRANSIENT_FOR", "_NET_WM_STATE"]).stdout
            self.assertIn("_NET_WM_STATE_MODAL", props)
            transient_for = props.split("window id # ")[1].split()[0]
            self.assertEqual(int(transient_for, 16), int(app.window_id))

            d.run(["xdotool", "windowactivate", "--sync", dialog])
            d.run(["xdotool", "key", "Return"])
            wait_until(lambda: not dialogs_of(app), what="the alert to close")
            # The app stays open; reload has no page and starts nothing.
            app.key("ctrl+r")
            app.key("ctrl+q")
            self.assertEqual(app.wait_exit(), 0)
            self.assertEqual(holder.requests, [])

    def test_second_launch_brings_the_running_window_forward_and_exits(self):
        with Display(wm=True) as d, Collector() as c:
            first = App(d, web_files=page_for(c))
            with first:
                first.wait_window()
                c.wait_for(1, 120)
                d.run(["xdotool", "windowminimize", "--sync", first.window_id])
                wait_until(lambda: "_NET_WM_STATE_HIDDEN" in first.wm_state(), what="minimised")

                with App(d, bundle_from=first.root,
                         info_plist={"KLVServerPort": first.port}) as second:
                    self.assertEqual(second.wait_exit(60), 0, second.stderr_text())
                wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in first.wm_state(),
                           what="the running window back on screen")
                wait_until(lambda: d.run(["xdotool", "getactivewindow"]).stdout.strip()
                           == first.window_id, what="the running window active")
                self.assertEqual(client_windows(d), [int(first.window_id)])
                self.assertEqual(dialogs_of(first), [])
                # The running page is left as it was: no second load.
                self.assertEqual([x["nav"] for x in c.results if "nav" in x], ["navigate"])

    def test_window_and_about_box_show_the_app_icon(self):
        blank = {"index.html": "<!DOCTYPE html><title>图标</title>"}
        with Display(wm=True) as d, App(d, web_files=blank) as app:
            app.wait_window()
            # The window manager gets the icon's pixels (ARGB cardinals).
            argb = d.run(["xprop", "-id", app.window_id, "-f", "_NET_WM_ICON", "32c",
                          "_NET_WM_ICON"]).stdout.split("=", 1)[-1].replace(",", " ").split()
            self.assertIn(str(0xFF000000 | int.from_bytes(bytes(ICON_BACKGROUND), "big")), argb)

            d.run(["gdbus", "call", "--session", "--dest", "io.kelvora.Kelvora",
                   "--object-path", "/io/kelvora/Kelvora", "--method",
                   "org.gtk.Actions.Activate", "about", "[]", "{}"])

            def icon_pixels():
                about = dialogs_of(app)
                if not about:
                    return None
                geometry = d.run(["xdotool", "getwindowgeometry", "--shell", about[0]]).stdout
                g = dict(line.split("=", 1) for line in geometry.split() if "=" in line)
                if not {"X", "Y", "WIDTH", "HEIGHT"} <= g.keys():
                    return None  # not mapped yet
                x0, y0, w, h = (int(g[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
                shot = d.screenshot()
                counts = {ICON_BACKGROUND: 0, ICON_FLOOR: 0}
                for y in range(y0, min(y0 + h, shot.height)):
                    for x in range(x0, min(x0 + w, shot.width)):
                        p = shot.pixel(x, y)
                        if p in counts:
                            counts[p] += 1
                return counts if min(counts.values()) > 500 else None
            wait_until(icon_pixels, 60, "the app's icon drawn in the About box")

    def test_quit_and_close_end_the_process_free_the_port_and_keep_the_size(self):
        with Display(wm=True) as d, Collector() as c:
            first = App(d, web_files=page_for(c))
            with first:
                first.wait_window()
                c.wait_for(1, 120)
                self.assertEqual(first.size(), (1440, 900))
                d.run(["xdotool", "windowsize", "--sync", first.window_id, "1100", "700"])
                # The page sees the new width once the window has taken the new size.
                c.wait_for(lambda r: {"width": 1100} in r)
                first.close_window()
                self.assertEqual(first.wait_exit(), 0)
                # Freed with the process: no helper process may hold the listener.
                self.assertTrue(port_is_free(first.port), "port still bound after exit")

            second = App(d, bundle_from=first.root, info_plist={"KLVServerPort": first.port})
            with second:
                second.wait_window()
                c.wait_for(lambda r: len([x for x in r if "href" in x]) == 2, 120)
                self.assertEqual(second.size(), (1100, 700))
                second.key("F11")
                wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" in second.wm_state(),
                           what="full screen")
                second.key("F11")
                wait_until(lambda: "_NET_WM_STATE_FULLSCREEN" not in second.wm_state(),
                           what="leaving full screen")
                second.key("ctrl+q")
                self.assertEqual(second.wait_exit(), 0)
                self.assertTrue(port_is_free(second.port), "port still bound after exit")


if __name__ == "__main__":
    unittest.main()
