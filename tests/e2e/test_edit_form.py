"""The edit form of `config edit` as a person meets it: two boxed text areas, OK and Cancel,
keys that move and edit, a resized terminal, Ctrl-C, and no terminal at all.

The form is opened by a small test-only driver (tests/tools/edit_form_driver.cpp) that calls
the same code zelko uses and prints the outcome as ACCEPTED=, VALUE= and DESCRIPTION= lines.
It runs inside tmux, which is a real terminal emulator: what capture-pane returns is what a
person would see on the screen, so redraws can be checked, not just the bytes written."""

import codecs
import os
import re
import shlex
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

DRIVER = os.environ.get("ZELKO_EDIT_FORM_DRIVER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "debug", "tests", "edit_form_driver")

NAME = "/app/svc/key"
VALUE_TITLE = "Input value for: " + NAME
DESCRIPTION_TITLE = "Optional Description: "
CONFIRM_DISCARD = "Press Esc again to discard your changes"
TOO_SMALL = "The terminal is too small"
# For runs of a sanitizer build: ncurses' own allocations that outlive the form.
LSAN_SUPPRESSIONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "ncurses.lsan.supp")


def driver_env():
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tempfile.gettempdir(),
        "LANG": "C.UTF-8",
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    lsan = os.environ.get("LSAN_OPTIONS")
    env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "print_suppressions=0:suppressions=" + LSAN_SUPPRESSIONS
    return env


def unescape(text):
    """Reads back a text the driver printed escaped."""
    return codecs.escape_decode(text.encode("ascii"))[0].decode("utf-8")


class Terminal:
    """One tmux session of its own running a shell script; the screen is read back as text."""

    def __init__(self, script, width=100, height=40):
        self.dir = tempfile.mkdtemp(prefix="zelko-edit-form-")
        self.socket = os.path.join(self.dir, "tmux.sock")
        conf = os.path.join(self.dir, "tmux.conf")
        with open(conf, "w") as f:
            # The pane outlives the script so its last screen can be read; no status line, so the
            # pane is the whole window.
            f.write("set -g remain-on-exit on\nset -g status off\nset -g default-terminal tmux-256color\n")
        run = os.path.join(self.dir, "run.sh")
        with open(run, "w") as f:
            f.write(script)
        self.tmux("-f", conf, "new-session", "-d", "-s", "form", "-x", str(width), "-y", str(height), "sh " + run)

    def close(self):
        subprocess.run(["tmux", "-S", self.socket, "kill-server"], capture_output=True, env=driver_env())
        shutil.rmtree(self.dir, ignore_errors=True)

    def tmux(self, *args):
        proc = subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, text=True,
                              env=driver_env(), timeout=15)
        if proc.returncode != 0:
            raise AssertionError("tmux %s failed: %s" % (args[0], proc.stderr))
        return proc.stdout

    def keys(self, *names):
        self.tmux("send-keys", "-t", "form", *names)

    def type(self, text):
        self.tmux("send-keys", "-t", "form", "-l", text)

    def screen(self):
        return self.tmux("capture-pane", "-p", "-t", "form")

    def everything(self):
        """The whole pane, history included, with wrapped lines joined."""
        return self.tmux("capture-pane", "-p", "-J", "-S", "-", "-t", "form")

    def flag(self, name):
        return self.tmux("display-message", "-p", "-t", "form", "#{%s}" % name).strip()

    def resize(self, width, height):
        self.tmux("resize-window", "-t", "form", "-x", str(width), "-y", str(height))

    def wait_for(self, check, what, timeout=10):
        """Polls the screen until check(screen) holds; returns that screen."""
        deadline = time.time() + timeout
        while True:
            screen = self.screen()
            if check(screen):
                return screen
            if time.time() > deadline:
                raise AssertionError("timed out waiting for %s; the screen shows:\n%s" % (what, screen))
            time.sleep(0.05)

    def wait_for_text(self, text, timeout=10):
        return self.wait_for(lambda s: text in s, repr(text), timeout)

    def wait_for_end(self, timeout=15):
        deadline = time.time() + timeout
        while "STATUS=" not in self.everything():
            if time.time() > deadline:
                raise AssertionError("the driver did not end; the screen shows:\n" + self.screen())
            time.sleep(0.05)
        return self.everything()


def box_rows(screen, title):
    """The rows of the screen taken by the box with `title` on its top border."""
    lines = screen.split("\n")
    top = next(i for i, line in enumerate(lines) if title in line)
    bottom = next(i for i in range(top + 1, len(lines)) if lines[i].startswith("└"))
    return lines[top:bottom + 1]


def inside(row):
    """The text of one row of a box, between its borders, without the padding."""
    return row[1:-1].rstrip() if row.startswith("│") else None


class EditFormTestCase(unittest.TestCase):
    def open_form(self, value, description, width=100, height=40, before="", after=""):
        script = "%s%s; echo STATUS=$?\n%s" % (before, shlex.join([DRIVER, NAME, value, description]), after)
        term = Terminal(script, width, height)
        self.addCleanup(term.close)
        term.wait_for_text(DESCRIPTION_TITLE)
        return term

    def outcome(self, term):
        out = term.wait_for_end()
        status = int(re.search(r"^STATUS=(\d+)$", out, re.M).group(1))
        fields = dict(re.findall(r"^(ACCEPTED|VALUE|DESCRIPTION)=(.*)$", out, re.M))
        self.assertEqual(status, 0, out)
        self.assertEqual(set(fields), {"ACCEPTED", "VALUE", "DESCRIPTION"}, out)
        return fields["ACCEPTED"] == "true", unescape(fields["VALUE"]), unescape(fields["DESCRIPTION"])


@unittest.skipUnless(shutil.which("tmux"), "tmux drives the form in a terminal emulator")
class ShownTest(EditFormTestCase):
    def test_both_boxes_with_their_titles_and_texts(self):
        term = self.open_form("first line\nsecond line", "żółw 中文")
        screen = term.screen()
        value_box = box_rows(screen, VALUE_TITLE)
        description_box = box_rows(screen, DESCRIPTION_TITLE)
        # On a tall terminal each box is 12 rows, borders included: 10 rows of text.
        self.assertEqual(len(value_box), 12, screen)
        self.assertEqual(len(description_box), 12, screen)
        self.assertEqual([inside(r) for r in value_box[1:4]], ["first line", "second line", ""])
        self.assertEqual([inside(r) for r in description_box[1:3]], ["żółw 中文", ""])
        self.assertRegex(screen, r"\[ OK \]\s+\[ Cancel \]")

    def test_utf8_without_a_configured_locale(self):
        # With no locale chosen the form still reads and draws UTF-8: parameter texts are UTF-8.
        term = self.open_form("żółw", "", before="unset LANG LC_ALL LC_CTYPE; ")
        term.type("ß中")
        term.wait_for(lambda s: inside(box_rows(s, VALUE_TITLE)[1]) == "żółwß中", "the typed text")
        term.keys("Tab", "Tab", "Enter")
        self.assertEqual(self.outcome(term), (True, "żółwß中", ""))

    def test_long_text_scrolls_inside_its_box(self):
        value = "\n".join("line %d" % i for i in range(1, 31))
        term = self.open_form(value, "")
        # The cursor starts at the end of the text, so the box shows its last ten lines.
        screen = term.screen()
        self.assertEqual([inside(r) for r in box_rows(screen, VALUE_TITLE)[1:-1]],
                         ["line %d" % i for i in range(21, 31)])
        term.keys("PPage", "PPage", "PPage")
        screen = term.wait_for(lambda s: inside(box_rows(s, VALUE_TITLE)[1]) == "line 1", "the first page")
        self.assertEqual([inside(r) for r in box_rows(screen, VALUE_TITLE)[1:-1]],
                         ["line %d" % i for i in range(1, 11)])
        term.type("X")
        term.keys("Down", "Enter")
        term.type("new")
        term.keys("Tab", "Tab", "Enter")
        accepted, new_value, _ = self.outcome(term)
        self.assertTrue(accepted)
        lines = ["line %d" % i for i in range(1, 31)]
        lines[0] = "line 1X"
        lines[1:2] = ["line 2", "new"]
        self.assertEqual(new_value, "\n".join(lines))


@unittest.skipUnless(shutil.which("tmux"), "tmux drives the form in a terminal emulator")
class LeaveTest(EditFormTestCase):
    def test_ok_returns_both_edited_texts(self):
        term = self.open_form("old", "desc")
        term.keys("BSpace", "BSpace", "BSpace")
        term.type("new ü 中")
        term.keys("Enter")
        term.type("line2")
        term.keys("Left", "Left", "DC", "Home", "DC")
        term.keys("Tab")
        term.type(" + more")
        term.keys("Tab", "Enter")
        self.assertEqual(self.outcome(term), (True, "new ü 中\nin2", "desc + more"))

    def test_shift_tab_goes_back(self):
        term = self.open_form("v", "d")
        # Value -> Description -> OK, then back to Description, which gets the text.
        term.keys("Tab", "Tab", "BTab")
        term.type("2")
        term.keys("Tab", "Enter")
        self.assertEqual(self.outcome(term), (True, "v", "d2"))

    def test_enter_in_a_text_area_does_not_leave(self):
        term = self.open_form("a", "")
        term.keys("Enter")
        term.type("b")
        term.wait_for(lambda s: inside(box_rows(s, VALUE_TITLE)[2]) == "b", "the new line")
        term.keys("Tab", "Tab", "Enter")
        self.assertEqual(self.outcome(term), (True, "a\nb", ""))

    def test_cancel_and_esc_keep_the_texts(self):
        def after_one_esc(term):
            term.keys("Escape")
            term.wait_for_text(CONFIRM_DISCARD)

        cases = [
            ("the Cancel button after editing", [("type", "xyz"), ("keys", "Tab", "Tab", "Tab", "Enter")]),
            ("Shift-Tab onto Cancel", [("type", "xyz"), ("keys", "BTab", "Enter")]),
            ("Space on Cancel", [("keys", "Tab", "Tab", "Right", "Space")]),
            ("Esc with nothing changed", [("keys", "Escape")]),
            ("Esc twice after a change", [("type", "xyz"), (after_one_esc,), ("keys", "Escape")]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                term = self.open_form("old value", "old description")
                for step in steps:
                    if step[0] == "type":
                        term.type(step[1])
                    elif step[0] == "keys":
                        term.keys(*step[1:])
                    else:
                        step[0](term)
                self.assertEqual(self.outcome(term), (False, "old value", "old description"))

    def test_a_key_after_one_esc_goes_on_editing(self):
        term = self.open_form("old", "")
        term.type("x")
        term.keys("Escape")
        term.wait_for_text(CONFIRM_DISCARD)
        term.type("y")
        term.wait_for(lambda s: CONFIRM_DISCARD not in s, "the question to go away")
        term.keys("Tab", "Tab", "Enter")
        self.assertEqual(self.outcome(term), (True, "oldxy", ""))


@unittest.skipUnless(shutil.which("tmux"), "tmux drives the form in a terminal emulator")
class ResizeTest(EditFormTestCase):
    def test_resizing_redraws_and_keeps_the_texts(self):
        long_line = "0123456789" * 5
        term = self.open_form(long_line, "description")
        term.type("+typed")

        term.resize(40, 16)
        # Boxes fit the smaller terminal: (16 - 1) // 2 = 7 rows each, and the long line wraps.
        # tmux cuts the old screen to the new width before the form redraws: wait for the
        # wrapped line, which only the redrawn form shows.
        screen = term.wait_for(lambda s: "Input value" in s and len(s.split("\n")[0]) <= 40
                               and "│" + long_line[38:] + "+typed" in s, "the narrow form")
        value_box = box_rows(screen, VALUE_TITLE)
        self.assertEqual(len(value_box), 7, screen)
        self.assertEqual([inside(r) for r in value_box[1:4]], [long_line[:38], long_line[38:] + "+typed", ""])
        self.assertEqual(inside(box_rows(screen, DESCRIPTION_TITLE)[1]), "description")

        term.resize(30, 5)
        term.wait_for_text(TOO_SMALL)

        term.resize(100, 40)
        screen = term.wait_for(lambda s: VALUE_TITLE in s and TOO_SMALL not in s, "the full form")
        self.assertEqual(inside(box_rows(screen, VALUE_TITLE)[1]), long_line + "+typed")
        self.assertEqual(len(box_rows(screen, VALUE_TITLE)), 12, screen)

        term.type("!")
        term.keys("Tab", "Tab", "Enter")
        self.assertEqual(self.outcome(term), (True, long_line + "+typed!", "description"))


@unittest.skipUnless(shutil.which("tmux"), "tmux drives the form in a terminal emulator")
class InterruptTest(EditFormTestCase):
    # The pane is kept alive afterwards: tmux changes the modes of a pane whose program has ended.
    STTY = "stty -a; echo END; exec sleep 60\n"

    def assert_terminal_restored(self, term, out):
        # Status 128 + SIGINT, the shell's next output at the start of a line.
        self.assertRegex(out, r"(?m)^STATUS=130$")
        self.assertNotIn("ACCEPTED=", out)
        settings = out[out.index("STATUS=130"):]
        for flag in ("echo", "icanon", "isig", "icrnl", "ixon", "opost"):
            self.assertRegex(settings, r"(?<![-\w])%s(?!\w)" % flag)
            self.assertNotRegex(settings, r"-%s(?!\w)" % flag)
        # Back on the normal screen, with the cursor shown and the keypad in its usual mode.
        self.assertEqual(term.flag("alternate_on"), "0")
        self.assertEqual(term.flag("cursor_flag"), "1")
        self.assertEqual(term.flag("keypad_cursor_flag"), "0")

    def test_ctrl_c_ends_the_run_with_status_130(self):
        term = self.open_form("old", "", after=self.STTY)
        term.type("abc")
        term.keys("C-c")
        term.wait_for_text("END")
        self.assert_terminal_restored(term, term.everything())

    def test_an_interrupt_from_outside_leaves_the_terminal_sane(self):
        pid_file = tempfile.mktemp(prefix="zelko-edit-form-pid-")
        self.addCleanup(lambda: os.path.exists(pid_file) and os.unlink(pid_file))
        # The shell records the driver's process id, then becomes the driver.
        before = "sh -c 'echo $$ > %s; exec \"$0\" \"$@\"' " % shlex.quote(pid_file)
        script = "%s%s; echo STATUS=$?\n%s" % (before, shlex.join([DRIVER, NAME, "old", ""]), self.STTY)
        term = Terminal(script)
        self.addCleanup(term.close)
        term.wait_for_text(DESCRIPTION_TITLE)
        term.type("abc")
        term.wait_for(lambda s: inside(box_rows(s, VALUE_TITLE)[1]) == "oldabc", "the typed text")
        with open(pid_file) as f:
            os.kill(int(f.read()), signal.SIGINT)
        term.wait_for_text("END")
        self.assert_terminal_restored(term, term.everything())


class NoTerminalTest(unittest.TestCase):
    def test_the_form_refuses_to_run_without_a_usable_terminal(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)
        cases = [
            ("input from a pipe", {"input": b"", "stdout": slave}, "xterm-256color",
             "The edit form needs a terminal.\n"),
            ("output into a pipe", {"stdin": slave, "stdout": subprocess.PIPE}, "xterm-256color",
             "The edit form needs a terminal.\n"),
            ("a terminal without cursor addressing", {"stdin": slave, "stdout": slave}, "dumb",
             "The edit form cannot use this terminal (TERM=dumb).\n"),
            ("a terminal type with no description", {"stdin": slave, "stdout": slave}, "no-such-terminal",
             "The edit form cannot use this terminal (TERM=no-such-terminal).\n"),
        ]
        for name, streams, term, message in cases:
            with self.subTest(name):
                # A form waiting for keys that never come would hang here until the timeout.
                proc = subprocess.run([DRIVER, NAME, "v", "d"], stderr=subprocess.PIPE,
                                      env=dict(driver_env(), TERM=term), timeout=15, **streams)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr.decode(), message)
                if proc.stdout is not None:
                    self.assertEqual(proc.stdout, b"")


if __name__ == "__main__":
    unittest.main()
