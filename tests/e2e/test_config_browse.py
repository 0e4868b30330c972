"""`zelko config browse` as a person meets it: the names the role may see as a tree of
namespaces, marks to print or to delete, and what happens once the screen closes, run inside
tmux against the local Zelko Cloud so that what it draws can be read back and what it deleted
can be checked in the emulator."""

import os
import re
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from test_config_commands import LAYOUT, TIMEOUT, ZelkoCloudTestCase  # noqa: E402
from test_edit_form import box_rows, inside  # noqa: E402

WIDTH, HEIGHT = 120, 40
TITLE = ("Browse Parameters: - 'e' to expand, 'c' to collapse, <s> to select, <d> to delete, <Tab> & <Shift+Tab> "
         "moves cursor between `OK` and `Tree` views.")
VALUE_TITLE = "Parameter Value: "
SELECTIONS_TITLE = "Selections: "
OK = "[ OK ]"
# The tree takes the form's width less half of it less 3 columns; the panels half of it less 3.
TREE_WIDTH = WIDTH - WIDTH // 2 - 3
PANEL_WIDTH = WIDTH // 2 - 3
PANEL_HEIGHT = HEIGHT // 2 - 3
CACHE_TABLE = "zelko-config-cache"
# With no namespaces parameter for the profile's role, it sees every root of the seeded names.
TOPS = ["+ /app", "+ /infra", "+ /shared"]
SOURCE_REFUSAL = ("/shared/db/host is a replication SOURCE. Deleting this source would effectively BREAK "
                  "replication to the above printed destinations.")


def rows(screen):
    return screen.split("\n")


def tree(screen):
    """The lines of the tree: inside the form's border, left of the panels."""
    return [row[2:2 + TREE_WIDTH].rstrip() for row in rows(screen)[1:HEIGHT - 2] if row[2:2 + TREE_WIDTH].strip()]


def right(screen):
    return "\n".join(row[WIDTH - PANEL_WIDTH - 2:WIDTH - 2] for row in rows(screen))


def panel(screen, title):
    """The non-empty text lines of the panel whose top border holds `title`."""
    return [line for line in (inside(row) for row in box_rows(right(screen), "─ " + title)[1:-1]) if line]


def flat(text):
    return re.sub(r"\s+", " ", text)


class BrowseTestCase(ZelkoCloudTestCase):
    def add_parameter(self, name, value, description=None):
        """A parameter in Parameter Store and in Zelko Cloud's name cache, where zelko finds names."""
        self.put_parameter(name, value, description)
        changed = int(time.time() * 1000)
        self.ddb.put_item(TableName=CACHE_TABLE, Item={
            "parameter_name": {"S": name}, "state": {"S": "ACTIVE"}, "last_updated": {"N": str(changed)},
            "change_bucket": {"S": time.strftime("%Y-%m-%d", time.gmtime(changed / 1000))}})

    def open_browse(self, *args, tops=TOPS):
        term = self.open_terminal("browse", None, WIDTH, HEIGHT, args)
        term.wait_for(lambda s: OK in s and tree(s) == tops, "the tree", timeout=TIMEOUT)
        return term

    def go_to(self, term, line):
        """Moves the cursor onto the tree line `line` from the top."""
        index = tree(term.screen()).index(line)
        term.keys("g", *(["j"] * index))

    def mark(self, term, line, key):
        """Marks the tree line with s or d and waits for the mark to show."""
        self.go_to(term, line)
        term.keys(key)
        indent, expander, _, content = re.match(r"^(\s*)([+-] )?(\[[^\]]*\] )?(/.*)$", line).groups()
        mark = "[X] " if key == "s" else "[DELETE_DIR] " if expander else "[DELETE] "
        marked = indent + (expander or "") + mark + content
        return term.wait_for(lambda s: marked in tree(s), "the mark on " + line.strip())

    def leave(self, term):
        term.keys("Tab", "Enter")
        term.wait_for(lambda s: OK not in s, "the screen to close")

    def answer(self, term, question, reply):
        """Waits for a question after the screen, and answers it."""
        deadline = time.time() + TIMEOUT
        while flat(term.everything()).count(flat(question)) == 0:
            self.assertLess(time.time(), deadline, "no question %r; the screen shows:\n%s" % (question, term.screen()))
            time.sleep(0.05)
        if reply:
            term.type(reply)
        term.keys("Enter")

    def finish(self, term):
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        return out


@unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen tree as a person would see it")
class BrowseTest(BrowseTestCase):
    """What the screen shows and prints; nothing here changes the emulator's parameters."""

    def test_layout_expand_and_collapse(self):
        term = self.open_browse()
        screen = term.screen()
        self.assertTrue(rows(screen)[0].startswith("┌─ " + TITLE[:WIDTH - 10]), rows(screen)[0])
        value = box_rows(right(screen), "─ " + VALUE_TITLE)
        selections = box_rows(right(screen), "─ " + SELECTIONS_TITLE)
        self.assertEqual([len(value), len(selections)], [PANEL_HEIGHT] * 2)
        self.assertEqual([len(value[0]), len(selections[0])], [PANEL_WIDTH] * 2)
        self.assertEqual(rows(right(screen)).index(selections[0]), 1 + PANEL_HEIGHT)

        # e opens the directory under the cursor: its parameters, then its directories, sorted.
        term.keys("e")
        screen = term.wait_for(lambda s: tree(s)[0] == "- /app", "/app to open")
        self.assertEqual(tree(screen), ["- /app", "  + /billing", "  + /orders", "  + /web-gateway", "+ /infra",
                                        "+ /shared"])
        self.go_to(term, "  + /billing")
        term.keys("e")
        screen = term.wait_for(lambda s: "  - /billing" in tree(s), "/billing to open")
        self.assertEqual(tree(screen)[1:6], ["  - /billing", "    [ ] /invoice-sender", "    [ ] /stripe-api-key",
                                             "    + /db", "  + /orders"])

        # E opens everything: every live parameter the role may see has a line of its own.
        term.keys("E")
        screen = term.wait_for(lambda s: "- /shared" in tree(s), "everything to open")
        leaves = sum(1 for line in tree(screen) if "[ ]" in line)
        self.assertEqual(leaves, len([p for p in LAYOUT.parameters if p.deleted is None]))
        self.assertIn("      [ ] /password", tree(screen))
        self.assertNotIn("/legacy-endpoint", "\n".join(tree(screen)))  # deleted in Parameter Store

        # c closes the directory under the cursor, C closes everything.
        self.go_to(term, "  - /orders")
        term.keys("c")
        screen = term.wait_for(lambda s: "  + /orders" in tree(s), "/orders to close")
        self.assertNotIn("    [ ] /db-host", tree(screen))
        term.keys("C")
        term.wait_for(lambda s: tree(s) == TOPS, "everything to close")
        # r draws the form again; nothing changes.
        term.keys("r")
        term.wait_for(lambda s: tree(s) == TOPS and OK in s, "the form again")

        self.leave(term)
        out = self.finish(term)
        self.assertNotIn("Key:", out)

    def test_enter_space_and_the_arrows_open_and_close_and_q_or_esc_leave(self):
        for leave_key in ("q", "Escape"):
            with self.subTest(leave=leave_key):
                term = self.open_browse()
                term.keys("Enter")
                term.wait_for(lambda s: tree(s)[0] == "- /app", "Enter to open /app")
                self.go_to(term, "  + /orders")
                term.keys("Right")
                term.wait_for(lambda s: "  - /orders" in tree(s), "the right arrow to open /orders")
                self.go_to(term, "  + /billing")
                term.keys("Space")
                term.wait_for(lambda s: "  - /billing" in tree(s), "Space to open /billing")
                term.keys("Left")
                term.wait_for(lambda s: "  + /billing" in tree(s), "the left arrow to close /billing")
                # On a parameter, Enter looks it up, as Enter does in the list screen.
                self.go_to(term, "    [ ] /db-password")
                term.keys("Enter")
                term.wait_for(lambda s: "─ /app/orders/db-password " in s, "the value panel")
                term.keys(leave_key)
                term.wait_for(lambda s: OK not in s, "the screen to close")
                out = self.finish(term)
                self.assertIn("orders-dev-q8Vn4HsY", out)

    def test_selected_values_are_printed_after_the_screen(self):
        term = self.open_browse()
        term.keys("e")
        term.wait_for(lambda s: tree(s)[0] == "- /app", "/app to open")
        self.go_to(term, "  + /orders")
        term.keys("e")
        term.wait_for(lambda s: "    [ ] /db-password" in tree(s), "/orders to open")
        screen = self.mark(term, "    [ ] /db-password", "s")
        screen = term.wait_for(lambda s: "─ /app/orders/db-password " in s, "the value panel")
        self.assertEqual(panel(screen, "/app/orders/db-password"),
                         ["Value:", "---", "> orders-dev-q8Vn4HsY", "Description:", "---",
                          "> Password of the orders database user"])

        # A directory selected: its line only; the value panel keeps the last value's lines.
        self.go_to(term, "+ /shared")
        term.keys("e")
        term.wait_for(lambda s: "  + /db" in tree(s), "/shared to open")
        screen = self.mark(term, "  + /db", "s")
        screen = term.wait_for(lambda s: "─ /shared/db " in s, "the directory's title")
        self.assertIn("> orders-dev-q8Vn4HsY", panel(screen, "/shared/db"))
        self.assertEqual(panel(screen, SELECTIONS_TITLE), ["Selections:", "---", "/app/orders/db-password",
                                                           "/shared/db"])

        # s and then d on the same line: only to delete, and then d again: no mark at all.
        self.mark(term, "    [ ] /db-host", "s")
        self.mark(term, "    [X] /db-host", "d")
        screen = term.wait_for(lambda s: "To Delete:" in "\n".join(panel(s, SELECTIONS_TITLE)), "To Delete")
        self.assertEqual(panel(screen, SELECTIONS_TITLE),
                         ["Selections:", "---", "/app/orders/db-password", "/shared/db", "To Delete:", "---",
                          "/app/orders/db-host"])
        self.go_to(term, "    [DELETE] /db-host")
        term.keys("d")
        term.wait_for(lambda s: "    [ ] /db-host" in tree(s), "the mark to go")

        self.leave(term)
        self.answer(term, "Would you like to print values for all children of /shared/db? (Y/n): ", "")
        out = flat(self.finish(term))
        self.assertNotIn("Delete /app/orders/db-host?", out)
        printed = [
            "Key: /app/orders/db-password Value: orders-dev-q8Vn4HsY Description: Password of the orders database user",
            "It appears you selected a directory: /shared/db.",
            "Key: /shared/db/host Value: db.dev.internal.example.com Description: Primary database host shared by "
            "all services",
            "Key: /shared/db/port Value: 5432 Description: Primary database port",
        ]
        positions = [out.find(text) for text in printed]
        self.assertNotIn(-1, positions, out)
        self.assertEqual(positions, sorted(positions))

    def test_prefix_shows_one_top_node(self):
        term = self.open_browse("--prefix", "/app/orders", tops=["+ /app/orders"])
        term.keys("e")
        screen = term.wait_for(lambda s: len(tree(s)) > 1, "/app/orders to open")
        names = sorted(p.name for p in LAYOUT.parameters if p.deleted is None and p.name.startswith("/app/orders/"))
        self.assertEqual(tree(screen), ["- /app/orders"] + ["  [ ] " + n[len("/app/orders"):] for n in names])
        self.leave(term)
        self.finish(term)

        # Outside the role's namespaces: the node, with nothing below it and nothing said.
        term = self.open_browse("--prefix", "/elsewhere", tops=["+ /elsewhere"])
        term.keys("e")
        term.wait_for(lambda s: tree(s) == ["- /elsewhere"], "the empty node to open")
        self.leave(term)
        out = self.finish(term)
        self.assertNotIn("authorized namespace", out)


@unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen tree as a person would see it")
class BrowseDeleteTest(BrowseTestCase):
    """Deletions after the screen, read back from the emulator."""

    def test_a_marked_parameter_is_deleted_after_asking(self):
        base = "/app/e2e-browse-one"
        self.add_parameter(base + "/gone", "1")
        self.add_parameter(base + "/kept", "2")
        term = self.open_browse("--prefix", base, tops=["+ " + base])
        term.keys("e")
        term.wait_for(lambda s: "  [ ] /kept" in tree(s), "the prefix to open")
        self.mark(term, "  [ ] /gone", "d")
        self.leave(term)
        self.answer(term, "Delete %s/gone?" % base, "y")
        out = self.finish(term)
        self.assertIn(base + "/gone deleted successfully.", out)
        self.assertIsNone(self.stored(base + "/gone"))
        self.assertEqual(self.stored(base + "/kept")["value"], "2")

    def test_enter_at_the_delete_question_keeps_the_parameter(self):
        base = "/app/e2e-browse-enter"
        self.add_parameter(base + "/stays", "1")
        term = self.open_browse("--prefix", base, tops=["+ " + base])
        term.keys("e")
        term.wait_for(lambda s: "  [ ] /stays" in tree(s), "the prefix to open")
        self.mark(term, "  [ ] /stays", "d")
        self.leave(term)
        self.answer(term, "Delete %s/stays?" % base, "")
        out = self.finish(term)
        self.assertIn("Delete %s/stays? (y/N)" % base, flat(out))
        self.assertNotIn("deleted successfully", out)
        self.assertEqual(self.stored(base + "/stays")["value"], "1")

    def test_a_marked_directory_asks_once_for_all_its_children(self):
        base = "/app/e2e-browse-dir"
        children = [base + "/a", base + "/deeper/b"]
        for name in children:
            self.add_parameter(name, "v")
        question = "You have selected a DIRECTORY to delete: %s. Do you want to delete ALL children of: %s?" % (
            base, base)
        for reply, left in (("n", children), ("y", [])):
            with self.subTest(reply=reply):
                term = self.open_browse("--prefix", base, tops=["+ " + base])
                self.mark(term, "+ " + base, "d")
                self.leave(term)
                self.answer(term, question, reply)
                out = flat(self.finish(term))
                self.assertEqual(out.count(question), 1, out)
                self.assertNotIn("Delete %s/" % base, out)
                self.assertEqual([n for n in children if self.stored(n) is not None], left)

    def test_the_back_ends_own_parameters_are_never_offered_for_deletion(self):
        term = self.open_browse("--prefix", "/zelko", tops=["+ /zelko"])
        self.mark(term, "+ /zelko", "d")
        self.leave(term)
        out = flat(self.finish(term))
        self.assertIn("Skipping /zelko: the back end's own parameters under /zelko/ are never deleted from here.", out)
        self.assertNotIn("Do you want to delete ALL children", out)
        self.assertIsNotNone(self.stored("/zelko/account_id"))

    def test_a_replication_source_is_refused_and_the_run_goes_on(self):
        after = "/shared/e2e-browse/temporary"
        self.add_parameter(after, "t")
        term = self.open_browse()
        self.go_to(term, "+ /shared")
        term.keys("e")
        for directory in ("  + /db", "  + /e2e-browse"):
            term.wait_for(lambda s: directory in tree(s), directory.strip())
            self.go_to(term, directory)
            term.keys("e")
        term.wait_for(lambda s: "    [ ] /temporary" in tree(s) and "    [ ] /host" in tree(s), "/shared to open")
        self.mark(term, "    [ ] /host", "d")
        self.mark(term, "    [ ] /temporary", "d")
        self.leave(term)
        self.answer(term, "Delete /shared/db/host?", "y")
        self.answer(term, "Delete %s?" % after, "y")
        # The refused deletion is a failure the run ends with, after the others were done.
        status, out = self.outcome(term)
        self.assertEqual(status, 1, out)
        out = flat(out)
        self.assertIn(SOURCE_REFUSAL, out)
        self.assertIn("Dest: /app/orders/db-host. This config was created by jane.doe.", out)
        self.assertIn(after + " deleted successfully.", out)
        self.assertIsNotNone(self.stored("/shared/db/host"))
        self.assertIsNone(self.stored(after))
        self.assertIn("/app/orders/db-host", self.mappings_from("/shared/db/host"))


class NoTerminalTest(ZelkoCloudTestCase):
    def test_the_tree_needs_a_terminal(self):
        status, out = self.run_without_terminal("browse")
        self.assertEqual(status, 1, out)
        self.assertIn("The tree could not be shown: The tree screen needs a terminal.", out)


if __name__ == "__main__":
    unittest.main()
