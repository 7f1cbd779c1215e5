"""Editing pieces in the planner in the real engine: the furniture list from the keyboard,
selections of several pieces, the clipboard through keys and the app's 编辑 menu, undo while
a size field has the focus, Escape in a field, and refusals that go with their piece."""
import unittest

from harness import Collector, Display
import test_default_page as default_page  # not its names: its cases would run here too

footprint = default_page.footprint


class PlannerEditingTest(unittest.TestCase):
    start = default_page.DefaultPageTest.start

    def test_pieces_by_keyboard_menu_and_clipboard(self):
        with Display(wm=True, a11y=True) as d, Collector() as c:
            app, page = self.start(d, c)
            for n, kind in enumerate(("bed", "chair", "desk"), 1):
                page.click(f"add-{kind}")
                page.wait(lambda s: s["design"] and len(s["design"]["items"]) == n, f"piece {n}")
            items = lambda s: s["design"]["items"]  # noqa: E731

            # The list from the keyboard: Tab reaches the piece at its cursor (the last one
            # added); Up and Home move and select, Shift extends, Space adds.
            for _ in range(12):  # past the rest of the catalogue
                if page.state()["focus"] == "item2":
                    break
                focus = page.state()["focus"]
                page.send(("key", "Tab"))
                page.wait(lambda s: s["focus"] != focus, "Tab")
            page.wait(lambda s: s["focus"] == "item2" and s["selected"] == [2], "the list focused")
            for keys, selected in (("Up", [1]), ("shift+Down", [1, 2]), ("Home", [0]),
                                   ("ctrl+End", [0]), ("space", [0, 2]), ("Return", [2])):
                page.send(("key", keys))
                page.wait(lambda s: s["selected"] == selected, f"{keys} in the list")

            # Ctrl+A (the app's 全选) selects every piece; two arrow presses move them all,
            # and one undo takes both back.
            page.click("add-plant")
            page.wait(lambda s: len(items(s)) == 4, "a plant")
            page.send(("key", "ctrl+a"))
            before = page.wait(lambda s: s["selected"] == [0, 1, 2, 3], "all selected")
            room, prints = before["design"]["room"], [footprint(i) for i in items(before)]
            room_gaps = {  # how far the pieces together may go each way
                "Left": min(p[0] for p in prints) + room["width"] / 2,
                "Right": room["width"] / 2 - max(p[2] for p in prints),
                "Up": min(p[1] for p in prints) + room["depth"] / 2,
                "Down": room["depth"] / 2 - max(p[3] for p in prints)}
            way = max(room_gaps, key=room_gaps.get)
            self.assertGreaterEqual(room_gaps[way], 0.2, room_gaps)
            page.send(("key", way), ("key", way))
            moved = lambda s, b=items(before): [  # noqa: E731
                round(abs(i["x"] - o["x"]) + abs(i["z"] - o["z"]), 2) for i, o in zip(items(s), b)]
            page.wait(lambda s: moved(s) == [0.2] * 4 and "移动4 件家具" in s["undoTitle"],
                      "all moved by both presses")
            app.key("ctrl+z")
            page.wait(lambda s: items(s) == items(before), "both presses undone at once")

            # Copy and paste, by keys and through 编辑: new pieces beside the old ones, each
            # one step; cut takes them away, Ctrl+D duplicates.
            page.click("item1")
            page.wait(lambda s: s["selected"] == [1], "the chair")
            page.send(("key", "ctrl+c"), ("key", "ctrl+v"))
            state = page.wait(lambda s: len(items(s)) == 5, "the chair pasted")
            chair, copy = items(state)[1], items(state)[4]
            self.assertEqual({k: v for k, v in copy.items() if k not in "xz"},
                             {k: v for k, v in chair.items() if k not in "xz"})
            self.assertNotEqual((copy["x"], copy["z"]), (chair["x"], chair["z"]))
            self.assertEqual(state["selected"], [4])
            app.choose_from_menu("编辑", "复制", "Ctrl+C")
            app.choose_from_menu("编辑", "粘贴", "Ctrl+V")
            state = page.wait(lambda s: len(items(s)) == 6, "pasted through the menu")
            self.assertEqual(len({(i["x"], i["z"]) for i in items(state)}), 6, items(state))
            app.choose_from_menu("编辑", "剪切", "Ctrl+X")
            page.wait(lambda s: len(items(s)) == 5 and s["selected"] == [], "cut")
            page.send(("key", "ctrl+v"))
            page.wait(lambda s: len(items(s)) == 6, "the cut piece back")
            page.send(("key", "ctrl+d"))
            page.wait(lambda s: len(items(s)) == 7, "duplicated")
            app.choose_from_menu("编辑", "全选", "Ctrl+A")
            page.wait(lambda s: s["selected"] == list(range(7)), "全选 selects every piece")
            page.send(("key", "Delete"))
            page.wait(lambda s: items(s) == [], "all deleted at once")
            app.key("ctrl+z")
            page.wait(lambda s: len(items(s)) == 7, "and back with one undo")

            # Undo in a size field acts on the design: the text typed is dropped, the field
            # shows the size the design has, and leaving it records nothing.
            page.click("item0")
            page.fill("item-width", "120")
            page.wait(lambda s: items(s)[0]["width"] == 1.2, "the bed made narrower")
            page.send(("key", "ctrl+a"), ("type", "90"))
            page.wait(lambda s: s["fields"]["item-width"] == "90", "a width typed")
            app.key("ctrl+z")
            state = page.wait(lambda s: items(s)[0]["width"] == 1.6, "the resize undone")
            self.assertEqual(state["fields"]["item-width"], "160")
            self.assertTrue(state["redoOn"])
            self.assertEqual(state["focus"], "item-width")
            page.click("item1")
            state = page.wait(lambda s: s["selected"] == [1], "the field left")
            self.assertEqual(items(state)[0]["width"], 1.6)
            self.assertTrue(state["redoOn"], "leaving the field recorded nothing")

            # Escape in the name field takes back what was typed; a refusal goes with the
            # piece it was about.
            page.click_field("item-name")
            page.send(("key", "ctrl+a"), ("type", "Stool"))
            page.wait(lambda s: s["focusValue"] == "Stool", "a name typed")
            page.send(("key", "Escape"))
            page.wait(lambda s: s["focus"] == "item-name" and s["focusValue"] == "椅子",
                      "the name restored")
            page.send(("key", "ctrl+a"), ("key", "BackSpace"), ("key", "Return"))
            page.wait(lambda s: "名称不能为空" in s["errors"]["item"], "the empty name refused")
            page.click("delete")
            state = page.wait(lambda s: len(items(s)) == 6, "the chair deleted")
            self.assertEqual(state["errors"]["item"], "")

            # What was copied is on the system's clipboard, not only in the page: it pastes
            # also after a reload.
            page.click("item0")
            page.wait(lambda s: s["selected"] == [0], "the bed")
            page.send(("key", "ctrl+c"))
            page.wait(lambda s: s["toast"] == "已复制双人床，可以粘贴。", "copied")
            load = page.state()["load"]
            app.key("ctrl+r")
            page.wait(lambda s: s["load"] != load and s["canvas"] and len(items(s)) == 6,
                      "the page reloaded")
            page.send(("key", "ctrl+v"))
            state = page.wait(lambda s: len(items(s)) == 7, "the bed pasted after the reload")
            self.assertEqual(items(state)[6]["kind"], "bed")

    test_pieces_by_keyboard_menu_and_clipboard.case_timeout = 300


if __name__ == "__main__":
    unittest.main()
