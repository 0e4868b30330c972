"""The forms for scripts of the single-parameter commands (`config get|put|delete|share|audit|list`
by name, `config history`, `ots put|get` without questions), run with pipes as a CI job runs
them, against the local Zelko Cloud's back end: standard output holds only data (JSON parsed
here), every run's exit status is the documented one, and whatever a run stored or deleted is
read back with boto3. Also: answers piped into the interactive forms that run out end the run
with one line naming the form for scripts."""

import datetime
import json
import os
import re
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))

from harness import Conversation, run_pipe, spawn, wait_for  # noqa: E402
from test_config_commands import LAYOUT, PROFILE, TIMEOUT, USER, ZelkoCloudTestCase  # noqa: E402
from zelko_cloud import moto  # noqa: E402

OK, FAILED, USAGE, NOT_FOUND = 0, 1, 2, 3
SECRET = "/app/orders/db-password"
PORT = "/shared/db/port"


def utc_iso(when):
    """boto3's datetime as zelko writes times in JSON."""
    return when.astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (
        when.microsecond // 1000)


class ScriptFormsTestCase(ZelkoCloudTestCase):
    _counter = 0

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.back_end = moto.start_back_end(cls.server)

    @classmethod
    def tearDownClass(cls):
        cls.back_end.stop()
        super().tearDownClass()

    def setUp(self):
        super().setUp()
        moto.write_aws_config(self.home.path, self.seeded, endpoint=self.back_end.url)

    def zelko_env(self, endpoint=None):
        return ZelkoCloudTestCase.zelko_env(self, endpoint or self.back_end.url)

    def zelko(self, *args, stdin=""):
        """`zelko <args> --profile zelko-dev` with pipes; stdout and stderr apart."""
        return run_pipe(self.home, list(args) + ["--profile", PROFILE], stdin=stdin, timeout=TIMEOUT, user=USER,
                        **self.zelko_env())

    def check(self, result, status):
        self.assertEqual(result.status, status, "stdout: %r\nstderr: %r" % (result.stdout, result.stderr))
        return result

    def fresh(self, leaf="value"):
        ScriptFormsTestCase._counter += 1
        return "/app/script-%d-%d/%s" % (os.getpid(), ScriptFormsTestCase._counter, leaf)

    def parameter(self, name):
        """(value, type, version, description, key id) as Parameter Store holds it, or None."""
        try:
            p = self.ssm.get_parameter(Name=name, WithDecryption=True)["Parameter"]
        except self.ssm.exceptions.ParameterNotFound:
            return None
        meta = self.ssm.describe_parameters(
            ParameterFilters=[{"Key": "Name", "Values": [name]}])["Parameters"][0]
        return p["Value"], p["Type"], p["Version"], meta.get("Description", ""), meta.get("KeyId")

    def mapping(self, destination):
        item = self.ddb.get_item(TableName="zelko-config-replication", Key={"destination": {"S": destination}},
                                 ConsistentRead=True).get("Item")
        return None if item is None else {k: list(v.values())[0] for k, v in item.items()}


class GetTest(ScriptFormsTestCase):
    def test_values_alone_on_standard_output(self):
        self.assertEqual(self.check(self.zelko("config", "get", PORT), OK).stdout, "5432\n")
        self.assertEqual(self.check(self.zelko("config", "get", PORT, "--no-newline"), OK).stdout, "5432")
        latest = LAYOUT.latest_values("dev")
        both = self.check(self.zelko("config", "get", SECRET, "--name", PORT), OK)
        self.assertEqual(both.stdout, latest[SECRET] + "\n5432\n")
        self.assertEqual(both.stderr, "")

    def test_json_carries_what_parameter_store_holds(self):
        result = self.check(self.zelko("config", "get", SECRET, "--output", "json"), OK)
        got = json.loads(result.stdout)
        stored = self.ssm.get_parameter(Name=SECRET, WithDecryption=True)["Parameter"]
        meta = self.ssm.describe_parameters(ParameterFilters=[{"Key": "Name", "Values": [SECRET]}])["Parameters"][0]
        self.assertEqual(got, {
            "name": SECRET, "value": stored["Value"], "type": "SecureString", "version": stored["Version"],
            "description": meta["Description"], "last_modified": utc_iso(stored["LastModifiedDate"]),
            "key_alias": "app"})
        # Several names give an array, in the order asked.
        got = json.loads(self.check(self.zelko("config", "get", "--name", PORT, "--name", SECRET, "--output", "json"),
                                    OK).stdout)
        self.assertEqual([g["name"] for g in got], [PORT, SECRET])
        self.assertIsNone(got[0]["key_alias"])
        self.assertEqual(got[0]["type"], "String")

    def test_env_lines_read_back_as_the_values(self):
        name = self.fresh("db-url")
        value = "$HOME and `id` and a=b"
        self.ssm.put_parameter(Name=name, Value=value, Type="String")
        out = self.check(self.zelko("config", "get", name, PORT, "--output", "env"), OK).stdout
        seen = dict(line.split("=", 1) for line in out.splitlines())
        self.assertEqual(set(seen), {"DB_URL", "PORT"})
        # The shell reads the quoting back as the stored value.
        import subprocess
        echoed = subprocess.run(["sh", "-c", out + '\nprintf %s "$DB_URL"'], capture_output=True, text=True)
        self.assertEqual(echoed.stdout, value)

    def test_failures_and_their_statuses(self):
        cases = [
            ("a missing name", ["/app/nope/missing"], NOT_FOUND, "parameter not found: /app/nope/missing"),
            ("one missing among found ones", [PORT, "/app/nope/other"], NOT_FOUND, "/app/nope/other"),
            ("an unknown output", [PORT, "--output", "xml"], USAGE, "unknown --output xml"),
            ("no newline with json", [PORT, "--output", "json", "--no-newline"], USAGE, "--no-newline"),
            ("no newline for two values", [PORT, SECRET, "--no-newline"], USAGE, "--no-newline"),
        ]
        for what, args, status, message in cases:
            with self.subTest(what):
                result = self.check(self.zelko("config", "get", *args), status)
                self.assertEqual(result.stdout, "", "nothing of what was asked may reach a script")
                self.assertIn(message, result.stderr)
                self.assertEqual(len(result.stderr.strip().splitlines()), 1, result.stderr)


    def test_many_names_keep_the_order_asked_and_every_missing_one_is_named(self):
        # More names than one read request takes, asked in an order that is neither the stored
        # nor the sorted one, with missing names between batches and inside them.
        names = [self.fresh("many-%02d" % i) for i in range(22)]
        for i, name in enumerate(names):
            self.ssm.put_parameter(Name=name, Value="value %d" % i, Type="SecureString" if i % 2 else "String")
        asked = list(reversed(names))
        self.back_end.operations.clear()
        out = self.check(self.zelko("config", "get", *asked), OK)
        # Ten names a request, not a request a name.
        self.assertEqual(self.back_end.operations["AmazonSSM.GetParameters"], 3)
        self.assertEqual(self.back_end.operations["AmazonSSM.GetParameterHistory"], 0)
        self.assertEqual(out.stdout, "".join("value %d\n" % (21 - i) for i in range(22)))
        self.assertEqual(out.stderr, "")
        got = json.loads(self.check(self.zelko("config", "get", *asked, "--output", "json"), OK).stdout)
        self.assertEqual([g["name"] for g in got], asked)
        missing = ["/app/nope/many-a", "/app/nope/many-b", "/app/nope/many-c"]
        with_missing = asked[:3] + [missing[0]] + asked[3:12] + [missing[1]] + asked[12:] + [missing[2]]
        self.assertEqual(len(with_missing), 25)
        for output in ("value", "env", "json"):
            with self.subTest(output):
                result = self.check(self.zelko("config", "get", *with_missing, "--output", output), NOT_FOUND)
                self.assertEqual(result.stdout, "")
                self.assertIn("parameter not found: " + ", ".join(missing), result.stderr)


class PutTest(ScriptFormsTestCase):
    def test_a_new_name_then_overwrite(self):
        name = self.fresh()
        self.check(self.zelko("config", "put", name, "--value", "v1", "--description", "first"), OK)
        self.assertEqual(self.parameter(name), ("v1", "String", 1, "first", None))
        refused = self.check(self.zelko("config", "put", name, "--value", "v2"), FAILED)
        self.assertIn("already exists; add --overwrite", refused.stderr)
        self.assertEqual(self.parameter(name)[0], "v1")
        self.check(self.zelko("config", "put", name, "--value", "v2", "--overwrite"), OK)
        # The description is kept when none is given.
        self.assertEqual(self.parameter(name), ("v2", "String", 2, "first", None))
        # The same value again writes no version.
        self.check(self.zelko("config", "put", name, "--value", "v2", "--overwrite"), OK)
        self.assertEqual(self.parameter(name)[2], 2)

    def test_values_from_standard_input_and_files_byte_for_byte(self):
        value = "line one\n  'quoted' $X\nlast line without a break"
        from_stdin = self.fresh()
        self.check(self.zelko("config", "put", from_stdin, "--value-file", "-", stdin=value), OK)
        self.assertEqual(self.parameter(from_stdin)[0], value)
        with tempfile.NamedTemporaryFile("w", delete=False, suffix=".pem") as f:
            f.write(value + "\n")
        self.addCleanup(os.unlink, f.name)
        from_file = self.fresh()
        self.check(self.zelko("config", "put", "--name", from_file, "--value-file", f.name), OK)
        self.assertEqual(self.parameter(from_file)[0], value + "\n")

    def test_secrets_stay_secrets(self):
        name = self.fresh("token")
        self.check(self.zelko("config", "put", name, "--value", "s3cr3t", "--type", "SecureString"), OK)
        app_key = self.seeded.key_id("dev", "app")
        value, kind, _version, _description, key = self.parameter(name)
        self.assertEqual((value, kind), ("s3cr3t", "SecureString"))
        self.assertTrue(key.endswith(app_key), key)
        # Overwritten without --type it stays a secret under its key.
        self.check(self.zelko("config", "put", name, "--value", "n3w", "--overwrite"), OK)
        value, kind, version, _description, key = self.parameter(name)
        self.assertEqual((value, kind, version), ("n3w", "SecureString", 2))
        self.assertTrue(key.endswith(app_key), key)
        # Turning it into a String is refused: its value would stay in the clear in the history.
        refused = self.check(self.zelko("config", "put", name, "--value", "plain", "--type", "String", "--overwrite"),
                             FAILED)
        self.assertIn("is a SecureString", refused.stderr)
        self.assertEqual(self.parameter(name)[:3], ("n3w", "SecureString", 2))
        # The key may be named; --key alone means a secret.
        named = self.fresh("named")
        self.check(self.zelko("config", "put", named, "--value", "k", "--key", "app"), OK)
        self.assertEqual(self.parameter(named)[1], "SecureString")

    def test_refusals_write_nothing(self):
        taken = self.fresh("dir/leaf")
        self.ssm.put_parameter(Name=taken, Value="x", Type="String")
        directory = taken.rsplit("/", 1)[0]
        cases = [
            ("the back end's own namespace", ["/zelko/mine", "--value", "x"], FAILED, "only Zelko Cloud writes"),
            ("outside the role's namespaces", ["/elsewhere/x", "--value", "x"], FAILED, "may not write /elsewhere/x"),
            ("a directory of other names", [directory, "--value", "x"], FAILED, "as a directory"),
            ("a key the role may not use", [self.fresh(), "--value", "x", "--key", "dba"], FAILED, "dba"),
            ("no value", [self.fresh()], USAGE, "exactly one of --value and --value-file"),
            ("two values", [self.fresh(), "--value", "x", "--value-file", "-"], USAGE, "exactly one of"),
            ("an empty value", [self.fresh(), "--value", ""], USAGE, "the value is empty"),
            ("an unknown type", [self.fresh(), "--value", "x", "--type", "Secure"], USAGE, "--type must be"),
            ("a key for a String", [self.fresh(), "--value", "x", "--type", "String", "--key", "app"], USAGE,
             "--key encrypts a SecureString"),
            ("two names", [self.fresh(), self.fresh(), "--value", "x"], USAGE, "usage: zelko config put NAME"),
            ("a file that cannot be read", [self.fresh(), "--value-file", "/nonexistent/file"], USAGE,
             "cannot read --value-file"),
        ]
        for what, args, status, message in cases:
            with self.subTest(what):
                result = self.check(self.zelko("config", "put", *args), status)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")
                if args[0].startswith("/") and not args[0] == directory:
                    self.assertIsNone(self.parameter(args[0]))
        self.assertIsNone(self.parameter(directory))

    def test_with_several_keys_the_key_must_be_named(self):
        self.set_profile_keys(["app", "dba"])
        name = self.fresh()
        result = self.check(self.zelko("config", "put", name, "--value", "x", "--type", "SecureString"), USAGE)
        self.assertIn("name the key with --key, one of: ['app', 'dba']", result.stderr)
        self.assertIsNone(self.parameter(name))
        self.check(self.zelko("config", "put", name, "--value", "x", "--key", "dba"), OK)
        self.assertTrue(self.parameter(name)[4].endswith(self.seeded.key_id("dev", "dba")))


class DeleteAndShareTest(ScriptFormsTestCase):
    def test_delete_asks_for_yes(self):
        name = self.fresh()
        self.ssm.put_parameter(Name=name, Value="x", Type="String")
        result = self.check(self.zelko("config", "delete", name), USAGE)
        self.assertIn("--yes", result.stderr)
        self.assertIsNotNone(self.parameter(name))
        other = self.fresh()
        self.ssm.put_parameter(Name=other, Value="y", Type="String")
        self.check(self.zelko("config", "delete", name, "--name", other, "--yes"), OK)
        self.assertIsNone(self.parameter(name))
        self.assertIsNone(self.parameter(other))
        missing = self.check(self.zelko("config", "delete", name, "--yes"), NOT_FOUND)
        self.assertIn("parameter not found: " + name, missing.stderr)

    def test_share_then_the_replication_guards(self):
        source = self.fresh("source").replace("/app/", "/shared/", 1)
        self.ssm.put_parameter(Name=source, Value="shared value", Type="String")
        destination = self.fresh("copy")
        result = self.check(self.zelko("config", "share", source, destination), OK)
        self.assertEqual(result.stdout, "")
        mapping = self.mapping(destination)
        self.assertEqual((mapping["source"], mapping["type"], mapping["user"]), (source, "app", USER))
        # The back end copies the value into the destination.
        self.assertTrue(wait_for(lambda: self.parameter(destination) is not None, TIMEOUT))
        self.assertEqual(self.parameter(destination)[0], "shared value")

        # A source that replicates stays, and so does its mapping.
        refused = self.check(self.zelko("config", "delete", source, "--yes"), FAILED)
        self.assertIn("is a replication SOURCE", refused.stderr)
        self.assertIsNotNone(self.parameter(source))
        # A destination goes only with its mapping, and only when asked to.
        refused = self.check(self.zelko("config", "delete", destination, "--yes"), FAILED)
        self.assertIn("add --with-mapping", refused.stderr)
        self.assertIsNotNone(self.parameter(destination))
        self.assertIsNotNone(self.mapping(destination))
        self.check(self.zelko("config", "delete", destination, "--yes", "--with-mapping"), OK)
        self.assertIsNone(self.parameter(destination))
        self.assertIsNone(self.mapping(destination))
        # With no destination left the source may go.
        self.check(self.zelko("config", "delete", source, "--yes"), OK)
        self.assertIsNone(self.parameter(source))

    def test_share_refusals(self):
        destination = self.fresh("copy")
        cases = [
            ("a source under /app", [PORT.replace("/shared/", "/app/"), destination], FAILED, "/app/"),
            ("a missing source", ["/shared/nope/missing", destination], NOT_FOUND, "parameter not found"),
            ("one name only", [PORT], USAGE, "usage: zelko config share SOURCE DESTINATION"),
        ]
        for what, args, status, message in cases:
            with self.subTest(what):
                result = self.check(self.zelko("config", "share", *args), status)
                self.assertIn(message, result.stderr)
                self.assertIsNone(self.mapping(destination))


class HistoryAuditListTest(ScriptFormsTestCase):
    def test_history_hides_values_unless_asked(self):
        versions = self.ssm.get_parameter_history(Name=SECRET, WithDecryption=True)["Parameters"]
        got = json.loads(self.check(self.zelko("config", "history", SECRET, "--output", "json"), OK).stdout)
        self.assertEqual([(g["version"], g["type"], g["value"]) for g in got],
                         [(v["Version"], "SecureString", None) for v in versions])
        self.assertEqual([g["last_modified"] for g in got], [utc_iso(v["LastModifiedDate"]) for v in versions])
        shown = json.loads(self.check(self.zelko("config", "history", SECRET, "--output", "json", "--show-values"),
                                      OK).stdout)
        self.assertEqual([g["value"] for g in shown], [v["Value"] for v in versions])
        table = self.check(self.zelko("config", "history", SECRET), OK).stdout
        self.assertIn("(hidden)", table)
        for v in versions:
            self.assertNotIn(v["Value"], table)
        self.check(self.zelko("config", "history", "/app/nope/missing"), NOT_FOUND)

    def test_audit_of_writes_made_here(self):
        name = self.fresh("token")
        self.check(self.zelko("config", "put", name, "--value", "first-T0k", "--type", "SecureString"), OK)
        self.check(self.zelko("config", "put", name, "--value", "second-T0k", "--overwrite"), OK)
        got = json.loads(self.check(self.zelko("config", "audit", name, "--output", "json"), OK).stdout)
        self.assertEqual([(g["action"], g["user"], g["version"], g["value"]) for g in got],
                         [("PutParameter", "zelko-ci", 1, None), ("PutParameter", "zelko-ci", 2, None)])
        for g in got:
            self.assertRegex(g["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$")
        shown = json.loads(self.check(self.zelko("config", "audit", name, "--output", "json", "--show-values"),
                                      OK).stdout)
        self.assertEqual([g["value"] for g in shown], ["first-T0k", "second-T0k"])
        table = self.check(self.zelko("config", "audit", name), OK).stdout
        self.assertNotIn("T0k", table)
        self.assertIn("PutParameter", table)
        self.check(self.zelko("config", "audit", "/app/nope/missing"), NOT_FOUND)
        self.check(self.zelko("config", "audit", name, "--output", "csv"), USAGE)

    def test_list_names_and_json(self):
        prefix = "/app/orders/"
        pages = self.ssm.get_paginator("describe_parameters").paginate(
            ParameterFilters=[{"Key": "Path", "Option": "Recursive", "Values": [prefix.rstrip("/")]}])
        stored = {p["Name"]: p for page in pages for p in page["Parameters"]}
        names = self.check(self.zelko("config", "list", "--prefix", prefix, "--output", "names"), OK).stdout
        self.assertEqual(names.splitlines(), sorted(stored))
        got = json.loads(self.check(self.zelko("config", "list", "--prefix", prefix, "--output", "json"), OK).stdout)
        self.assertEqual([g["name"] for g in got], sorted(stored))
        for g in got:
            self.assertEqual((g["type"], g["version"]), (stored[g["name"]]["Type"], stored[g["name"]]["Version"]))
        everything = self.check(self.zelko("config", "list", "--output", "names"), OK).stdout.splitlines()
        self.assertIn(PORT, everything)
        self.assertFalse([n for n in everything if n.startswith("/zelko/")])
        self.check(self.zelko("config", "list", "--output", "table"), USAGE)


class OneTimeSecretTest(ScriptFormsTestCase):
    def test_put_prints_the_id_and_get_prints_the_secret_once(self):
        secret = "db password: hunter2\nsecond line"
        put = self.check(self.zelko("ots", "put", "--expires", "1.5", stdin=secret), OK)
        secret_id = put.stdout.strip()
        self.assertRegex(put.stdout, r"^[a-z]{14}--[a-z]{14}\n$")
        self.assertIn("zelko ots get " + secret_id, put.stderr)
        self.assertNotIn("hunter2", put.stdout + put.stderr)
        utility = self.seeded.client("utility", "ssm")
        stored = utility.get_parameter(Name="/zelko/ots/" + secret_id.split("--")[0])["Parameter"]
        self.assertNotIn("hunter2", stored["Value"])

        got = self.check(self.zelko("ots", "get", secret_id, "--no-newline"), OK)
        self.assertEqual(got.stdout, secret)
        again = self.check(self.zelko("ots", "get", secret_id), NOT_FOUND)
        self.assertEqual(again.stdout, "")

    def test_a_secret_typed_at_a_terminal_is_not_shown(self):
        child = spawn(self.home, ["ots", "put", "--expires", "1", "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **self.zelko_env())
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer("The secret (not shown): ", "typed-s3cr3t")
        status, out = conv.finish()
        self.assertEqual(status, OK, out)
        self.assertNotIn("typed-s3cr3t", out)
        secret_id = re.search(r"zelko ots get ([a-z]{14}--[a-z]{14})", out).group(1)
        self.assertEqual(self.check(self.zelko("ots", "get", secret_id), OK).stdout, "typed-s3cr3t\n")

    def test_refusals(self):
        cases = [
            (["put", "--expires", "49"], "x", USAGE, "48 hours"),
            (["put", "--expires", "abc"], "x", USAGE, "--expires takes a number"),
            (["put", "--expires", "1"], "", USAGE, "no secret"),
            (["get", "not-an-id"], "", USAGE, "not a valid format"),
            (["get", "abcdefghijklmn--opqrstuvwxyzab"], "", NOT_FOUND, "does not exist"),
        ]
        for args, stdin, status, message in cases:
            with self.subTest(args):
                result = self.check(self.zelko("ots", *args, stdin=stdin), status)
                self.assertIn(message, result.stderr)
                self.assertEqual(result.stdout, "")


class PipedAnswersTest(ScriptFormsTestCase):
    def test_answers_that_run_out_name_the_form_for_scripts(self):
        cases = [
            (["config", "get"], PORT + "\n", "zelko config get NAME"),
            (["config", "get"], "", "zelko config get NAME"),
            (["config", "put"], "", "zelko config put NAME --value"),
            (["config", "delete"], "", "zelko config delete NAME... --yes"),
            (["config", "share"], "", "zelko config share SOURCE DESTINATION"),
            (["config", "audit"], SECRET + "\n", "zelko config audit NAME"),
            (["ots", "get"], "", "zelko ots get ID"),
            (["ots", "put"], "a secret\n", "zelko ots put --expires HOURS"),
        ]
        for args, stdin, form in cases:
            with self.subTest(" ".join(args), stdin=stdin):
                result = self.check(self.zelko(*args, stdin=stdin), USAGE)
                lines = result.stderr.splitlines()
                self.assertEqual(len(lines), 1, result.stderr)
                self.assertTrue(lines[0].startswith("Input ended before an answer was given. In scripts use: " + form),
                                lines[0])
        # What was answered was still done: the value of the one name asked for was printed.
        result = self.zelko("config", "get", stdin=PORT + "\n")
        self.assertIn("Value: 5432", result.stdout)

    def test_answers_that_finish_the_conversation_still_end_it_as_before(self):
        result = self.check(self.zelko("config", "get", stdin=PORT + "\nn\n"), OK)
        self.assertIn("Value: 5432", result.stdout)
        self.assertEqual(result.stderr, "")


if __name__ == "__main__":
    unittest.main()
