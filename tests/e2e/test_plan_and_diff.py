"""Seeing before changing, and comparing environments, against the local Zelko Cloud: each
`--dry-run` prints its plan and leaves the emulator exactly as it was (a full dump of every
account's parameters and every table before and after), and the real run then does what the
plan said; `config diff` compares two accounts name by name with its exit statuses, json and
csv, and shows no secret value unless asked to; `config validate --output json` is a CI gate."""

import csv
import io
import json
import os
import sys
import tempfile
import shutil
import subprocess
import unittest

import pexpect

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from harness import Conversation, run_pipe, spawn, wait_for  # noqa: E402
from zelko_e2e.run import ZELKO_BIN  # noqa: E402
from test_bastion_sessions import bastion_record  # noqa: E402
from test_config_commands import PROFILE, TIMEOUT, USER, ZelkoCloudTestCase, value_prompt  # noqa: E402
from test_config_commands import DESCRIPTION, SECRET  # noqa: E402
from test_config_sync import SyncTestCase, VERDICT_OK  # noqa: E402


def emulator_dump(seeded):
    """Every run environment's parameters (values, versions, metadata) and every table's items
    of every account, as one canonical text."""
    out = {}
    for account in seeded.layout.accounts:
        ssm = seeded.client(account.name, "ssm")
        params = {}
        for page in ssm.get_paginator("describe_parameters").paginate():
            for p in page["Parameters"]:
                params[p["Name"]] = {k: str(v) for k, v in p.items()}
        for page in ssm.get_paginator("get_parameters_by_path").paginate(Path="/", Recursive=True,
                                                                         WithDecryption=False):
            for p in page["Parameters"]:
                params.setdefault(p["Name"], {})["Value"] = p["Value"]
        ddb = seeded.client(account.name, "dynamodb")
        tables = {}
        for name in ddb.list_tables()["TableNames"]:
            items = []
            for page in ddb.get_paginator("scan").paginate(TableName=name, ConsistentRead=True):
                items.extend(json.dumps(i, sort_keys=True) for i in page["Items"])
            tables[name] = sorted(items)
        out[account.name] = {"parameters": params, "tables": tables}
    return json.dumps(out, sort_keys=True)


class PlanCase(SyncTestCase):
    def settled_dump(self):
        """The dump once two in a row agree (the back end may still be recording the set-up)."""
        dumps = [emulator_dump(self.seeded)]

        def settled():
            dumps.append(emulator_dump(self.seeded))
            return dumps[-1] == dumps[-2]
        self.assertTrue(wait_for(settled, 20))
        return dumps[-1]

    def zelko(self, *args, stdin=""):
        return run_pipe(self.home, list(args), stdin=stdin, timeout=TIMEOUT, user=USER, **self.zelko_env())

    def dry(self, *args):
        """Runs the dry run twice, as json (parsed) and as text, and checks the emulator is
        untouched by both; gives (plan, text output)."""
        before = self.settled_dump()
        machine = self.zelko(*args, "--dry-run", "--output", "json")
        self.assertEqual(machine.status, 0, machine.output)
        plan = json.loads(machine.stdout)
        text = self.zelko(*args, "--dry-run")
        self.assertEqual(text.status, 0, text.output)
        self.assertIn("dry run: nothing was changed", text.output)
        self.assertIn("Plan: ", text.output)
        self.assertEqual(emulator_dump(self.seeded), before)
        self.assertTrue(plan["dry_run"])
        return plan, text.output


class SyncPlanTest(PlanCase):
    def test_the_plan_names_what_the_real_run_then_does(self):
        ns = "/app/e2e-plan-sync/"
        self.put_parameter(ns + "present", "here")
        self.put_parameter("/shared/e2e-plan/db", "db.internal")
        path = self.write_config({
            "twig": ns, "app_zels": ["present", "missing"],
            "replicate_zels": {"/shared/e2e-plan/db": ns + "db"},
            "merged_zels": {ns + "url": ["postgres://", "${" + ns + "present}"]}})
        plan, text = self.dry("config", "sync", "--profile", PROFILE, "--config", path)
        self.assertEqual([q["name"] for q in plan["would_ask"]], [ns + "missing"])
        self.assertEqual(sorted((m["action"], m["destination"], m["type"]) for m in plan["mappings"]),
                         [("add", ns + "db", "app"), ("add", ns + "url", "merge")])
        self.assertIn("would ask for", text)
        self.assertNotIn("Please input a value", text)
        # A name the real run asks for and makes is no failure of the dry run either.
        self.assertIn(VERDICT_OK, text)

        conv = self.sync(path)
        conv.answer(value_prompt(ns + "missing"), "new value")
        conv.answer(DESCRIPTION, "")
        conv.answer(SECRET, "n")
        self.assertIn(VERDICT_OK, self.finish(conv))
        self.assertEqual(self.stored(ns + "missing")["value"], "new value")
        for m in plan["mappings"]:
            self.assertIsNotNone(self.mapping(m["destination"]), m)

        # Everything in place: the plan is empty.
        again, _ = self.dry("config", "sync", "--profile", PROFILE, "--config", path)
        self.assertEqual((again["mappings"], again["would_ask"], again["parameters"]), ([], [], []))


class PrunePlanTest(PlanCase):
    def test_deletions_and_removals_planned_then_done(self):
        ns = "/app/e2e-plan-prune/"
        for name in ("a", "old"):
            self.put_parameter(ns + name, "v")
        self.put_parameter(ns + "feeds-other", "source value")
        self.put_mapping("/app/e2e-plan-other/copy", ns + "feeds-other", "erin")
        self.put_parameter(ns + "copied", "copy")
        self.put_mapping(ns + "copied", "/shared/e2e-plan-prune/x", "erin")
        path = self.write_config({"twig": ns, "app_zels": ["a", "copied"]})
        plan, text = self.dry("config", "prune", "--profile", PROFILE, "--config", path)
        self.assertEqual([(p["action"], p["name"]) for p in plan["parameters"]], [("delete", ns + "old")])
        self.assertEqual([r["name"] for r in plan["refused"]], [ns + "feeds-other"])
        self.assertEqual([(m["action"], m["destination"]) for m in plan["mappings"]], [("remove", ns + "copied")])
        self.assertNotIn("do you want to delete it?", text)

        conv = self.run_command("prune", path)
        for _ in range(2):
            conv.expect("do you want to delete it?", "-> ")
            conv.send("y\r")
        conv.answer("Should this be removed? (y/N): ", "y")
        # The refused source is a deletion asked for and not done, so the run ends as a failure.
        self.finish(conv, status=1)
        self.assertIsNone(self.stored(ns + "old"))
        self.assertIsNotNone(self.stored(ns + "feeds-other"))   # refused, as planned
        self.assertIsNone(self.mapping(ns + "copied"))
        self.assertIsNotNone(self.stored(ns + "copied"))


class GeneratePlanTest(PlanCase):
    def test_the_file_is_printed_not_written(self):
        path = self.write_config({"twig": "/app/e2e-gen/", "app_zels": ["db/host"]})
        before = set(os.listdir(self.work))
        dump = self.settled_dump()
        conv = Conversation(spawn(self.home, ["config", "generate", "--profile", PROFILE, "--from", path,
                                              "--dry-run"], timeout=TIMEOUT, user=USER, **self.zelko_env()))
        conv.answer(("Please select a new service name, it CANNOT be: e2e-gen:",), "")
        out = self.finish(conv)
        self.assertIn('"source_twig": "/app/e2e-gen/"', out)
        self.assertIn("1 file to write", out)
        self.assertNotIn("Write new config here?", out)
        self.assertEqual(set(os.listdir(self.work)), before)
        self.assertEqual(emulator_dump(self.seeded), dump)


class BuildCachePlanTest(PlanCase):
    def test_nothing_is_signed_in_to_or_kept(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        def files():
            return sorted(os.path.join(d, f) for d, _, fs in os.walk(self.home.file(".zelko")) for f in fs)
        before = files()
        result = self.zelko("config", "build-cache", "--dry-run", "--output", "json")
        self.assertEqual(result.status, 0, result.output)
        plan = json.loads(result.stdout)
        self.assertEqual(len(plan["caches"]), plan["counts"]["caches"])
        self.assertGreaterEqual(len(plan["caches"]), 3)   # every role the user may assume
        self.assertEqual([f for f in files() if "cache" in os.path.basename(f)],
                         [f for f in before if "cache" in os.path.basename(f)])


class PromotePlanTest(PlanCase):
    def setUp(self):
        super().setUp()
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        self.qa = self.seeded.client("qa", "ssm")

    def promote(self, *extra):
        child = spawn(self.home, ["config", "promote", *extra], timeout=TIMEOUT, user=USER, **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def test_creates_and_changes_in_the_destination(self):
        self.put_parameter("/app/e2e-plan-promo/new", "n1")
        self.put_parameter("/app/e2e-plan-promo/level", "debug")
        self.qa.put_parameter(Name="/app/e2e-plan-promo/level", Value="info", Type="String", Overwrite=True)
        dump = self.settled_dump()
        conv = self.promote("--dry-run")
        conv.answer(("Please input a namespace prefix to promote:",), "/app/e2e-plan-promo/")
        conv.answer(("Please select the destination environment.",), "qa")
        out = self.finish(conv)
        self.assertNotIn("Would you like to promote", out)
        self.assertIn("create  /app/e2e-plan-promo/new", out)
        self.assertIn("change  /app/e2e-plan-promo/level", out)
        self.assertIn("Plan: 1 to create, 1 to change, 0 to delete", out)
        self.assertNotIn("debug", out)
        self.assertEqual(emulator_dump(self.seeded), dump)

        conv = self.promote()
        conv.answer(("Please input a namespace prefix to promote:",), "/app/e2e-plan-promo/")
        conv.answer(("Please select the destination environment.",), "qa")
        for _ in range(2):
            conv.answer(("Would you like to promote:",), "y")
        self.finish(conv)
        self.assertEqual(self.qa.get_parameter(Name="/app/e2e-plan-promo/level")["Parameter"]["Value"], "debug")
        self.assertEqual(self.qa.get_parameter(Name="/app/e2e-plan-promo/new")["Parameter"]["Value"], "n1")


class RestorePlanTest(PlanCase):
    PIT = ("restore", "--point-in-time")

    def test_point_in_time_plan_then_restore(self):
        dump = self.settled_dump()
        conv = Conversation(spawn(self.home, ["config", *self.PIT, "--profile", PROFILE, "--dry-run"],
                                  timeout=TIMEOUT, user=USER, **dict(self.zelko_env(), TZ="UTC")))
        conv.answer(("Which parameter store prefix would you like to recursively restore?",), "/app/orders")
        conv.answer(("Seconds since epoch to restore latest values from:",), "1740787200000")
        out = self.finish(conv)
        self.assertIn("would ask for", out)
        self.assertNotIn("(y/N)", out)
        self.assertNotIn("Replaying version", out)
        self.assertNotIn("orders-dev-M7tR2wZe", out)   # a secret's value
        self.assertIn("change  /app/orders/feature-flags", out)
        self.assertIn("change  /app/orders/db-password", out)
        self.assertEqual(emulator_dump(self.seeded), dump)

        conv = Conversation(spawn(self.home, ["config", *self.PIT, "--profile", PROFILE], timeout=TIMEOUT,
                                  user=USER, **dict(self.zelko_env(), TZ="UTC")))
        conv.answer(("Which parameter store prefix would you like to recursively restore?",), "/app/orders")
        conv.answer(("Seconds since epoch to restore latest values from:",), "1740787200000")
        conv.answer(("Are you sure you want to restore all zels under /app/orders",), "y")
        real = self.finish(conv)
        for name in ("/app/orders/feature-flags", "/app/orders/db-password"):
            self.assertIn("Replaying version: ", real)
            self.assertIn(name, real)
        self.assertEqual(self.stored("/app/orders/feature-flags")["value"], '{"new-checkout": false}')


class SingleRestorePlanTest(PlanCase):
    def test_the_chosen_item_is_planned_without_the_confirmation(self):
        name = "/app/orders/feature-flags"
        dump = self.settled_dump()
        conv = Conversation(spawn(self.home, ["config", "restore", "--profile", PROFILE, "--dry-run"],
                                  timeout=TIMEOUT, user=USER, **self.zelko_env()))
        conv.answer(("Please input PS key to restore:", "-> "), name)
        conv.answer(("Select an item number to restore:", "-> "), "1")
        out = self.finish(conv)
        self.assertNotIn("(y/N)", out)
        self.assertIn("change  " + name + "  value ", out)
        self.assertIn("would ask for  " + name, out)
        self.assertIn("Plan: 0 to create, 1 to change, 0 to delete", out)
        self.assertNotIn("Restore was successful", out)
        self.assertEqual(emulator_dump(self.seeded), dump)


class DiffTest(PlanCase):
    NS = "/app/e2e-diff/"
    SECRET_VALUE = "s3cr3t-e2e-VALUE"

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        dev, qa = cls.seeded.client("dev", "ssm"), cls.seeded.client("qa", "ssm")
        ns = cls.NS
        for client in (dev, qa):
            client.put_parameter(Name=ns + "equal", Value="same", Type="String")
            client.put_parameter(Name=ns + "secret", Value=cls.SECRET_VALUE, Type="SecureString")
        dev.put_parameter(Name=ns + "different", Value="dev-value", Type="String")
        qa.put_parameter(Name=ns + "different", Value="qa-value", Type="String")
        dev.put_parameter(Name=ns + "only-dev", Value="x", Type="String")
        dev.put_parameter(Name=ns + "typed", Value="t", Type="String")
        qa.put_parameter(Name=ns + "typed", Value="t", Type="SecureString")
        for client in (dev, qa):
            client.put_parameter(Name="/app/e2e-diff-same/a", Value="1", Type="String")

    def diff(self, *extra, ns=None):
        return self.zelko("config", "diff", "--profile", "zelko-dev", "--profile", "zelko-qa",
                          "--prefix", ns or self.NS, *extra)

    def test_names_compared_across_two_accounts_as_json(self):
        result = self.diff("--output", "json")
        self.assertEqual(result.status, 1, result.output)
        report = json.loads(result.stdout)
        rows = {r["name"][len(self.NS):]: r for r in report["rows"]}
        self.assertEqual({k: r["status"] for k, r in rows.items()},
                         {"equal": "same", "secret": "same", "different": "different", "only-dev": "missing",
                          "typed": "different"})
        self.assertEqual(rows["only-dev"]["missing_in"], ["zelko-qa"])
        self.assertEqual((rows["typed"]["type_differs"], rows["typed"]["value_differs"]), (True, False))
        self.assertTrue(rows["different"]["value_differs"])
        self.assertEqual(report["counts"], {"same": 2, "different": 2, "missing": 1, "unread": 0})
        self.assertNotIn(self.SECRET_VALUE, result.output)
        self.assertNotIn("dev-value", result.output)

    def test_exit_statuses(self):
        cases = [
            (("--output", "json"), self.NS, 1),
            ((), "/app/e2e-diff-same/", 0),
            (("--output", "yaml"), self.NS, 2),
            (("--reveal",), self.NS, 2),
        ]
        for extra, ns, status in cases:
            with self.subTest(extra=extra, ns=ns):
                result = self.diff(*extra, ns=ns)
                self.assertEqual(result.status, status, result.output)
        one = self.zelko("config", "diff", "--profile", "zelko-dev", "--prefix", self.NS)
        self.assertEqual(one.status, 2, one.output)
        self.assertIn("Name at least two environments", one.output)

    def test_matrix_and_values_only_when_asked(self):
        plain = self.diff()
        self.assertEqual(plain.status, 1)
        for text in (self.NS + "only-dev", "missing", "different (type, key)", "zelko-dev", "zelko-qa"):
            self.assertIn(text, plain.output)
        self.assertNotIn("dev-value", plain.output)
        shown = self.diff("--show-values")
        self.assertIn("dev-value", shown.output)
        self.assertNotIn(self.SECRET_VALUE, shown.output)
        revealed = self.diff("--show-values", "--reveal")
        self.assertIn(self.SECRET_VALUE, revealed.output)

    def test_environments_of_the_role(self):
        self.home.write_defaults(bastion_record("ci-bot", "zelko-bastion-ci-bot", mfa_enabled=False))
        result = self.zelko("config", "diff", "--env", "dev", "--env", "qa", "--prefix", self.NS, "--output", "json")
        self.assertEqual(result.status, 1, result.output)
        report = json.loads(result.stdout)
        self.assertEqual([e["label"] for e in report["environments"]], ["dev", "qa"])
        self.assertEqual(report["counts"], {"same": 2, "different": 2, "missing": 1, "unread": 0})
        # An environment the role may not be assumed in: the comparison is not made.
        result = self.zelko("config", "diff", "--env", "nowhere", "--env", "dev", "--prefix", self.NS)
        self.assertEqual(result.status, 2, result.output)
        self.assertIn("nowhere could not be read", result.output)

    def test_csv(self):
        result = self.diff("--output", "csv")
        self.assertEqual(result.status, 1, result.output)
        rows = list(csv.DictReader(io.StringIO(result.stdout)))
        by_name = {r["name"]: r for r in rows}
        self.assertEqual(by_name[self.NS + "only-dev"]["zelko-qa"], "missing")
        self.assertEqual(by_name[self.NS + "equal"]["zelko-dev"], by_name[self.NS + "equal"]["zelko-qa"])
        self.assertNotEqual(by_name[self.NS + "different"]["zelko-dev"], by_name[self.NS + "different"]["zelko-qa"])
        self.assertNotIn(self.SECRET_VALUE, result.output)

    def test_expected_names_of_a_zelko_json(self):
        path = self.write_config({"twig": "/app/e2e-diff-same/", "app_zels": ["a", "not-anywhere"]})
        result = self.zelko("config", "diff", "--profile", "zelko-dev", "--profile", "zelko-qa", "--config", path,
                            "--output", "json")
        self.assertEqual(result.status, 1, result.output)
        rows = {r["name"]: r for r in json.loads(result.stdout)["rows"]}
        self.assertEqual(rows["/app/e2e-diff-same/not-anywhere"]["status"], "missing")
        self.assertTrue(rows["/app/e2e-diff-same/not-anywhere"]["expected"])
        self.assertEqual(rows["/app/e2e-diff-same/a"]["status"], "same")


class ValidateGateTest(PlanCase):
    def test_json_report_and_a_status_per_kind_of_problem(self):
        ns = "/app/e2e-validate-gate/"
        self.put_parameter(ns + "a", "v")
        ok = self.write_config({"twig": ns, "app_zels": ["a"]}, "ok.json")
        missing = self.write_config({"twig": ns, "app_zels": ["a", "b"]}, "missing.json")
        broken = os.path.join(self.work, "broken.json")
        with open(broken, "w") as f:
            f.write("{not json")
        for path, status, word in ((ok, 0, "ok"), (missing, 1, "missing"), (broken, 2, "invalid_config")):
            with self.subTest(word):
                result = self.zelko("config", "validate", "--profile", PROFILE, "--config", path, "--output", "json")
                self.assertEqual(result.status, status, result.output)
                report = json.loads(result.stdout)
                self.assertEqual((report["status"], report["exit_status"]), (word, status))
                if word == "missing":
                    self.assertEqual(report["missing"], [ns + "b"])


class HostileTextTest(PlanCase):
    """Values and arguments no one should trust: what a terminal obeys, what a spreadsheet runs,
    bytes that are not UTF-8."""
    NS = "/app/e2e-hostile/"
    VALUES = {
        "escape": "\x1b]0;owned\x07\x1b[2J",
        "c1": "\u009b31m\u202egnp.exe",
        "formula": '=HYPERLINK("http://x","y")',
        "csv": 'a,b\r\n"quoted",\nend',
    }

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for account, tail in (("dev", ""), ("qa", "-qa")):
            client = cls.seeded.client(account, "ssm")
            for name, value in cls.VALUES.items():
                client.put_parameter(Name=cls.NS + name, Value=value + tail, Type="String", Overwrite=True)

    def base(self):
        return ["config", "diff", "--profile", "zelko-dev", "--profile", "zelko-qa", "--prefix", self.NS,
                "--show-values"]

    def run_bytes(self, args):
        env = self.home.env(user=USER, **self.zelko_env())
        return subprocess.run([ZELKO_BIN] + list(args), capture_output=True, env=env, timeout=TIMEOUT)

    def on_terminal(self, args):
        child = pexpect.spawn(ZELKO_BIN, list(args), env=self.home.env(user=USER, **self.zelko_env()),
                              timeout=TIMEOUT, dimensions=(50, 200))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        child.expect(pexpect.EOF)
        child.close()
        return child.exitstatus, child.before

    def test_shown_values_reach_a_terminal_without_anything_it_obeys(self):
        for form in ("json", "csv"):
            with self.subTest(form):
                status, raw = self.on_terminal(self.base() + ["--output", form])
                self.assertEqual(status, 1, raw)
                text = raw.decode("utf-8")
                self.assertIn(self.NS + "escape", text)
                for bad in ("\x1b", "\x07", "\u009b", "\u202e"):
                    self.assertNotIn(bad, text, form)

    def test_a_pipe_gets_the_values_exactly(self):
        report = json.loads(self.run_bytes(self.base() + ["--output", "json"]).stdout.decode("utf-8"))
        got = {r["name"][len(self.NS):]: r["values"]["zelko-dev"]["value"] for r in report["rows"]}
        self.assertEqual(got, self.VALUES)
        table = self.run_bytes(self.base() + ["--output", "csv"]).stdout.decode("utf-8")
        rows = {r["name"][len(self.NS):]: r for r in csv.DictReader(io.StringIO(table, newline=""))}
        self.assertEqual(rows["csv"]["zelko-dev"], self.VALUES["csv"])
        self.assertEqual(rows["escape"]["zelko-qa"], self.VALUES["escape"] + "-qa")
        # A formula is kept from running in a spreadsheet.
        self.assertEqual(rows["formula"]["zelko-dev"], "'" + self.VALUES["formula"])

    def test_arguments_that_are_not_utf8_give_json_not_a_crash(self):
        bad_file = os.path.join(self.work.encode(), b"app-\xff.json")
        with open(bad_file, "w") as f:
            json.dump({"twig": self.NS, "app_zels": ["escape"]}, f)
        cases = [
            ("a prefix", ["config", "diff", "--profile", "zelko-dev", "--profile", "zelko-qa", "--prefix",
                          os.fsdecode(b"/app/e2e-hostile-\xff/"), "--output", "json"], 2),
            ("a profile", ["config", "diff", "--profile", "zelko-dev", "--profile", os.fsdecode(b"qa-\xff"),
                           "--prefix", self.NS, "--output", "json"], 2),
            ("a zelko.json path", ["config", "validate", "--profile", PROFILE, "--config", os.fsdecode(bad_file),
                                   "--output", "json"], 0),
        ]
        for what, args, status in cases:
            with self.subTest(what):
                result = self.run_bytes(args)
                self.assertEqual(result.returncode, status, result.stdout + result.stderr)
                self.assertNotIn(b"irrecoverable", result.stderr)
                report = json.loads(result.stdout.decode("utf-8"))
                self.assertIn("\ufffd", json.dumps(report, ensure_ascii=False))


if __name__ == "__main__":
    unittest.main()
