"""`zelko config audit` and `zelko config dump` at a terminal against the local Zelko Cloud, whose
audit table holds the seeded history of every parameter."""

import json
import os
import shutil
import stat
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from zelko_e2e.run import spawn  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_config_commands import (PLANTED, PLANTED_COMMANDS, PLANTED_SHOWN, PROFILE, TIMEOUT, USER,  # noqa: E402
                                  ZelkoCloudTestCase)

AUDIT_NAME = ("Please input a PS Name :", "-> ")
AUDIT_ANOTHER = "Audit another? (Y/n): "


class HistoryTestCase(ZelkoCloudTestCase):
    def run_command(self, command, *extra, **env):
        child = spawn(self.home, ["config", command, "--profile", PROFILE, *extra], timeout=TIMEOUT, user=USER,
                      **dict(self.zelko_env(), **env))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def plant_history(self, name, entries):
        """Audit entries for `name`, as (milliseconds, user, value) of plain writes."""
        for at, user, value in entries:
            key = {"parameter_name": {"S": name}, "time": {"N": str(at)}}
            self.ddb.put_item(TableName="zelko-config-auditor", Item=dict(key, **{
                "action": {"S": "PutParameter"}, "user": {"S": user}, "type": {"S": "String"},
                "version": {"N": "1"}, "value": {"S": value}, "description": {"S": ""}}))
            self.addCleanup(self.ddb.delete_item, TableName="zelko-config-auditor", Key=key)


class AuditTest(HistoryTestCase):
    def test_planted_user_names_are_shown_not_obeyed(self):
        name = "/app/e2e-audit/planted"
        self.plant_history(name, [(1735689600000, PLANTED, "v1")])
        conv = self.run_command("audit", TZ="UTC")
        conv.answer(AUDIT_NAME, name)
        conv.expect("Found 1 results.", "Parameter: " + name, "User: " + PLANTED_SHOWN, "Action: PutParameter")
        conv.answer(AUDIT_ANOTHER, "n")
        self.finish(conv)
        for sequence in PLANTED_COMMANDS:
            self.assertNotIn(sequence, conv.raw)

    def test_change_logs_in_local_time(self):
        # Nine hours east of UTC, written as a POSIX rule so no zone database is needed.
        conv = self.run_command("audit", TZ="JST-9")
        conv.answer(AUDIT_NAME, "/app/orders/db-password")
        conv.expect("Found 3 results.")
        conv.expect("Parameter: /app/orders/db-password", "Time: Wed Jan  8 18:00:00 2025",
                    "User: former.employee", "Action: PutParameter")
        conv.expect("Time: Mon Feb 10 20:20:00 2025", "User: jane.doe")
        conv.expect("Time: Wed Apr  2 12:00:00 2025", "User: ci-bot")
        # Enter means yes.
        conv.answer(AUDIT_ANOTHER, "")
        conv.answer(AUDIT_NAME, "/app/e2e-audit/never-written")
        conv.expect("No results found for: /app/e2e-audit/never-written")
        conv.answer(AUDIT_ANOTHER, "Y")
        # A deletion is part of the log.
        conv.answer(AUDIT_NAME, "/app/orders/legacy-endpoint")
        conv.expect("Found 2 results.", "User: jane.doe", "Action: DeleteParameter")
        conv.answer(AUDIT_ANOTHER, "n")
        out = self.finish(conv)
        # A history shows who changed what and when, never the values.
        self.assertNotIn("orders-dev-", out)


class DumpTest(HistoryTestCase):
    def setUp(self):
        super().setUp()
        self.work = tempfile.mkdtemp(prefix="zelko-dump-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def expected(self, prefix):
        names = [p["Name"] for page in self.ssm.get_paginator("describe_parameters").paginate(
            ParameterFilters=[{"Key": "Path", "Option": "Recursive", "Values": [prefix]}]) for p in page["Parameters"]]
        return {n: self.ssm.get_parameter(Name=n, WithDecryption=False)["Parameter"]["Value"] for n in names}

    def test_prefix_to_a_file_replacing_it(self):
        out_file = os.path.join(self.work, "dump.json")
        with open(out_file, "w") as f:
            f.write("old content that must disappear " * 10)
        # A file others could read before becomes the user's alone.
        os.chmod(out_file, 0o644)
        conv = self.run_command("dump", "--prefix", "/app/orders", "--out", out_file)
        self.finish(conv)
        self.assertEqual(stat.S_IMODE(os.stat(out_file).st_mode), 0o600)
        with open(out_file) as f:
            text = f.read()
        dumped = json.loads(text)
        self.assertEqual(dumped, self.expected("/app/orders"))
        self.assertIn("/app/orders/db-password", dumped)
        # Secrets are written as stored (the emulator's stand-in for ciphertext), not decrypted.
        self.assertNotEqual(dumped["/app/orders/db-password"], "orders-dev-q8Vn4HsY")
        self.assertEqual(list(dumped), sorted(dumped))
        self.assertTrue(text.startswith('{\n    "/app/orders/'), text[:30])

    def test_asked_prefix_to_the_terminal(self):
        conv = self.run_command("dump")
        conv.answer(("Please input a Prefix to dump from:", "-> "), "/app/billing")
        out = self.finish(conv)
        body = out[out.index("{"):out.rindex("}") + 1]
        self.assertEqual(json.loads(body), self.expected("/app/billing"))


    def test_planted_values_reach_the_terminal_escaped_as_the_same_json(self):
        prefix = "/app/e2e-dump-planted"
        self.put_parameter(prefix + "/a", PLANTED)
        self.put_parameter(prefix + "/b", "caf\u00e9 [[1, 2]]")
        conv = self.run_command("dump", "--prefix", prefix)
        self.finish(conv)
        for sequence in PLANTED_COMMANDS:
            self.assertNotIn(sequence, conv.raw)
        out = conv.transcript
        self.assertIn('"caf\u00e9 [[1, 2]]"', out)
        self.assertEqual(json.loads(out[out.index("{"):out.rindex("}") + 1]), self.expected(prefix))

    def test_a_prefix_without_its_leading_slash_is_refused_in_one_line(self):
        conv = self.run_command("dump", "--prefix", "nope")
        conv.expect('The prefix nope must begin with "/", such as /app/demo-time.')
        self.finish(conv, status=1)
        self.assertFalse(os.path.exists(self.home.file(".zelko", "errors")))


RESTORE_NAME = ("Please input PS key to restore:", "-> ")
PIT_PREFIX = ("Which parameter store prefix would you like to recursively restore?", "-> ")
PIT_TIME = ("Seconds since epoch to restore latest values from:", "-> ")


class SingleRestoreTest(HistoryTestCase):
    def choose(self, conv, item, confirm):
        conv.answer(("Select an item number to restore:", "-> "), item)
        conv.answer(("Are you sure you want to restore item #%s and have it be the latest version?" % item,
                     "(y/N)", "-> "), confirm)

    def test_an_earlier_plain_value_becomes_the_newest_version(self):
        name = "/app/orders/feature-flags"
        conv = self.run_command("restore", TZ="UTC")
        conv.answer(RESTORE_NAME, name)
        conv.expect("Attempting to retrieve all restorable values of " + name)
        # Newest first, numbered from 0, times in the local zone.
        conv.expect("Item #", "Time Created", "Value", "User", "2025-03-20 09:30:00",
                    '{"new-checkout": true, "gift-cards": false}', "2025-01-09 15:00:00", '{"new-checkout": false}')
        self.choose(conv, "1", "y")
        conv.expect("Restore was successful")
        self.finish(conv)
        stored = self.stored(name)
        self.assertEqual(stored["value"], '{"new-checkout": false}')
        self.assertEqual(stored["description"], "Feature switches of the orders service")
        self.assertEqual(stored["version"], 3)

    def test_a_secret_is_restored_encrypted_with_its_key(self):
        name = "/app/orders/db-password"
        conv = self.run_command("restore")
        conv.answer(RESTORE_NAME, name)
        # The earlier values are shown decrypted so that the right one can be chosen.
        conv.expect("orders-dev-q8Vn4HsY", "orders-dev-M7tR2wZe", "orders-dev-Xk3p9QvL")
        self.choose(conv, "2", "y")
        conv.expect("Restore was successful")
        self.finish(conv)
        stored = self.stored(name)
        self.assertEqual((stored["value"], stored["type"], stored["key_id"]),
                         ("orders-dev-Xk3p9QvL", "SecureString", self.key_id("app")))

    def test_the_table_of_earlier_values_keeps_every_line_inside_its_grid(self):
        name = "/app/e2e-restore/certificate"
        certificate = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----"
        self.plant_history(name, [(1735689600000, "jane.doe", certificate), (1735776000000, PLANTED, "caf\u00e9 " + PLANTED)])
        conv = self.run_command("restore", TZ="UTC")
        conv.answer(RESTORE_NAME, name)
        conv.answer(("Select an item number to restore:", "-> "), "0")
        conv.answer(("Are you sure you want to restore item #0",), "n")
        conv.expect("Restore aborted.")
        self.finish(conv)
        for sequence in PLANTED_COMMANDS:
            self.assertNotIn(sequence, conv.raw)
        out = conv.transcript
        table = out[out.index("+-"):out.rindex("-+") + 2].split("\n")
        # Every line of the table is a rule or a row of cells, all as wide as the first rule.
        self.assertTrue(all(line[0] in "+|" and line[-1] in "+|" for line in table), "\n".join(table))
        self.assertEqual({len(line) for line in table}, {len(table[0])}, "\n".join(table))
        self.assertTrue(any("| MIIBszCCAVmgAwIBAgIU " in line for line in table), "\n".join(table))
        self.assertTrue(any(PLANTED_SHOWN in line for line in table), "\n".join(table))

    def test_declining_changes_nothing(self):
        name = "/app/orders/log-level"
        before = self.stored(name)
        conv = self.run_command("restore")
        conv.answer(RESTORE_NAME, name)
        self.choose(conv, "0", "")
        conv.expect("Restore aborted.")
        self.finish(conv)
        self.assertEqual(self.stored(name), before)

    def test_a_replication_destination_points_to_its_source(self):
        conv = self.run_command("restore")
        conv.answer(RESTORE_NAME, "/app/orders/db-host")
        conv.expect("Parameter: /app/orders/db-host is a shared parameter.", "Shared From: /shared/db/host",
                    "Shared by: jane.doe", "To restore this parameter you should restore the source: /shared/db/host "
                    "instead!")
        out = self.finish(conv)
        self.assertNotIn("Select an item number", out)


class PointInTimeRestoreTest(HistoryTestCase):
    def test_prefix_back_to_a_moment_given_in_milliseconds(self):
        # 2025-03-01T00:00:00Z: feature-flags had its first value, db-password its second,
        # legacy-endpoint had been deleted, log-level is unchanged since.
        conv = self.run_command("restore", "--point-in-time", TZ="UTC")
        conv.answer(PIT_PREFIX, "/app/orders")
        conv.answer(PIT_TIME, "1740787200000")
        conv.answer(("Are you sure you want to restore all zels under /app/orders values to their state at: "
                     "2025-03-01 00:00:00?", "(y/N)", "-> "), "y")
        out = self.finish(conv)
        self.assertIn("Config: /app/orders/log-level is current. Skipping.", out)
        self.assertIn("Checking if /app/orders/legacy-endpoint exists. It was previously deleted.", out)
        self.assertIn("Replaying version: 2 of /app/orders/db-password", out)
        # Secrets are replayed without showing their values.
        self.assertNotIn("orders-dev-M7tR2wZe", out)
        self.assertIn("Parameter: /app/orders/db-url is a shared parameter.", out)
        self.assertIn("2 configurations were not restored because they are shared from other destinations.", out)
        self.assertIn("4 configurations restored successfully.", out)
        flags = self.stored("/app/orders/feature-flags")
        self.assertEqual((flags["value"], flags["version"]), ('{"new-checkout": false}', 1))
        password = self.stored("/app/orders/db-password")
        self.assertEqual((password["value"], password["version"], password["key_id"]),
                         ("orders-dev-M7tR2wZe", 2, self.key_id("app")))
        self.assertIsNone(self.stored("/app/orders/legacy-endpoint"))

    def test_the_back_ends_own_parameters_are_left_as_they_are(self):
        # A role allowed everywhere could name a prefix above the back end's own parameters.
        namespaces = "/zelko/rbac/%s/namespaces" % PROFILE
        self.ssm.put_parameter(Name=namespaces, Value='["/"]', Type="String", Overwrite=True)
        self.addCleanup(self.ssm.delete_parameter, Name=namespaces)
        name = "/zelko/e2e-restore/endpoint"
        self.ddb.put_item(TableName="zelko-config-auditor", Item={
            "parameter_name": {"S": name}, "time": {"N": "1735689600000"}, "action": {"S": "PutParameter"},
            "user": {"S": "jane.doe"}, "type": {"S": "String"}, "version": {"N": "1"},
            "value": {"S": "https://old.example.com"}, "description": {"S": ""}})
        self.addCleanup(self.ddb.delete_item, TableName="zelko-config-auditor",
                        Key={"parameter_name": {"S": name}, "time": {"N": "1735689600000"}})
        conv = self.run_command("restore", "--point-in-time", TZ="UTC")
        conv.answer(PIT_PREFIX, "/zelko")
        conv.answer(PIT_TIME, "1740787200000")
        conv.answer(("Are you sure you want to restore all zels under /zelko",), "y")
        conv.expect("1 of the back end's own parameters under /zelko/ are left as they are.",
                    "No results found for time range.  Aborting.")
        self.finish(conv)
        self.assertIsNone(self.stored(name))

    def test_answers_that_end_the_run(self):
        cases = [
            ("/secret/x", None, "Selected namespace must begin with a 'Zel Tree' you have access to. Such as: "
                                "['/app', '/infra', '/shared']"),
            ("/app/orders", "abc", "The format of this input should be seconds since epoch. (e.g., 1547647091)"),
            ("/app/orders", "1e30", "Make sure you're using a format of either seconds or milliseconds since epoch."),
        ]
        for prefix, moment, message in cases:
            with self.subTest(message[:30]):
                conv = self.run_command("restore", "--point-in-time")
                conv.answer(PIT_PREFIX, prefix)
                if moment is not None:
                    conv.answer(PIT_TIME, moment)
                conv.expect(message)
                out = self.finish(conv, status=1)
                if moment is None:
                    self.assertNotIn("Seconds since epoch", out)


if __name__ == "__main__":
    unittest.main()
