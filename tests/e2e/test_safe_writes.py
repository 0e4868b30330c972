"""What a new user meets in the first hour, made safe: a secret keeps being a secret when it is
put or edited again (and a write that changes nothing adds no version), secrets are read hidden
and not revealed by typing, nobody writes into Zelko Cloud's own namespace by hand, and Ctrl+C
at any prompt ends as shells expect. Runs the built zelko against the local Zelko Cloud."""

import os
import re
import shutil
import subprocess
import sys
import unittest

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import ZELKO_BIN, Conversation, spawn  # noqa: E402
from test_config_commands import (ADD_ANOTHER, DESCRIPTION, PROFILE, PUT_NAME, TIMEOUT, USER,  # noqa: E402
                                  ZelkoCloudTestCase, value_prompt)
from test_config_list import BOTTOM_STATUS, HEIGHT, NAMES, VALUE_TITLE, WIDTH, names_on, panel  # noqa: E402

SECRET_KEEPS = ("Is this value a secret?", "(Y/n)", "-> ")
SECRET_NEW = ("Is this value a secret?", "(y/N)", "-> ")
KEY_CHOICE = ("Select an encryption key:", "Options: ['app', 'dba']", "-> ")
EXPOSURE = ("is a SecureString. Storing it as a String writes its value in the clear: Parameter Store keeps it "
            "in the parameter's history and the audit table records it, for good")
CONFIRM_PLAIN = ("as a plain String anyway?", "(y/N)", "-> ")
UNCHANGED = "already holds this value, description, type and key: nothing was written (no new version)."
HIDDEN_NOTE = "is a secret: what you type is not shown."
REFUSED = "lies in /zelko/, the namespace Zelko Cloud keeps for itself: only Zelko Cloud writes there."
OTS_VALUE = "Please input a value to share: "
OTS_HOURS = "Select # of hours before value auto-expires: "
OTS_ID = "Please input the secret id you wish to fetch: "


class SafeWritesTestCase(ZelkoCloudTestCase):
    def put_secret(self, name, value, key="app", description="a secret"):
        self.put_parameter(name, value, description=description, key=key)
        self.assertEqual(self.stored(name)["version"], 1)

    def run_piped(self, args, stdin):
        env = self.home.env(user=USER, **self.zelko_env())
        return subprocess.run([os.path.abspath(ZELKO_BIN)] + list(args), input=stdin, capture_output=True,
                              text=True, env=env, timeout=TIMEOUT)

    def assert_kept_secret(self, name, value, key, version):
        got = self.stored(name)
        self.assertEqual((got["value"], got["type"], got["key_id"], got["version"]),
                         (value, "SecureString", self.key_id(key), version))


# ---------------------------------------------------------------------------------------------
# A secret stays a secret; a write that changes nothing writes nothing
# ---------------------------------------------------------------------------------------------

class PutKeepsTheTypeTest(SafeWritesTestCase):
    def test_enter_keeps_an_existing_secret_and_its_key_and_the_value_is_not_shown(self):
        self.set_profile_keys(["app", "dba"])
        name = "/app/e2e-safe/db-password"
        self.put_secret(name, "old-password", key="dba", description="billing db")
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.expect(name + " " + HIDDEN_NOTE)
        conv.answer(value_prompt(name), "n3w-Pa55word")
        conv.answer(DESCRIPTION + ("billing db",), "")
        conv.answer(SECRET_KEEPS, "")
        # The key it has is filled in: Enter keeps it.
        conv.answer(KEY_CHOICE + ("dba",), "")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)
        self.assertNotIn("n3w-Pa55word", conv.raw)
        self.assert_kept_secret(name, "n3w-Pa55word", "dba", 2)
        self.assertEqual(self.stored(name)["description"], "billing db")

    def test_a_plain_value_is_still_shown_as_it_is_typed(self):
        name = "/app/e2e-safe/log-level"
        self.put_parameter(name, "info", description="level")
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), "debug")
        conv.answer(DESCRIPTION, "")
        conv.answer(SECRET_NEW, "")
        conv.answer(ADD_ANOTHER, "n")
        out = self.finish(conv)
        self.assertIn("debug", out)
        self.assertNotIn(HIDDEN_NOTE, out)
        self.assertEqual((self.stored(name)["value"], self.stored(name)["type"]), ("debug", "String"))

    def test_piped_answers_keep_an_existing_secret(self):
        name = "/app/e2e-safe/piped-token"
        self.put_secret(name, "old-token")
        # Name, value, description (Enter keeps it), secret (Enter), no other parameter.
        proc = self.run_piped(["config", "put", "--profile", PROFILE], "%s\nnew-token\n\n\nn\n" % name)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn("(Y/n)", proc.stdout)
        self.assert_kept_secret(name, "new-token", "app", 2)

    def test_making_a_secret_plain_text_needs_an_explicit_yes(self):
        cases = [
            # (answer to the confirmation, type stored, what is said)
            ("", "SecureString", "stays a SecureString."),
            ("n", "SecureString", "stays a SecureString."),
            ("y", "String", None),
        ]
        for i, (answer, type_, said) in enumerate(cases):
            with self.subTest(answer=answer):
                name = "/app/e2e-safe/exposed-%d" % i
                self.put_secret(name, "hush-%d" % i)
                conv = self.start("put")
                conv.answer(PUT_NAME, name)
                conv.answer(value_prompt(name), "hush-next-%d" % i)
                conv.answer(DESCRIPTION, "")
                conv.answer(SECRET_KEEPS, "n")
                conv.expect(name + " " + EXPOSURE)
                conv.answer(CONFIRM_PLAIN, answer)
                conv.answer(ADD_ANOTHER, "n")
                out = self.finish(conv)
                if said:
                    self.assertIn(name + " " + said, out)
                got = self.stored(name)
                self.assertEqual((got["value"], got["type"], got["version"]), ("hush-next-%d" % i, type_, 2))

    def test_piped_no_alone_does_not_make_a_secret_plain_text(self):
        name = "/app/e2e-safe/piped-no"
        self.put_secret(name, "kept")
        # "n" to the secret question, then Enter at the confirmation.
        proc = self.run_piped(["config", "put", "--profile", PROFILE], "%s\nkept-2\n\nn\n\nn\n" % name)
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        self.assertIn(EXPOSURE, re.sub(r"\s+", " ", proc.stdout))
        self.assert_kept_secret(name, "kept-2", "app", 2)

    def test_a_put_that_changes_nothing_writes_no_version(self):
        cases = [
            ("a string", "/app/e2e-safe/same-string", None, SECRET_NEW),
            ("a secret", "/app/e2e-safe/same-secret", "app", SECRET_KEEPS),
        ]
        for label, name, key, question in cases:
            with self.subTest(label):
                self.put_parameter(name, "same", description="same description", key=key)
                conv = self.start("put")
                conv.answer(PUT_NAME, name)
                conv.answer(value_prompt(name), "same")
                conv.answer(DESCRIPTION + ("same description",), "")
                conv.answer(question, "")
                conv.expect(name + " " + UNCHANGED)
                conv.answer(ADD_ANOTHER, "n")
                self.finish(conv)
                self.assertEqual(self.stored(name)["version"], 1)
        # A changed description alone is a change.
        name = "/app/e2e-safe/same-string"
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), "same")
        conv.answer(DESCRIPTION, "\x15other description")  # Ctrl-U clears the filled-in text
        conv.answer(SECRET_NEW, "")
        conv.answer(ADD_ANOTHER, "n")
        out = self.finish(conv)
        self.assertNotIn(UNCHANGED, out)
        self.assertEqual((self.stored(name)["version"], self.stored(name)["description"]), (2, "other description"))


@unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen form as a person would see it")
class EditKeepsTheTypeTest(SafeWritesTestCase):
    def open_edit(self, name):
        term = self.open_terminal("edit")
        term.wait_for(lambda s: "Please input a PS Name:" in s and s.rstrip().endswith("->"), "the name prompt",
                      timeout=TIMEOUT)
        term.type(name)
        term.keys("Enter")
        term.wait_for(lambda s: "Input value for: " + name in s and "Optional Description: " in s, "the edit form",
                      timeout=TIMEOUT)
        return term

    def secret_question(self, term):
        return term.wait_for(lambda s: "Is this value a secret?" in s and s.rstrip().endswith("->"),
                             "the secret question", timeout=TIMEOUT)

    def test_enter_at_the_secret_question_keeps_a_secret(self):
        name = "/app/demo/api-token"
        self.put_secret(name, "s3cr3t-T0ken!")
        term = self.open_edit(name)
        term.type("2")
        term.keys("Tab", "Tab", "Enter")
        screen = self.secret_question(term)
        self.assertIn("(Y/n)", screen)
        term.keys("Enter")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        self.assertIn(name + " saved successfully.", out)
        self.assert_kept_secret(name, "s3cr3t-T0ken!2", "app", 2)

    def test_an_edit_that_changes_nothing_writes_no_version(self):
        name = "/app/e2e-safe/edited-unchanged"
        self.put_secret(name, "unchanged-secret", description="as it was")
        term = self.open_edit(name)
        term.keys("Tab", "Tab", "Enter")
        self.secret_question(term)
        term.keys("Enter")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        self.assertIn(UNCHANGED, re.sub(r"\s+", " ", out))
        self.assertNotIn("saved successfully", out)
        self.assert_kept_secret(name, "unchanged-secret", "app", 1)

    def test_making_a_secret_plain_text_in_the_editor_needs_an_explicit_yes(self):
        name = "/app/e2e-safe/edited-exposed"
        self.put_secret(name, "edit-hush")
        term = self.open_edit(name)
        term.type("!")
        term.keys("Tab", "Tab", "Enter")
        self.secret_question(term)
        term.type("n")
        term.keys("Enter")
        term.wait_for(lambda s: "as a plain String anyway?" in s and s.rstrip().endswith("->"), "the confirmation",
                      timeout=TIMEOUT)
        term.keys("Enter")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        self.assertIn(EXPOSURE, re.sub(r"\s+", " ", out))
        self.assert_kept_secret(name, "edit-hush!", "app", 2)


# ---------------------------------------------------------------------------------------------
# Secrets are not shown unasked
# ---------------------------------------------------------------------------------------------

class HiddenSecretsTest(SafeWritesTestCase):
    def test_ots_put_reads_the_secret_hidden(self):
        child = spawn(self.home, ["ots", "put", "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer(OTS_VALUE, "hunter2-is-hidden")
        conv.answer(OTS_HOURS, "")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        self.assertNotIn("hunter2-is-hidden", conv.raw)
        secret_id = re.search(r"Secret Id -> ([a-z]{14}--[a-z]{14})", out).group(1)
        # What was typed unseen is what was stored.
        child = spawn(self.home, ["ots", "get", "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer(OTS_ID, secret_id)
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        self.assertIn("Retrieved Value: hunter2-is-hidden", out)

    @unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen list as a person would see it")
    def test_typing_in_the_list_filters_and_reveals_nothing(self):
        term = self.open_terminal("list", None, WIDTH, HEIGHT)
        term.wait_for(lambda s: BOTTOM_STATUS in s and len(names_on(s)) == len(NAMES), "the list", timeout=TIMEOUT)
        term.type("stripe")
        wanted = [n for n in NAMES if "stripe" in n]
        screen = term.wait_for(lambda s: names_on(s) == wanted, "the names with stripe")
        self.assertEqual(left_command_line(screen), "/stripe")
        # No letter was taken for a key of the list: the value panel is as it opened.
        self.assertEqual(panel(screen, VALUE_TITLE), [""] * (HEIGHT // 2 - 2))
        self.assertNotIn("sk_test_", screen)
        self.assertNotIn("billing-dev-", screen)
        term.keys("C-u")
        term.type(":q")
        term.keys("Enter")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)


def left_command_line(screen):
    return screen.split("\n")[HEIGHT - 1][:WIDTH // 2].rstrip()


# ---------------------------------------------------------------------------------------------
# Zelko Cloud's own namespace
# ---------------------------------------------------------------------------------------------

class BackEndNamespaceTest(SafeWritesTestCase):
    def test_put_refuses_names_under_zelko(self):
        existing = "/zelko/rbac/profile/keys"
        before = self.stored(existing)
        for name in ("/zelko/e2e/planted", "/zelko", existing):
            with self.subTest(name):
                conv = self.start("put")
                conv.answer(PUT_NAME, name)
                code, out = conv.finish()
                self.assertEqual(code, 1, out)
                self.assertIn("ERROR: >> " + name + " " + REFUSED, re.sub(r"\s+", " ", out))
                self.assertNotIn("Please input a value for", out)
        self.assertIsNone(self.stored("/zelko/e2e/planted"))
        self.assertEqual(self.stored(existing), before)

    def test_piped_put_edit_and_restore_refuse_names_under_zelko(self):
        cases = [
            ("put", "/zelko/e2e/piped\nplanted\n\n\nn\n"),
            ("edit", "/zelko/e2e/piped\n"),
            ("restore", "/zelko/e2e/piped\n"),
        ]
        for command, stdin in cases:
            with self.subTest(command):
                proc = self.run_piped(["config", command, "--profile", PROFILE], stdin)
                self.assertEqual(proc.returncode, 1, proc.stdout + proc.stderr)
                self.assertIn("/zelko/e2e/piped " + REFUSED, re.sub(r"\s+", " ", proc.stdout + proc.stderr))
                self.assertIsNone(self.stored("/zelko/e2e/piped"))

    def test_a_name_that_only_starts_alike_is_written(self):
        name = "/zelkonian/e2e/fine"
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), "ok")
        conv.answer(DESCRIPTION, "")
        conv.answer(SECRET_NEW, "")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)
        self.assertEqual(self.stored(name)["value"], "ok")


# ---------------------------------------------------------------------------------------------
# Ctrl+C
# ---------------------------------------------------------------------------------------------

class InterruptTest(SafeWritesTestCase):
    def interrupted(self, args, answers, prompt):
        """Runs zelko under a shell that ignores the interrupt itself, answers `answers`, sends
        Ctrl+C at `prompt`; gives what the terminal showed, the shell's STATUS= and stty -a
        included."""
        env = self.home.env(user=USER, **self.zelko_env())
        script = "trap '' INT; \"$0\" \"$@\"; echo STATUS=$?; stty -a"
        child = pexpect.spawn("/bin/sh", ["-c", script, os.path.abspath(ZELKO_BIN)] + list(args), env=env,
                              encoding="utf-8", timeout=TIMEOUT, dimensions=(50, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        for question, answer in answers:
            conv.answer(question, answer)
        conv.expect(*prompt)
        child.send("abc\x03")
        child.expect(pexpect.EOF)
        child.close()
        return conv.raw + child.before

    def test_ctrl_c_at_a_prompt_ends_the_line_with_status_130(self):
        name = "/app/e2e-safe/interrupted"
        self.put_secret("/app/e2e-safe/interrupted-secret", "never-shown")
        put = ["config", "put", "--profile", PROFILE]
        cases = [
            ("a text prompt", put, [], PUT_NAME),
            ("a yes/no question", put, [(PUT_NAME, name), (value_prompt(name), "v"), (DESCRIPTION, "")],
             SECRET_NEW),
            ("a hidden prompt", put, [(PUT_NAME, "/app/e2e-safe/interrupted-secret")],
             value_prompt("/app/e2e-safe/interrupted-secret")),
            ("the one-time secret's hidden prompt", ["ots", "put", "--profile", PROFILE], [], (OTS_VALUE,)),
        ]
        for label, args, answers, prompt in cases:
            with self.subTest(label):
                out = self.interrupted(args, answers, prompt)
                # The shell's next output starts a line of its own.
                self.assertRegex(out, r"\n\r?STATUS=130\r?\n", out)
                settings = out[out.index("STATUS=130"):]
                for flag in ("echo", "icanon", "isig", "icrnl"):
                    self.assertRegex(settings, r"(?<![-\w])%s(?!\w)" % flag)
                    self.assertNotRegex(settings, r"-%s(?!\w)" % flag)
                self.assertNotIn("ERROR", out)
        self.assertIsNone(self.stored(name))
        self.assertEqual(self.stored("/app/e2e-safe/interrupted-secret")["version"], 1)

    @unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen list as a person would see it")
    def test_ctrl_c_in_the_list_ends_with_status_130_on_the_normal_screen(self):
        term = self.open_terminal("list", None, WIDTH, HEIGHT)
        term.wait_for(lambda s: BOTTOM_STATUS in s and len(names_on(s)) == len(NAMES), "the list", timeout=TIMEOUT)
        term.keys("C-c")
        status, out = self.outcome(term)
        self.assertEqual(status, 130, out)
        # The shell's line starts at the left edge: the run ended its line.
        self.assertRegex(out, r"(?m)^STATUS=130$")


if __name__ == "__main__":
    unittest.main()
