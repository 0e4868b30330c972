"""`zelko config list` as a person meets it: the full-screen list of the names the role may see,
filtered as the user types, with a panel showing the value and description of the name looked
up, run inside tmux against the local Zelko Cloud so that what it draws can be read back."""

import os
import shutil
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from test_config_commands import LAYOUT, SSM_DENIAL, TIMEOUT, ZelkoCloudTestCase  # noqa: E402
from test_edit_form import box_rows, inside  # noqa: E402

WIDTH, HEIGHT = 120, 40
TOP_STATUS = "Zels"
BOTTOM_STATUS = "Filter: </search-query> <quit>"
LEGEND = ["", "< TAB > - Swap between Select / Filter", "< s, ENTER > - Select + Lookup a zel.", "< ↑, k > - Up",
          "< ↓, j > - Down", "< u > - Page Up", "< d > - Page Down", "< F > - Find - Select window only",
          "< q, Esc > - Quit", ""]
VALUE_TITLE = "Parameter Value: "
# AWS's own wording when Parameter Store may not use a SecureString's KMS key.
CIPHERTEXT_DENIAL = ("The ciphertext refers to a customer master key that does not exist, does not exist in this "
                     "region, or you are not allowed to access. (Service: AWSKMS; Status Code: 400; Error Code: "
                     "AccessDeniedException; Request ID: 5c1a)")
QUIT_WORDS = (":q", "quit", "exit", ":wq", "q", "/quit", "/q")

# The role sees every root namespace; names come namespace by namespace, sorted within each.
NAMES = sorted(p.name for p in LAYOUT.parameters if p.deleted is None)


def rows(screen):
    return screen.split("\n")


def left(screen, width=WIDTH):
    return [row[:width // 2].rstrip() for row in rows(screen)]


def right(screen, width=WIDTH):
    """The right half of the screen, where the two panels are."""
    return "\n".join(row[width // 2:].lstrip(" ") for row in rows(screen))


def names_on(screen, width=WIDTH, height=HEIGHT):
    """The names in the list: the rows between the two status lines."""
    return [row for row in left(screen, width)[1:height - 2] if row]


def panel(screen, title, width=WIDTH):
    """The text lines of the panel whose top border holds `title`."""
    return [inside(row) for row in box_rows(right(screen, width), title)[1:-1]]


@unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen list as a person would see it")
class ListTest(ZelkoCloudTestCase):
    def open_list(self, proxy=None):
        """The screen with the focus moved from the filter, where it starts, to the list."""
        term = self.open_terminal("list", proxy, WIDTH, HEIGHT)
        term.wait_for(lambda s: BOTTOM_STATUS in s and len(names_on(s)) == len(NAMES), "the list", timeout=TIMEOUT)
        self.assertEqual(term.flag("cursor_flag"), "1")
        term.keys("Tab")
        term.wait_for(lambda s: term.flag("cursor_flag") == "0", "the focus on the list")
        return term

    def wait_for_names(self, term, expected, what):
        return term.wait_for(lambda s: names_on(s) == expected, what)

    def command_line(self, screen, height=HEIGHT):
        return left(screen)[height - 1]

    def filter_to(self, term, text):
        """From the list: onto the command line, filter with Enter, and back to the list."""
        term.keys("Tab")
        term.type(text)
        term.keys("Enter")
        term.wait_for(lambda s: self.command_line(s) == "", "the command line to empty")
        term.keys("Tab")

    def look_up(self, term, name, *keys):
        term.keys(*keys)

        # The title is drawn before the value arrives: wait for the panel's text as well.
        def shown(screen):
            return "─ " + name + " " in screen and any(panel(screen, name))
        term.wait_for(shown, "the panel of " + name, timeout=TIMEOUT)
        # A capture can land while tmux is still taking in the redraw (the new title and value
        # over the last name's description): the panel is read once two captures agree.
        return self.settled(term, shown)

    def settled(self, term, condition):
        deadline = time.time() + TIMEOUT
        last = None
        while True:
            screen = term.screen()
            if screen == last and condition(screen):
                return screen
            self.assertLess(time.time(), deadline, "the screen did not settle:\n" + screen)
            last = screen
            time.sleep(0.1)

    def quit(self, term):
        term.keys("Tab", "BSpace")
        term.type(":q")
        term.keys("Enter")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)

    def test_layout(self):
        term = self.open_list()
        screen = term.screen()
        lines = rows(screen)
        # Status lines over rules across the left half, the names between them, "/" underneath.
        self.assertRegex(lines[0][:WIDTH // 2], r"^Zels─+$")
        self.assertRegex(lines[HEIGHT - 2][:WIDTH // 2], r"^Filter: </search-query> <quit>─+$")
        self.assertEqual(self.command_line(screen), "/")
        self.assertEqual(names_on(screen), NAMES)

        legend = box_rows(right(screen), "Legend")
        self.assertEqual([inside(r) for r in legend[1:-1]], LEGEND)
        value = box_rows(right(screen), VALUE_TITLE)
        # The value panel sits under the legend, half the terminal high; both are half its width less 4.
        right_rows = rows(right(screen))
        self.assertEqual(right_rows.index(value[0]), len(legend))
        self.assertEqual(len(value), HEIGHT // 2)
        self.assertEqual([len(legend[0]), len(value[0])], [WIDTH // 2 - 4] * 2)
        self.assertEqual(panel(screen, VALUE_TITLE), [""] * (HEIGHT // 2 - 2))

        # A smaller terminal gets the same layout at its size; one too small says so.
        term.resize(80, 24)
        screen = term.wait_for(lambda s: rows(s)[22].startswith(BOTTOM_STATUS), "the smaller list")
        self.assertEqual(rows(screen)[22][:40], BOTTOM_STATUS + "─" * (40 - len(BOTTOM_STATUS)))
        self.assertEqual(names_on(screen, 80, 24), NAMES)
        self.assertEqual(len(box_rows(right(screen, 80), VALUE_TITLE)), 12)
        self.assertEqual(len(box_rows(right(screen, 80), "Legend")[0]), 36)
        term.resize(30, 10)
        term.wait_for(lambda s: s.startswith("The terminal is too small for\nthe list."), "the message")
        term.resize(WIDTH, HEIGHT)
        self.wait_for_names(term, NAMES, "the full list again")
        self.quit(term)

    def test_filtering_as_you_type(self):
        term = self.open_list()
        term.keys("Tab")
        # Every keystroke filters at once.
        term.type("d")
        self.wait_for_names(term, [n for n in NAMES if "d" in n], "names with d")
        term.type("b")
        screen = self.wait_for_names(term, [n for n in NAMES if "db" in n], "names with db")
        self.assertEqual(self.command_line(screen), "/db")
        self.assertIn("/app/orders/db-password", names_on(screen))
        self.assertNotIn("/app/orders/feature-flags", names_on(screen))
        term.keys("BSpace", "BSpace")
        screen = self.wait_for_names(term, NAMES, "every name again")
        self.assertEqual(self.command_line(screen), "/")

        # Enter applies the line and empties it; the filter stays.
        term.type("orders/")
        term.keys("Enter")
        orders = [n for n in NAMES if "orders/" in n]
        screen = self.wait_for_names(term, orders, "the orders names")
        term.wait_for(lambda s: self.command_line(s) == "", "the command line to empty")
        # Text without a leading "/" filters nothing.
        term.type("billing")
        term.wait_for(lambda s: self.command_line(s) == "billing", "the typed text")
        self.assertEqual(names_on(term.screen()), orders)
        term.keys("Enter")
        term.wait_for(lambda s: self.command_line(s) == "", "the command line to empty")
        self.assertEqual(names_on(term.screen()), orders)
        # Nothing matches: an empty list, and looking up in it does nothing.
        term.type("/no-such-name")
        self.wait_for_names(term, [], "an empty list")
        term.keys("Tab", "Enter", "s")
        term.keys("Tab", "C-u")
        term.type("/")
        screen = self.wait_for_names(term, NAMES, "every name again")
        self.assertEqual(panel(screen, VALUE_TITLE)[:3], ["", "", ""])
        # Esc leaves the command line for the list, as Tab does; the list shows no cursor. Keys
        # that follow an Esc at once would be taken for Alt combinations, so wait for it to land.
        self.assertEqual(term.flag("cursor_flag"), "1")
        term.keys("Escape")
        deadline = time.time() + 10
        while term.flag("cursor_flag") != "0":
            self.assertLess(time.time(), deadline, "Esc did not leave the command line")
            time.sleep(0.05)
        self.quit(term)

    def test_looking_up_shows_value_and_description(self):
        long_description = ("Log level of the orders service, raised to debug only while an incident is "
                            "open and set back to info when it is closed")
        self.put_parameter("/app/orders/log-level", "info", description=long_description)
        term = self.open_list()
        self.filter_to(term, "/orders/")
        screen = self.look_up(term, "/app/orders/db-host", "Enter")
        self.assertEqual(panel(screen, "/app/orders/db-host")[:9],
                         ["", "Value:", "    > db.dev.internal.example.com", "", "Description:", "---", "",
                          "Database host, replicated from /shared/db/host", ""])

        # The keys that move and look up: (keys, the name looked up).
        orders = [n for n in NAMES if "/orders/" in n]
        steps = [
            (("j", "s"), orders[1]),
            (("G", "x"), orders[-1]),
            (("k", "Space"), orders[-2]),
            (("Home", "Down", "Down", "Enter"), orders[2]),
            (("End", "Up", "Up", "Left", "Up", "s"), orders[0]),
            (("g", "Right", "Right", "Enter"), orders[2]),
            # Find: F asks for a text (typed keys are its text), n / N, p go between the lines holding it.
            (("g", "F", "f", "l", "a", "g", "s", "Enter", "s"), orders[3]),
            (("F", "d", "b", "Enter", "p", "x"), orders[2]),
            (("N", "s"), orders[1]),
            (("n", "n", "Enter"), orders[2]),
            # L forgets the text: n no longer moves.
            (("L", "g", "n", "j", "j", "j", "s"), orders[3]),
        ]
        previous = "/app/orders/db-host"
        for keys, name in steps:
            # The panel must change to show that the keys took effect.
            self.assertNotEqual(name, previous)
            previous = name
            with self.subTest(keys=keys):
                self.look_up(term, name, *keys)

        self.filter_to(term, "/db-password")
        screen = self.look_up(term, "/app/orders/db-password", "Enter")
        self.assertEqual(panel(screen, "/app/orders/db-password")[:9],
                         ["", "Value:", "    > orders-dev-q8Vn4HsY", "", "Description:", "---", "",
                          "Password of the orders database user", ""])

        # A long description is broken along words to fit the panel.
        self.filter_to(term, "/log-level")
        screen = self.look_up(term, "/app/orders/log-level", "s")
        lines = panel(screen, "/app/orders/log-level")
        self.assertEqual(lines[2], "    > info")
        described = [line for line in lines[7:] if line]
        self.assertGreater(len(described), 1)
        self.assertEqual(" ".join(described), long_description)
        inner = WIDTH // 2 - 4 - 2
        for line in described:
            self.assertLessEqual(len(line), inner, line)
        self.quit(term)

    def test_undecryptable_and_denied_parameters(self):
        secret = "/app/orders/db-password"
        guarded = "/app/billing/invoice-sender"
        proxy = self.proxy()
        self.deny_reading(proxy, secret, CIPHERTEXT_DENIAL)
        for target in ("AmazonSSM.GetParameter", "AmazonSSM.GetParameters", "AmazonSSM.GetParameterHistory"):
            proxy.fail(target, name=guarded, code="AccessDeniedException", message=SSM_DENIAL)
        term = self.open_list(proxy)
        self.filter_to(term, "/db-password")
        screen = self.look_up(term, secret, "Enter")
        self.assertEqual(panel(screen, secret)[:9],
                         ["", "Value:", "    > Undecryptable", "", "Description:", "---", "",
                          "You do not have access to decrypt this parameter.", ""])
        self.assert_injected(proxy, "AmazonSSM.GetParameter", "AmazonSSM.GetParameters",
                             "AmazonSSM.GetParameterHistory")

        # Any other refusal gives nothing to show: the panel keeps the name looked up before.
        del proxy.seen[:]
        self.filter_to(term, "/invoice-sender")
        term.wait_for(lambda s: names_on(s) == [guarded], "the guarded name")
        term.keys("Enter")
        term.wait_for(lambda s: any(code for _, code in proxy.seen), "the denial to be answered", timeout=TIMEOUT)
        # Keys are taken in order: once the next one shows, the lookup has been dealt with.
        term.keys("Tab")
        term.type("/")
        screen = self.wait_for_names(term, NAMES, "every name again")
        term.keys("Tab")
        self.assertIn("─ " + secret + " ", screen)
        self.assertNotIn("─ " + guarded + " ", screen)
        self.assertIn("    > Undecryptable", panel(screen, secret))
        self.quit(term)

    def test_each_quit_word_ends_the_program(self):
        for word in QUIT_WORDS:
            with self.subTest(word=word):
                term = self.open_list()
                term.keys("Tab", "BSpace")
                term.wait_for(lambda s: self.command_line(s) == "", "an empty command line")
                term.type(word)
                term.keys("Enter")
                self.assert_left(term)

    def test_q_or_esc_in_the_list_ends_the_program(self):
        for key in ("q", "Escape"):
            with self.subTest(key=key):
                term = self.open_list()
                term.keys("Down", key)
                self.assert_left(term)
        # On the command line a q is text, and Esc goes back to the list.
        term = self.open_list()
        term.keys("Tab")
        term.type("q")
        self.wait_for_names(term, [n for n in NAMES if "q" in n], "names with q")
        term.keys("Escape")
        term.wait_for(lambda s: term.flag("cursor_flag") == "0", "the list again")
        term.keys("q")
        self.assert_left(term)

    def assert_left(self, term):
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        # Back on the normal screen: the list is gone.
        self.assertNotIn(BOTTOM_STATUS, out)


class NoTerminalTest(ZelkoCloudTestCase):
    def test_the_list_needs_a_terminal(self):
        status, out = self.run_without_terminal("list")
        self.assertEqual(status, 1, out)
        self.assertIn("The list could not be shown: The list screen needs a terminal.", out)


if __name__ == "__main__":
    unittest.main()
