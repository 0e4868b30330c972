"""The forms for scripts misused, as a careless user or someone planting values would: values
that a script evals or sources, inputs that never end or are too large, and options of the
questions mixed into the form for scripts. Each run ends with its documented status and one
line on standard error, and nothing it should not do happens."""

import io
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from test_script_forms import FAILED, OK, PORT, USAGE, ScriptFormsTestCase  # noqa: E402

MAX_VALUE_BYTES = 8192


class EnvOutputTest(ScriptFormsTestCase):
    """`config get --output env` is read back by shells (eval, source) and by dotenv readers."""

    def shell_reads(self, lines, var):
        """What a shell that evals the lines holds in var, and whether anything else ran."""
        with tempfile.TemporaryDirectory() as scratch:
            marker = os.path.join(scratch, "ran")
            script = lines + '\nprintf %s "$' + var + '"'
            got = subprocess.run(["sh", "-c", script], capture_output=True, text=True, cwd=scratch,
                                 env={"PATH": os.environ["PATH"], "MARK": marker})
            return got.stdout, os.path.exists(marker)

    def test_planted_values_are_read_back_and_run_nothing(self):
        from dotenv import dotenv_values
        values = [
            ("a quote that would close the quoting", "a'; touch ran; echo '"),
            ("a quote and a backslash", "it's C:\\temp\\new"),
            ("a backslash pair and a double quote", 'say \\\\"hi\\" there\\'),
            ("a backslash before a letter", "a\\nb"),
            ("a backslash with a dollar", "C:\\$x and `y`"),
            ("plain text with a dollar", "$HOME and `touch $MARK`"),
            ("a line break and a quote", "first line\nit's the second"),
        ]
        for what, value in values:
            with self.subTest(what):
                name = self.fresh("v")
                self.ssm.put_parameter(Name=name, Value=value, Type="String")
                out = self.check(self.zelko("config", "get", name, "--output", "env"), OK).stdout
                shell, ran = self.shell_reads(out, "V")
                self.assertFalse(ran, "evaluating %r ran a command" % out)
                self.assertEqual(shell, value, out)
                self.assertEqual(dotenv_values(stream=io.StringIO(out)), {"V": value}, out)

    def test_a_value_no_quoting_keeps_is_refused(self):
        cases = [
            ("a quote that would close the quoting, with a dollar", "a'; touch \"$MARK\"; echo '"),
            ("a quote, a backslash and a dollar", "it's \\ $(touch \"$MARK\")"),
            ("a command substitution ending in a backslash", "$(touch$IFS$MARK)\\"),
            ("a backquote and a backslash pair", "`touch $MARK`\\\\"),
        ]
        for what, value in cases:
            with self.subTest(what):
                name = self.fresh("v")
                self.ssm.put_parameter(Name=name, Value=value, Type="String")
                result = self.check(self.zelko("config", "get", name, PORT, "--output", "env"), FAILED)
                self.assertEqual(result.stdout, "")
                self.assertIn(name, result.stderr)
                self.assertIn("--output json", result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)


class BoundedInputTest(ScriptFormsTestCase):
    def test_endless_or_oversized_inputs_are_refused_unread(self):
        scratch = tempfile.mkdtemp(dir=self.home.path)
        large = os.path.join(scratch, "large")
        with open(large, "wb") as f:
            f.write(b"x" * (MAX_VALUE_BYTES + 1))
        exact = os.path.join(scratch, "exact")
        with open(exact, "wb") as f:
            f.write(b"y" * MAX_VALUE_BYTES)
        cases = [
            ("a file that never ends", ["config", "put", None, "--value-file", "/dev/zero"], "", USAGE),
            ("a file one byte too large", ["config", "put", None, "--value-file", large], "", USAGE),
            ("standard input too large", ["config", "put", None, "--value-file", "-"],
             "z" * (MAX_VALUE_BYTES + 1), USAGE),
            ("a one-time secret too large", ["ots", "put", "--expires", "1"], "s" * (MAX_VALUE_BYTES + 1), USAGE),
            ("a file of the largest size", ["config", "put", None, "--value-file", exact], "", OK),
        ]
        for what, args, stdin, status in cases:
            with self.subTest(what):
                name = self.fresh("big")
                result = self.check(self.zelko(*[name if a is None else a for a in args], stdin=stdin), status)
                if status == OK:
                    self.assertEqual(self.parameter(name)[0], "y" * MAX_VALUE_BYTES)
                    continue
                self.assertEqual(result.stdout, "")
                self.assertIn(str(MAX_VALUE_BYTES), result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)
                if args[0] == "config":
                    self.assertIsNone(self.parameter(name))

    def test_a_fifo_is_read_as_a_file(self):
        scratch = tempfile.mkdtemp(dir=self.home.path)
        fifo = os.path.join(scratch, "fifo")
        os.mkfifo(fifo)
        name = self.fresh("from-fifo")
        writer = subprocess.Popen(["sh", "-c", 'printf %s fifo-value > "$1"', "sh", fifo])
        try:
            self.check(self.zelko("config", "put", name, "--value-file", fifo), OK)
        finally:
            # A run that never opened the FIFO leaves the writer waiting for a reader.
            if writer.poll() is None:
                writer.kill()
            writer.wait(timeout=30)
        self.assertEqual(self.parameter(name)[0], "fifo-value")


class MixedFormsTest(ScriptFormsTestCase):
    def test_an_option_of_the_questions_is_a_usage_error_in_the_form_for_scripts(self):
        cases = [
            ("get by --name", ["config", "get", "--name", PORT, "--prompt"]),
            ("get by word", ["config", "get", PORT, "--prompt"]),
            ("put", ["config", "put", "/app/mixed/x", "--value", "v", "--prompt"]),
            ("delete", ["config", "delete", "/app/mixed/x", "--yes", "--prompt"]),
            ("list", ["config", "list", "--output", "names", "--prompt"]),
        ]
        for what, args in cases:
            with self.subTest(what):
                result = self.check(self.zelko(*args), USAGE)
                self.assertEqual(result.stdout, "")
                self.assertIn("--prompt is for the questions of zelko config " + args[1], result.stderr)
                self.assertNotIn("ERROR ENCOUNTERED", result.stderr)
        self.assertIsNone(self.parameter("/app/mixed/x"))


class CarelessWordsTest(ScriptFormsTestCase):
    def test_an_empty_name_is_a_usage_error_and_asks_nothing(self):
        cases = [
            ("get with an empty --name", ["config", "get", "--name", ""]),
            ("get with an empty word", ["config", "get", ""]),
            ("get with an empty one among others", ["config", "get", PORT, "--name", ""]),
            ("put with an empty word", ["config", "put", "", "--value", "v"]),
            ("delete with an empty --name", ["config", "delete", "--name", "", "--yes"]),
            ("history with an empty word", ["config", "history", ""]),
        ]
        for what, args in cases:
            with self.subTest(what):
                # Answers are waiting on standard input: a form that fell back to its questions
                # would read them.
                result = self.check(self.zelko(*args, stdin=PORT + "\nn\n"), USAGE)
                self.assertEqual(result.stdout, "")
                self.assertIn("a name is empty", result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)

    def test_names_reach_the_terminal_without_their_control_characters(self):
        name = "/app/x\x1b]0;planted title\x07y"
        for what, args, status in [
            ("get", ["config", "get", name], 3),
            ("delete", ["config", "delete", name, "--yes"], 3),
        ]:
            with self.subTest(what):
                result = self.check(self.zelko(*args), status)
                self.assertIn("parameter not found", result.stderr)
                self.assertNotIn("\x1b", result.stderr)
                self.assertNotIn("\x07", result.stderr)


if __name__ == "__main__":
    unittest.main()
