"""The terminal prompts as a person meets them: completion, pre-filled defaults, live colouring
of parameter names, hidden passwords, interrupts, and answers piped in with no terminal.

The questions are asked by a small test-only driver (tests/tools/prompt_driver.cpp) that calls
the same prompt code zelko uses and prints each answer as RESULT=[...]."""

import os
import re
import subprocess
import sys
import tempfile
import unittest

import pexpect

sys.path.insert(0, os.path.dirname(__file__))

DRIVER = os.environ.get("ZELKO_PROMPT_DRIVER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "build", "debug", "tests", "prompt_driver")

NAME_GREEN = "\x1b[38;2;51;222;136m"
ERROR_RED_UNDERLINED = "\x1b[4m\x1b[38;2;240;70;87m"
STYLE_RESET = "\x1b[0m"
PROMPT_BLUE = "\x1b[38;2;5;156;205m"  # "#059ccd", the blue of the prompt style
FG_RESET = "\x1b[39m"

TAB = "\t"
ENTER = "\r"
BACKSPACE = "\x7f"
CTRL_C = "\x03"

PARAMETER_NAMES = "/app/orders/db-url,/app/orders/db-user,/app/svc/api-key,/app/svc/queue-url"


def driver_env():
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": tempfile.gettempdir(),
        "TERM": "xterm-256color",
        "LANG": "C.UTF-8",
        # No inputrc of the machine may change the editor's behaviour under test.
        "INPUTRC": "/dev/null",
    }
    for key in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
        if key in os.environ:
            env[key] = os.environ[key]
    return env


def spawn(args, command=None):
    return pexpect.spawn(command or DRIVER, list(args), env=driver_env(), encoding="utf-8", timeout=15,
                         dimensions=(50, 200))


def finish(child):
    """Waits for the end of the run; gives (status, everything the terminal showed)."""
    child.expect(pexpect.EOF)
    child.close()
    status = child.exitstatus if child.exitstatus is not None else -(child.signalstatus or 0)
    return status, child.before


def results(output):
    return re.findall(r"RESULT=\[(.*?)\]\r?\n", output, re.S)


class PromptTestCase(unittest.TestCase):
    def converse(self, args, steps):
        """Runs the driver; each step waits for a text on the terminal, then types keys."""
        child = spawn(args)
        shown = ""
        for wait_for, keys in steps:
            child.expect_exact(wait_for)
            shown += child.before + child.after
            child.send(keys)
        status, rest = finish(child)
        return status, shown + rest


class CompletionTest(PromptTestCase):
    def test_tab_completes_a_parameter_name_matched_in_the_middle(self):
        status, out = self.converse(
            ["input", "Parameter name", "--complete", PARAMETER_NAMES, "--middle", "--sentence", "--lexer"],
            [("Parameter name -> ", "api"), ("i" + STYLE_RESET, TAB), ("/app/svc/api-key", ENTER)])
        self.assertEqual(status, 0, out)
        self.assertEqual(results(out), ["/app/svc/api-key"])

    def test_several_candidates_are_listed_and_their_common_part_inserted(self):
        status, out = self.converse(
            ["input", "Parameter name", "--complete", PARAMETER_NAMES, "--middle", "--sentence"],
            [("Parameter name -> ", "orders"), ("orders", TAB), ("/app/orders/db-u", "rl" + ENTER)])
        self.assertEqual(status, 0, out)
        # Both candidates were shown below the line before the choice was finished.
        listing = out[out.index("orders"):out.index("RESULT")]
        self.assertIn("/app/orders/db-url", listing)
        self.assertIn("/app/orders/db-user", listing)
        self.assertNotIn("/app/svc/", listing)
        self.assertEqual(results(out), ["/app/orders/db-url"])

    def test_prefix_completion_does_not_match_in_the_middle(self):
        status, out = self.converse(
            ["input", "Parameter name", "--complete", PARAMETER_NAMES, "--sentence"],
            [("Parameter name -> ", "api"), ("api", TAB + ENTER)])
        self.assertEqual(status, 0, out)
        self.assertEqual(results(out), ["api"])

    def test_a_completer_does_not_leak_into_the_next_prompt(self):
        # The second prompt has no completer: Tab there is an ordinary character, trimmed away.
        status, out = self.converse(
            ["input", "First", "--complete", "alpha,beta", "+", "input", "Second", "--default", "x"],
            [("First -> ", "al" + TAB), ("alpha", ENTER), ("Second -> ", BACKSPACE + "al" + TAB + ENTER)])
        self.assertEqual(status, 0, out)
        self.assertEqual(results(out), ["alpha", "al"])


class DefaultTest(PromptTestCase):
    def test_prefilled_default_accepted_or_edited(self):
        cases = [
            ("accepted", [("Environment -> dev", ENTER)], "dev"),
            ("edited", [("Environment -> dev", BACKSPACE * 3 + "prod" + ENTER)], "prod"),
            ("edited in the middle", [("Environment -> dev", "\x1b[D\x1b[D" + "x" + ENTER)], "dxev"),
        ]
        for name, steps, expected in cases:
            with self.subTest(name):
                status, out = self.converse(["input", "Environment", "--default", "dev"], steps)
                self.assertEqual(status, 0, out)
                self.assertEqual(results(out), [expected])

    def test_select_with_a_default(self):
        status, out = self.converse(["select", "Pick a key", "--default", "alias/app", "alias/db", "alias/app"],
                                    [(" -> alias/app", ENTER)])
        self.assertEqual(status, 0, out)
        self.assertIn("Options: ['alias/db', 'alias/app']", out)
        self.assertEqual(results(out), ["alias/app"])


class ColouringTest(PromptTestCase):
    def last_drawing(self, typed):
        """What the terminal showed of the typed text in its final redraw before Enter."""
        status, out = self.converse(["input", "Parameter name", "--lexer", "--default", ""],
                                    [("Parameter name -> ", typed), (typed[-1] + STYLE_RESET, ENTER)])
        self.assertEqual(status, 0, out)
        self.assertEqual(results(out), [typed])
        before_enter = out[:out.index("RESULT")]
        return before_enter[before_enter.rindex("Parameter name -> ") + len("Parameter name -> "):]

    def test_a_full_name_is_drawn_in_the_name_colour(self):
        drawn = self.last_drawing("/app/svc/xy")
        self.assertTrue(drawn.startswith(NAME_GREEN + "/app/svc/xy" + STYLE_RESET), repr(drawn))

    def test_a_short_last_part_is_underlined_red(self):
        drawn = self.last_drawing("/app/svc/x")
        expected = ("/app/svc" + ERROR_RED_UNDERLINED + "/" + STYLE_RESET + ERROR_RED_UNDERLINED + "x" +
                    STYLE_RESET)
        self.assertTrue(drawn.startswith(expected), repr(drawn))
        self.assertNotIn(NAME_GREEN, drawn)

    def test_prompt_fragments_in_their_style_colour(self):
        status, out = self.converse(["input", "Key", "--styled", "--default", "k"], [("(styled) -> k", ENTER)])
        self.assertEqual(status, 0, out)
        self.assertIn(PROMPT_BLUE + "Key" + FG_RESET + " (styled) -> ", out)
        # readline's markers around the escape codes never reach the terminal.
        self.assertNotIn("\x01", out)
        self.assertNotIn("\x02", out)


class HiddenTest(PromptTestCase):
    def test_password_is_not_echoed(self):
        status, out = self.converse(["get_password", "Okta"], [("Okta password: ", "hunter2" + ENTER)])
        self.assertEqual(status, 0, out)
        self.assertEqual(results(out), ["hunter2"])
        self.assertEqual(out.count("hunter2"), 1, repr(out))  # only in the printed result

    def test_empty_password_ends_the_run(self):
        status, out = self.converse(["get_password"], [("Please input password: ", ENTER)])
        self.assertEqual(status, 1)
        self.assertIn("ERROR: >> You must input a valid OKTA password", out)


class EndOfInputAtTerminalTest(PromptTestCase):
    def test_ctrl_d_on_an_empty_line_ends_the_run(self):
        cases = [
            ("editor line", ["select_region"], "associate zelko with: "),
            ("colouring editor line", ["input", "Name", "--lexer", "--default", ""], "Name -> "),
            ("plain line", ["get_user"], "Please input username: "),
            ("hidden line", ["get_password"], "Please input password: "),
        ]
        for name, question, prompt in cases:
            with self.subTest(name):
                status, out = self.converse(question, [(prompt, "\x04")])
                self.assertEqual(status, 1, out)
                self.assertIn("\nInput ended before an answer was given.", out.replace("\r\n", "\n"))


class InterruptTest(unittest.TestCase):
    def interrupt(self, question, prompt):
        # The shell ignores the interrupt itself so it can report the driver's status and then
        # show the terminal settings the driver left behind.
        script = "trap '' INT; \"$0\" \"$@\"; echo STATUS=$?; stty -a"
        child = pexpect.spawn("/bin/sh", ["-c", script, DRIVER] + question, env=driver_env(), encoding="utf-8",
                              timeout=15, dimensions=(50, 200))
        child.expect_exact(prompt)
        child.send("abc")
        child.send(CTRL_C)
        child.expect(pexpect.EOF)
        child.close()
        return child.before

    def test_interrupt_ends_the_line_with_status_130_and_restores_the_terminal(self):
        cases = [
            ("hidden line", ["get_password"], "Please input password: "),
            ("editor line", ["input", "Name", "--complete", "alpha"], "Name -> "),
            ("colouring editor line", ["input", "Name", "--lexer", "--default", "/app"], "Name -> "),
            ("plain line", ["get_user"], "Please input username: "),
        ]
        for name, question, prompt in cases:
            with self.subTest(name):
                out = self.interrupt(question, prompt)
                # As shells expect of an interrupted program: status 128 + SIGINT, and the shell's
                # next output on a line of its own.
                self.assertIn("STATUS=130", out)
                self.assertRegex(out, r"\n\r?STATUS=130")
                self.assertNotIn("RESULT", out)
                self.assertNotIn("ERROR", out)
                settings = out[out.index("STATUS=130"):]
                for flag in ("echo", "icanon", "isig", "icrnl"):
                    self.assertRegex(settings, r"(?<![-\w])%s(?!\w)" % flag)
                    self.assertNotRegex(settings, r"-%s(?!\w)" % flag)


class PipedTest(unittest.TestCase):
    def run_piped(self, args, stdin):
        return subprocess.run([DRIVER] + list(args), input=stdin, capture_output=True, text=True,
                              env=driver_env(), timeout=15)

    def test_every_kind_of_question_takes_piped_answers(self):
        args = ["select_region", "+", "y_n", "Continue?", "+", "get_password", "+",
                "input", "Parameter name", "--complete", PARAMETER_NAMES, "--middle", "--sentence", "--lexer",
                "--styled", "+", "select", "Pick", "--default", "b", "a", "b", "+", "select_provider", "+",
                "input", "Environment", "--default", "dev"]
        # The last answer is an empty line: with no terminal it stands for Enter on the default.
        stdin = "us-east-7\neu-west-1\nn\nsecret\n/app/svc/x\nc\na\nOKTA\n\n"
        proc = self.run_piped(args, stdin)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertEqual(results(proc.stdout), ["eu-west-1", "false", "secret", "/app/svc/x", "a", "OKTA", "dev"])
        self.assertIn("us-east-7 is not a valid AWS Region, please choose from: ['us-east-1', 'us-east-2', ",
                      proc.stdout)
        self.assertIn("Please input password: ", proc.stdout)
        self.assertIn("Parameter name (styled)\n  -> ", proc.stdout)
        self.assertNotIn("\x1b", proc.stdout)
        self.assertEqual(proc.stderr, "")

    def test_input_ending_while_a_question_waits_ends_the_run(self):
        cases = [
            ("nothing at all", ["input", "Name"], ""),
            ("only blanks for free text", ["input", "Name"], "   \n\n"),
            ("a looping choice", ["select_region"], "mars-1\nvenus-2\n"),
            ("yes or no", ["y_n", "Go?"], "maybe\n"),
            ("a password", ["get_password"], ""),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                proc = self.run_piped(args, stdin)
                self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
                self.assertEqual(proc.stderr, "Input ended before an answer was given.\n")
                self.assertEqual(results(proc.stdout), [])


if __name__ == "__main__":
    unittest.main()
