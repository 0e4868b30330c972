"""How `zelko ui` starts on a real machine: a port another program holds is one clear line that
says so and how to pick another, with a failing exit status, no fault banner and no error log;
--port (beside ZELKO_UI_PORT, both in the help) chooses the port; a machine without a desktop
gets one short notice instead of the opener's error lines."""

import os
import shutil
import socket
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Conversation, run_pty, spawn  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402
from test_ui import free_port  # noqa: E402

BANNER = "Unable to log or report this exception"
NOTICE = "No browser could be opened on this machine: open the address above in a browser here."


class UiStartTest(ZelkoCloudTestCase):
    def setUp(self):
        super().setUp()
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))

    def ui(self, args=(), **env):
        child = spawn(self.home, ["ui"] + list(args), timeout=TIMEOUT, user=USER, **dict(self.zelko_env(), **env))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def stop(self, conv):
        conv.child.kill(2)
        conv.expect("Exiting Zelko UI")
        return conv.finish()

    def error_logs(self):
        folder = self.home.file(".zelko", "errors")
        return os.listdir(folder) if os.path.isdir(folder) else []

    def test_a_port_in_use_is_one_clear_line_and_a_failure(self):
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        port = holder.getsockname()[1]
        for how, args, env in (("--port", ["--port", str(port)], {}),
                               ("ZELKO_UI_PORT", [], {"ZELKO_UI_PORT": str(port)})):
            with self.subTest(how):
                status, out = self.ui(args, ZELKO_UI_NO_BROWSER="true", **env).finish()
                self.assertNotEqual(status, 0, out)
                flat = " ".join(out.split())
                self.assertIn("Unable to listen on 127.0.0.1:%d: the port is in use" % port, flat)
                self.assertIn("`zelko ui --port %d`" % (port + 1), flat)
                self.assertIn("ZELKO_UI_PORT=%d" % (port + 1), flat)
                self.assertNotIn(BANNER, out)
                self.assertNotIn("irrecoverable", out)
                self.assertNotIn("report", out.lower())
                self.assertNotIn("#key=", out)
                self.assertNotIn("Loading Zelko UI", out)
                self.assertEqual(self.error_logs(), [])

    def test_a_program_without_its_web_module_says_so_and_fails(self):
        # The web interface is a module installed beside the program (or in lib/zelko); a copy
        # of the program alone must end with one line naming what is missing.
        import pexpect
        from zelko_e2e import run as zelko_run
        alone = tempfile.mkdtemp(prefix="zelko-alone-")
        self.addCleanup(shutil.rmtree, alone, True)
        program = os.path.join(alone, "zelko")
        shutil.copy2(zelko_run.ZELKO_BIN, program)
        child = pexpect.spawn(program, ["ui"], env=self.home.env(user=USER, ZELKO_UI_NO_BROWSER="true",
                                                                 **self.zelko_env()),
                              encoding="utf-8", timeout=TIMEOUT, dimensions=(40, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        status, out = Conversation(child).finish()
        self.assertNotEqual(status, 0, out)
        self.assertIn("Unable to start the web interface: zelko-web.so is not installed beside " + alone, out)
        self.assertNotIn(BANNER, out)

    def test_port_option_chooses_the_port_and_wins_over_the_variable(self):
        port = free_port()
        conv = self.ui(["--port", str(port)], ZELKO_UI_NO_BROWSER="true", ZELKO_UI_PORT=str(free_port()))
        conv.expect("http://127.0.0.1:%d/#key=" % port)
        self.assertEqual(self.stop(conv)[0], 0)
        status, out = self.ui(["--port", "http"], ZELKO_UI_NO_BROWSER="true").finish()
        self.assertNotEqual(status, 0, out)
        self.assertIn("Invalid --port: http", out)
        self.assertNotIn(BANNER, out)

    def test_help_names_the_option_and_the_variable(self):
        result = run_pty(self.home, ["ui", "run", "--help"], timeout=TIMEOUT)
        out = result.output
        self.assertEqual(result.status, 0, out)
        flat = " ".join(out.split())
        self.assertIn("--port PORT", flat)
        self.assertIn("ZELKO_UI_PORT", flat)

    def test_without_a_desktop_one_short_notice_instead_of_the_openers_errors(self):
        empty = tempfile.mkdtemp(prefix="zelko-no-opener-")
        self.addCleanup(shutil.rmtree, empty, True)
        failing = tempfile.mkdtemp(prefix="zelko-failing-opener-")
        self.addCleanup(shutil.rmtree, failing, True)
        with open(os.path.join(failing, "xdg-open"), "w") as f:
            f.write("#!/bin/sh\necho 'xdg-open: no method available for opening' >&2\n"
                    "echo '/usr/bin/xdg-open: 882: www-browser: not found' >&2\nexit 3\n")
        os.chmod(os.path.join(failing, "xdg-open"), 0o755)
        for what, path in (("no opener", empty), ("an opener that fails", failing + ":" + empty)):
            with self.subTest(what):
                conv = self.ui(["--port", str(free_port())], PATH=path)
                conv.expect("#key=", NOTICE)
                status, out = self.stop(conv)
                self.assertEqual(status, 0, out)
                self.assertEqual(out.count(NOTICE), 1, out)
                self.assertNotIn("xdg-open", out)
                self.assertNotIn("not found", out)
                self.assertNotIn("No such file", out)


if __name__ == "__main__":
    unittest.main()
