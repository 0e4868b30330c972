"""Start-up, parsing, resolution and dispatch as a user meets them at the terminal."""

import configparser
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "fixtures"))
from zelko_cloud import moto  # noqa: E402
from zelko_e2e.case import ZelkoTestCase  # noqa: E402
from zelko_e2e.run import run_pipe, run_pty  # noqa: E402
from zelko_e2e.terminal import ANSI_RED_256  # noqa: E402

SYNTAX = ("Proper zelko syntax is `zelko <resource> <command> --options`. For example `zelko config get`. "
          "Either resource or command were not supplied.")
NOT_CONFIGURED = "zelko has not been configured."


class HelpTest(ZelkoTestCase):
    def test_help_at_every_level(self):
        cases = [
            (["--help"], ["Provides utilities to help manage application configs and secrets across all "
                          "environments.  For more details run `zelko [resource] --help",
                          "resources", "Loads the Zelko UI in your default browser.", "--skip-upgrade",
                          "Prints current version, which is, in this case: 1.2.10"]),
            (["config", "--help"], ["config commands", "build-cache",
                                    "Retrieve an arbitrary value from ParameterStore by Name."]),
            (["config", "get", "--help"], ["Retrieve an arbitrary value from ParameterStore by Name.",
                                           "--profile", "Specify role to run command with"]),
            (["ots", "get", "--help"], ["Read a previously stored one-time-secret."]),
            (["ots", "put", "--help"], ["Store a one-time-secret that self destructs on read"]),
            (["config", "sync", "--help"], ["--config", "Path to your project's zelko.json file.",
                                            "--copy-from", "--replication-only"]),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                r = run_pty(self.home, args)
                self.assertEqual(r.status, 0, r.output)
                for text in expected:
                    self.assertIn(text, r.output)

    def test_two_get_commands_keep_their_own_texts(self):
        config_get = run_pty(self.home, ["config", "get", "--help"]).output
        ots_get = run_pty(self.home, ["ots", "get", "--help"]).output
        self.assertNotIn("one-time-secret", config_get)
        self.assertNotIn("ParameterStore", ots_get)
        self.assertNotIn("--env", ots_get)

    def test_help_needs_no_configuration(self):
        r = run_pty(self.home, ["config", "audit", "--help"])
        self.assertEqual(r.status, 0)
        self.assertNotIn(NOT_CONFIGURED, r.output)


class MalformedCommandLineTest(ZelkoTestCase):
    def test_usage_and_status_2(self):
        cases = [
            ["config", "get", "--bogus"],
            ["config", "nope"],
            ["bogus"],
            ["iam", "restore", "--env", "dev"],  # iam restore has only --info, --debug and --profile
            ["config", "get", "--env"],          # a value option without its value
            ["config", "edit", "extra"],         # edit takes no names (get, put, delete... do, for scripts)
        ]
        for args in cases:
            with self.subTest(args=args):
                r = run_pipe(self.home, args)
                self.assertEqual(r.status, 2, r.output)
                self.assertIn("usage: zelko", r.stderr)
                self.assertEqual(r.stdout, "")


class RootRefusalTest(ZelkoTestCase):
    def test_root_is_refused_before_parsing(self):
        for args in (["--help"], ["config", "get"]):
            with self.subTest(args=args):
                r = run_pty(self.home, args, user="root")
                self.assertEqual(r.status, 1)
                self.assertIn("ERROR: >> Hey! Stop trying to run zelko as root. That's bad!", r.output)
                self.assertNotIn("resources", r.output)

    def test_first_set_name_variable_decides(self):
        # LOGNAME set and not empty wins over USER.
        r = run_pty(self.home, ["--help"], LOGNAME="alice", USER="root")
        self.assertEqual(r.status, 0)
        r = run_pty(self.home, ["--help"], LOGNAME="", USER="root")
        self.assertEqual(r.status, 1)


class StartupTest(ZelkoTestCase):
    def test_unconfigured_machine(self):
        r = run_pty(self.home, ["config", "get"])
        self.assertEqual(r.status, 1)
        self.assertIn("ERROR: >> " + NOT_CONFIGURED, r.output)
        self.assertIn("`zelko login sandbox`", r.output)
        self.assertTrue(os.path.isdir(self.home.file(".zelko", "cache", "aws-client")))

    def test_version_runs_on_unconfigured_machine(self):
        r = run_pty(self.home, ["--version"])
        self.assertNotIn(NOT_CONFIGURED, r.output)
        self.assertNotIn("No --env parameter found", r.output)

    def test_bare_invocations_end_with_syntax_message(self):
        self.configure()
        for args in ([], ["config"], ["iam"]):
            with self.subTest(args=args):
                r = run_pty(self.home, args)
                self.assertEqual(r.status, 1, r.output)
                self.assertIn("No --env parameter found. Using default: dev\n\n", r.output)
                self.assertIn("ERROR: >> " + SYNTAX, r.output)

    def test_invalid_env(self):
        self.configure()
        r = run_pty(self.home, ["config", "get", "--env", "foo"])
        self.assertEqual(r.status, 1)
        self.assertIn("ERROR: >> Valid values are: ['dev', 'prod']. Provided: foo", r.output)

    def test_invalid_role(self):
        self.configure()
        r = run_pty(self.home, ["config", "get", "--role", "admin"])
        self.assertEqual(r.status, 1)
        self.assertIn("Invalid role override provided of: admin. You do not have permissions to assume this role. "
                      "Contact your system administrator to receive permissions then rerun `zelko --configure`.",
                      r.output)

    def test_setup_command_accepts_any_role(self):
        self.configure()
        # Start-up lets the role through; the sandbox login then waits for a user name.
        r = run_pipe(self.home, ["login", "sandbox", "--role", "admin"])
        self.assertIn("Please input a user name:", r.output)
        self.assertNotIn("Invalid role override", r.output)
        self.assertNotIn("No --env parameter found", r.output)

    def test_profile_skips_env_and_stored_record(self):
        # No stored record at all: --profile makes it a setup command.
        r = run_pty(self.home, ["config", "get", "--profile", "p", "--env", "nowhere", "--debug"])
        self.assertNotIn("No --env parameter found", r.output)
        self.assertNotIn(NOT_CONFIGURED, r.output)
        self.assertNotIn("Valid values are", r.output)
        self.assertIn("run_env: p", r.output)
        self.assertIn("profile: p", r.output)

    def test_colours_follow_the_stored_choice(self):
        self.configure(colors_enabled=True)
        r = run_pty(self.home, ["config", "get", "--role", "admin"])
        self.assertIn(ANSI_RED_256 + "ERROR: >> Invalid role override", r.output)
        self.configure(colors_enabled=False)
        r = run_pty(self.home, ["config", "get", "--role", "admin"])
        self.assertNotIn("\x1b[", r.output)

    def test_colours_follow_the_terminal_in_every_mode(self):
        self.configure(colors_enabled=True)
        for mode, args in (("configured", ["config", "get", "--info"]),
                           ("profile", ["config", "get", "--info", "--profile", "p"])):
            with self.subTest(mode):
                self.assertIn("Command: \x1b[38;5;26mget\x1b[39m", run_pty(self.home, args).output)
                piped = run_pipe(self.home, args)
                self.assertIn("Command: get\n", piped.stdout)
                self.assertNotIn("\x1b[", piped.output)
                # NO_COLOR asks for none, even at a terminal; an empty value does not.
                self.assertNotIn("\x1b[", run_pty(self.home, args, NO_COLOR="1").output)
                self.assertIn("\x1b[38;5;26m", run_pty(self.home, args, NO_COLOR="").output)

    def test_bastion_user_with_aws_variables_is_refused(self):
        self.configure()
        r = run_pty(self.home, ["config", "get"], AWS_PROFILE="x", AWS_SESSION_TOKEN="t")
        self.assertEqual(r.status, 1)
        self.assertIn("AWS Environment overrides detected.", r.output)
        self.assertIn("['AWS_PROFILE', 'AWS_SESSION_TOKEN'] is currently", r.output)
        self.assertIn("unset AWS_PROFILE\nunset AWS_SESSION_TOKEN", r.output)
        self.assertIn("ERROR: >> Invalid environment detected, exiting.", r.output)
        r = run_pty(self.home, ["config", "get"], AWS_PROFILE="x", ZELKO_TESTS_ENABLED="1")
        self.assertNotIn("AWS Environment overrides detected.", r.output)

    def test_undecodable_record_is_reported_clearly(self):
        self.home.write_defaults({"role": "not a record"})
        r = run_pty(self.home, ["config", "get"])
        self.assertEqual(r.status, 1)
        self.assertIn("defaults.json could not be read (it does not hold a zelko defaults record). It was moved to ",
                      r.output)
        self.assertIn("Please run `zelko --configure` to set zelko up again.", r.output)
        self.assertIn("ERROR: >> " + NOT_CONFIGURED, r.output)

    def test_empty_cache_file_is_unconfigured(self):
        path = self.home.file(".zelko", "cache", "other", "defaults.json")
        os.makedirs(os.path.dirname(path))
        with open(path, "w") as f:
            f.write("CACHE_EMPTY")
        r = run_pty(self.home, ["config", "get"])
        self.assertEqual(r.status, 1)
        self.assertIn(NOT_CONFIGURED, r.output)


class ProfileSessionTest(ZelkoTestCase):
    def write_profile(self, name):
        os.makedirs(self.home.file(".aws"))
        with open(self.home.file(".aws", "credentials"), "w") as f:
            f.write("[%s]\naws_access_key_id = AKIAEXAMPLE\naws_secret_access_key = secret\n" % name)
        with open(self.home.file(".aws", "config"), "w") as f:
            f.write("[profile %s]\nregion = us-east-1\n" % name)

    def test_known_profile_reaches_the_command(self):
        # A profile whose endpoint is the local cloud: the session and data access are built
        # from the profile alone, with no environment line and no stored defaults.
        with moto.zelko_cloud() as (_server, seeded):
            moto.write_aws_config(self.home.path, seeded)
            r = run_pipe(self.home, ["config", "get", "--profile", "zelko-dev"], stdin="/shared/db/port\nn\n")
        self.assertEqual(r.status, 0, r.output)
        self.assertNotIn("No --env parameter found", r.output)
        self.assertNotIn("profile override", r.output)
        self.assertIn("Value:", r.output)
        self.assertIn("Primary database port", r.output)

    def test_a_byte_order_mark_hides_no_profile(self):
        # Editors on Windows start files with one; the first profile behind it must still count.
        with moto.zelko_cloud() as (_server, seeded):
            moto.write_aws_config(self.home.path, seeded)
            for name, section in (("credentials", "zelko-dev"), ("config", "profile zelko-dev")):
                path = self.home.file(".aws", name)
                ini = configparser.RawConfigParser()
                ini.read(path)
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\ufeff[%s]\n" % section)
                    f.write("".join("%s = %s\n" % kv for kv in ini[section].items()))
            r = run_pipe(self.home, ["config", "get", "--profile", "zelko-dev"], stdin="/shared/db/port\nn\n")
        self.assertEqual(r.status, 0, r.output)
        self.assertNotIn("profile override", r.output)
        self.assertIn("Primary database port", r.output)

    def test_unknown_profile_is_refused(self):
        self.write_profile("ci")
        r = run_pty(self.home, ["config", "get", "--profile", "nope"])
        self.assertEqual(r.status, 1)
        self.assertIn("ERROR: >> The provided profile override of nope is invalid. Are you sure this profile is set "
                      "in your ~/.aws/credentials and ~/.aws/config files?", r.output)


class DiagnosticsTest(ZelkoTestCase):
    def test_debug_writes_information_to_stdout_only(self):
        self.configure()
        r = run_pipe(self.home, ["config", "get", "--info", "--debug"])
        self.assertIn("command: get", r.stdout)
        self.assertIn("Init completed in ", r.stdout)
        self.assertNotIn("Init completed in ", r.stderr)

    def test_without_debug_information_is_dropped(self):
        self.configure()
        r = run_pipe(self.home, ["config", "get", "--info"])
        self.assertNotIn("Init completed", r.output)
        self.assertNotIn("command: get", r.output)


class InfoHelpTest(ZelkoTestCase):
    def test_info_prints_command_help(self):
        self.configure()
        cases = [
            (["config", "get", "--info"], "get",
             {"info", "prompt", "env", "role", "skip-upgrade", "debug", "profile"},
             "Retrieve an arbitrary value from ParameterStore by Name.", "zelko config get --env dev"),
            (["iam", "restore", "--info"], "restore", {"info", "debug", "profile"},
             "Restores any credentials in ~/.aws/credentials that were automatically backed up by zelko.", None),
            (["ui", "run", "--info"], "ui", {"info", "env", "skip-upgrade", "debug", "profile", "port"},
             "Loads the Zelko UI in your default browser.", None),
            (["config", "restore", "--info"], "restore",
             {"info", "prompt", "env", "role", "point-in-time", "skip-upgrade", "debug", "profile", "dry-run",
              "output"},
             "Restore a single parameter or all parameters within a time range", None),
        ]
        for args, name, options, text, example in cases:
            with self.subTest(args=args):
                r = run_pty(self.home, args)
                self.assertEqual(r.status, 0, r.output)
                self.assertIn("Command: %s\n" % name, r.output)
                line = [l for l in r.output.split("\n") if l.startswith("Optional parameters: ")]
                self.assertEqual(len(line), 1, r.output)
                self.assertEqual(set(line[0][len("Optional parameters: "):].split(", ")), options)
                self.assertNotIn("Required parameters", r.output)
                self.assertIn("\n\n\n" + text + "\n", r.output)
                if example:
                    self.assertIn("Example: " + example, r.output)

    def test_info_examples_of_commands_that_have_their_own(self):
        self.configure()
        cases = [
            ("sync", "zelko config sync --env dev --config /path/to/config"),
            ("prune", "zelko config prune --env dev --config /path/to/zelko.json"),
            ("validate", "zelko config validate --env dev --config /path/to/config"),
            ("dump", "zelko config dump --env dev --prefix /app/demo-time --out /tmp/out_file.json"),
        ]
        for command, example in cases:
            with self.subTest(command):
                r = run_pty(self.home, ["config", command, "--info"])
                self.assertEqual(r.status, 0, r.output)
                self.assertIn("\nExample: " + example + "\n", r.output)

    def test_info_is_blue_with_colours(self):
        self.configure(colors_enabled=True)
        r = run_pty(self.home, ["config", "get", "--info"])
        self.assertIn("Command: \x1b[38;5;26mget\x1b[39m", r.output)


class UnexpectedErrorTest(ZelkoTestCase):
    def test_unexpected_error_is_not_reported_as_success(self):
        # No provider was ever chosen, so the session request fails unexpectedly; and a plain
        # file where the error logs belong keeps the error from being logged as well.
        self.configure(provider=0, provider_config=None)
        with open(self.home.file(".zelko", "errors"), "w") as f:
            f.write("x")
        r = run_pty(self.home, ["config", "get"])
        self.assertEqual(r.status, 1, r.output)
        self.assertIn("You have not selected a provider, please run `zelko --configure` first.", r.output)
        self.assertIn("Unable to log or report this exception. Please submit a Github issue to: ", r.output)


if __name__ == "__main__":
    unittest.main()
