"""`zelko config get|put|edit|delete|share` as a person meets them at the terminal, working with
a local AWS CLI profile against the local Zelko Cloud, with what each run stored read back from
the emulator. Denials that the emulator cannot produce come from the fault proxy, which stands
between zelko and the emulator for the tests that need them."""

import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fixtures"))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))

from boto3.dynamodb.types import TypeDeserializer  # noqa: E402

from fault_proxy import FaultProxy  # noqa: E402
from zelko_e2e.home import ZelkoHome  # noqa: E402
from zelko_e2e.run import ZELKO_BIN, spawn, wait_for  # noqa: E402
from zelko_e2e.terminal import Conversation  # noqa: E402
from test_edit_form import LSAN_SUPPRESSIONS, Terminal, box_rows, inside  # noqa: E402
from zelko_cloud import moto, seed  # noqa: E402

PROFILE = "zelko-dev"
# The login name zelko runs under; mappings it writes carry it.
USER = "dana.e2e"
TIMEOUT = 45
LAYOUT = seed.LAYOUT
REPLICATION_TABLE = "zelko-config-replication"
NAME_CACHE_TABLE = "zelko-config-cache"
PROFILE_KEYS = "/zelko/rbac/profile/keys"
# With no namespaces parameter for the profile's role, the role sees every root of the seeded names.
ROOT_NAMESPACES = "['/app', '/infra', '/shared']"

KMS_DENIAL = ("User: arn:aws:iam::222233334444:user/zelko-ci is not authorized to perform: kms:Decrypt on "
              "resource: arn:aws:kms:us-east-1:222233334444:key/x (Service: AWSKMS; Status Code: 400; "
              "Error Code: AccessDeniedException; Request ID: 1f2e)")
SSM_DENIAL = ("User: arn:aws:iam::222233334444:user/zelko-ci is not authorized to perform: ssm:GetParameter "
              "on resource: arn:aws:ssm:us-east-1:222233334444:parameter/x because no identity-based policy "
              "allows the ssm:GetParameter action")
# Every way of reading one parameter: a denial holds whichever operation zelko reads with.
READ_TARGETS = ("AmazonSSM.GetParameter", "AmazonSSM.GetParameters", "AmazonSSM.GetParameterHistory")

# Prompts, as the texts to wait for before typing an answer.
GET_NAME = ("PS Name:", "-> ")
GET_ANOTHER = ("Get another?", "(y/N)", "-> ")
PUT_NAME = ("Please input a PS Name:", "-> ")
DESCRIPTION = ("Please input an optional description:", "-> ")
SECRET = ("Is this value a secret?", "(y/N)", "-> ")
KEY_CHOICE = ("Select an encryption key:", "Options: ['app', 'dba']", "-> ")
ADD_ANOTHER = "Add another? (y/N): "
DELETE_NAME = ("PS Name to Delete:", "-> ")
DELETE_ANOTHER = "Delete another? (Y/n): "
SHARE_SOURCE = ("Input the PS Name you wish to share:", "-> ")
SHARE_DESTINATION = ("Input the destination of the shared value:", "-> ")
SHARE_ANOTHER = "Share another? (y/N): "

HINT = "Hint: To upload a file's contents, pass in `file:///path/to/your/file` in the value prompt."


# What anyone who may write a parameter can put in its value, description or history: a
# clipboard write (OSC 52), a bell, clearing the screen, a carriage return and a backspace to
# overwrite what was shown, a CSI in the C1 range and a right-to-left override.
PLANTED = "ok\x1b]52;c;ZXZpbA==\x07\x1b[2J\rgone\x08\u009b31m\u202etxt"
# How it is shown instead: each of those characters as U+FFFD, everything else as it was.
PLANTED_SHOWN = "ok\ufffd]52;c;ZXZpbA==\ufffd\ufffd[2J\ufffdgone\ufffd\ufffd31m\ufffdtxt"
PLANTED_COMMANDS = ("\x1b]52", "\x07", "\x1b[2J", "\rgone", "\x08", "\u009b", "\u202e")


def value_prompt(name):
    return ("Please input a value for %s:" % name, "-> ")


class ZelkoCloudTestCase(unittest.TestCase):
    """One seeded emulator per class; each test runs zelko in a throw-away HOME whose AWS CLI
    profiles point at it."""

    @classmethod
    def setUpClass(cls):
        cls.server = moto.start_moto()
        try:
            cls.seeded = seed.seed(cls.server.endpoint)
        except Exception:
            moto.stop_moto(cls.server)
            raise
        cls.ssm = cls.seeded.client("dev", "ssm")
        cls.ddb = cls.seeded.client("dev", "dynamodb")

    @classmethod
    def tearDownClass(cls):
        moto.stop_moto(cls.server)

    def setUp(self):
        self.home = ZelkoHome()
        self.addCleanup(self.home.cleanup)
        moto.write_aws_config(self.home.path, self.seeded)

    # -- running zelko ----------------------------------------------------------------------

    def zelko_env(self, endpoint=None):
        extra = dict(moto.shell_env(self.seeded, self.home.path))
        # The variable wins over the profile's endpoint_url, so a proxy takes every call.
        if endpoint:
            extra["AWS_ENDPOINT_URL"] = endpoint
        extra.update(ZELKO_DISABLE_METRICS="true", ZELKO_DISABLE_VERSION_CHECK="true",
                     INPUTRC="/dev/null")
        return extra

    def start(self, command, proxy=None):
        child = spawn(self.home, ["config", command, "--profile", PROFILE], timeout=TIMEOUT, user=USER,
                      **self.zelko_env(proxy.url if proxy else None))
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        return Conversation(child)

    def open_terminal(self, command, proxy=None, width=100, height=40, args=()):
        """Runs `zelko config <command> [args]` in tmux, a real terminal emulator, so what a
        full-screen form draws can be read back; the shell prints STATUS=<exit status> when zelko
        ends."""
        env = self.home.env(user=USER, **self.zelko_env(proxy.url if proxy else None))
        env["TERM"] = "tmux-256color"
        lsan = env.get("LSAN_OPTIONS")
        # ncurses keeps allocations until the process ends; a sanitizer build must not count them.
        env["LSAN_OPTIONS"] = (lsan + ":" if lsan else "") + "print_suppressions=0:suppressions=" + LSAN_SUPPRESSIONS
        argv = ["env", "-i"] + ["%s=%s" % kv for kv in sorted(env.items())] + [
            os.path.abspath(ZELKO_BIN), "config", command, "--profile", PROFILE] + list(args)
        term = Terminal("cd %s; %s; echo STATUS=$?\n" % (shlex.quote(self.home.path), shlex.join(argv)), width,
                        height)
        self.addCleanup(term.close)
        return term

    def run_without_terminal(self, command):
        """Runs `zelko config <command>` with no terminal at all; returns (status, all it printed
        with runs of white space as one space)."""
        env = self.home.env(user=USER, **self.zelko_env())
        proc = subprocess.run([os.path.abspath(ZELKO_BIN), "config", command, "--profile", PROFILE],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=TIMEOUT)
        return proc.returncode, re.sub(r"\s+", " ", proc.stdout + proc.stderr)

    def outcome(self, term):
        """Exit status and the whole pane once zelko has ended in a terminal of open_terminal."""
        out = term.wait_for_end(timeout=TIMEOUT)
        return int(re.search(r"^STATUS=(\d+)$", out, re.M).group(1)), out

    def finish(self, conv, status=0):
        code, out = conv.finish()
        self.assertEqual(code, status, out)
        return out

    def read_value(self, conv, env, name="/app/orders/db-password"):
        """Reads one seeded parameter in a `config get` run and ends the run."""
        conv.answer(GET_NAME, name)
        conv.expect("Value: " + LAYOUT.latest_values(env)[name])
        conv.answer(GET_ANOTHER, "n")
        return self.finish(conv)

    def proxy(self):
        proxy = FaultProxy(self.server.endpoint).start()
        self.addCleanup(proxy.stop)
        return proxy

    def deny_reading(self, proxy, name, message):
        proxy.clear()
        del proxy.seen[:]
        for target in READ_TARGETS:
            proxy.fail(target, name=name, code="AccessDeniedException", message=message)

    def assert_injected(self, proxy, *targets):
        """Guards against a test passing because zelko's calls bypassed the proxy."""
        injected = {target for target, code in proxy.seen if code is not None}
        self.assertTrue(injected & set(targets), "no denial reached zelko; it called: %s" % proxy.seen)

    # -- the emulator's state ---------------------------------------------------------------

    def key_id(self, alias):
        return self.seeded.key_id("dev", alias)

    def put_parameter(self, name, value, description=None, key=None):
        args = {"Name": name, "Value": value, "Type": "SecureString" if key else "String", "Overwrite": True}
        if description is not None:
            args["Description"] = description
        if key:
            args["KeyId"] = self.key_id(key)
        self.ssm.put_parameter(**args)

    def stored(self, name):
        """What Parameter Store holds for the name, or None."""
        try:
            value = self.ssm.get_parameter(Name=name, WithDecryption=True)["Parameter"]["Value"]
        except self.ssm.exceptions.ParameterNotFound:
            return None
        meta = self.ssm.describe_parameters(
            ParameterFilters=[{"Key": "Name", "Option": "Equals", "Values": [name]}])["Parameters"][0]
        return {"value": value, "type": meta["Type"], "key_id": meta.get("KeyId"),
                "description": meta.get("Description", ""), "tier": meta.get("Tier"),
                "version": meta["Version"]}

    def put_mapping(self, destination, source, user):
        self.ddb.put_item(TableName=REPLICATION_TABLE, Item={
            "destination": {"S": destination}, "source": {"S": source},
            "namespace": {"S": "/".join(destination.split("/")[:3]) + "/"}, "type": {"S": "app"},
            "user": {"S": user}, "env_alias": {"S": "dev"},
            "run_env": {"M": {"env": {"S": "dev"}, "account_id": {"NULL": True}}}})

    def mapping(self, destination):
        item = self.ddb.get_item(TableName=REPLICATION_TABLE, Key={"destination": {"S": destination}},
                                 ConsistentRead=True).get("Item")
        if item is None:
            return None
        deserializer = TypeDeserializer()
        return {k: deserializer.deserialize(v) for k, v in item.items()}

    def mappings_from(self, source):
        items = self.ddb.scan(TableName=REPLICATION_TABLE)["Items"]
        return sorted(i["destination"]["S"] for i in items if i.get("source", {}).get("S") == source)

    def set_profile_keys(self, aliases):
        self.ssm.put_parameter(Name=PROFILE_KEYS, Value=json.dumps(aliases), Type="String", Overwrite=True)
        self.addCleanup(self.ssm.put_parameter, Name=PROFILE_KEYS, Value=json.dumps(list(LAYOUT.profile_keys)),
                        Type="String", Overwrite=True)


# ---------------------------------------------------------------------------------------------
# get
# ---------------------------------------------------------------------------------------------

class GetTest(ZelkoCloudTestCase):
    def test_value_and_description_of_the_newest_version_and_another(self):
        conv = self.start("get")
        # A SecureString with three versions: the newest, decrypted.
        conv.answer(GET_NAME, "/app/orders/db-password")
        conv.expect("Value: orders-dev-q8Vn4HsY", "Description: Password of the orders database user")
        conv.answer(GET_ANOTHER, "y")
        # The newest version carries its own description.
        conv.answer(GET_NAME, "/app/orders/feature-flags")
        conv.expect('Value: {"new-checkout": true, "gift-cards": false}',
                    "Description: Feature switches of the orders service (JSON)")
        conv.answer(GET_ANOTHER, "n")
        out = self.finish(conv)
        self.assertNotIn("orders-dev-M7tR2wZe", out)
        self.assertNotIn("Invalid PS Name specified.", out)
        self.assertNotIn("PS Name:", out[out.rindex("Get another?"):])

    def test_name_completion_matches_inside_names(self):
        conv = self.start("get")
        conv.expect(*GET_NAME)
        conv.send("db-passw\t")
        conv.expect("/app/orders/db-password")
        conv.send("\r")
        conv.expect("Value: orders-dev-q8Vn4HsY")
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)

    def prompt_with_names_question(self, fault):
        """A `config get` run at its first prompt, with its question to Zelko Cloud for the
        names changed since broken by `fault` at the front and already asked."""
        proxy = self.proxy()
        # Asked of the table's change index, or with a Scan where the table has none.
        questions = ("DynamoDB_20120810.Query", "DynamoDB_20120810.Scan")
        for question in questions:
            proxy.break_(question, name=NAME_CACHE_TABLE, fault=fault)
        conv = self.start("get", proxy)
        conv.expect(*GET_NAME)
        self.assertTrue(wait_for(lambda: sum(proxy.count(q, fault) for q in questions) >= 1, TIMEOUT),
                        "zelko never asked for the changed names: %s" % proxy.seen)
        return conv, proxy

    def test_a_run_leaves_no_core_dump_unless_debugging(self):
        # Where a user allows core dumps (ulimit -c unlimited), a run's dump would hold every
        # secret it has seen.
        import resource
        before = resource.getrlimit(resource.RLIMIT_CORE)
        resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        self.addCleanup(resource.setrlimit, resource.RLIMIT_CORE, before)

        def core_limit(extra):
            child = spawn(self.home, ["config", "get", "--profile", PROFILE] + extra, timeout=TIMEOUT, user=USER,
                          **self.zelko_env())
            self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
            Conversation(child).expect(*GET_NAME)
            with open("/proc/%d/limits" % child.pid) as f:
                row = next(line for line in f if line.startswith("Max core file size"))
            child.terminate(force=True)
            return row.split()[4:6]

        self.assertEqual(core_limit([]), ["0", "0"])
        # Only the hard limit: the sanitizer build lowers the soft one by itself.
        self.assertEqual(core_limit(["--debug"])[1], "unlimited")

    def test_the_prompt_waits_for_no_round_trip_and_completes_names_added_elsewhere(self):
        self.read_value(self.start("get"), "dev")  # an earlier run left the local name list
        # A colleague adds a parameter; Zelko Cloud's name cache lists it a moment later.
        name = "/app/e2e-get/added-by-a-colleague"
        self.put_parameter(name, "colleague-value")
        changed = int(time.time() * 1000) + 1000
        self.ddb.put_item(TableName=NAME_CACHE_TABLE, Item={
            "parameter_name": {"S": name}, "state": {"S": "ACTIVE"}, "last_updated": {"N": str(changed)},
            "change_bucket": {"S": time.strftime("%Y-%m-%d", time.gmtime(changed / 1000))}})
        # The question for names changed since is still unanswered when the prompt is up.
        conv, proxy = self.prompt_with_names_question("hold")
        proxy.release()
        conv.send("added-by-a-colleag")
        # Completion takes the answer once it has arrived, in the same prompt.
        self.assertTrue(wait_for(lambda: conv.completes("\t", name), TIMEOUT), conv.transcript)
        conv.send("\r")
        conv.expect("Value: colleague-value")
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)

    def test_the_run_ends_when_the_user_is_done_though_the_names_question_hangs(self):
        self.read_value(self.start("get"), "dev")  # an earlier run left the local name list
        conv, _ = self.prompt_with_names_question("hang")
        name = "/app/orders/db-password"
        conv.send(name + "\r")
        conv.expect("Value: " + LAYOUT.latest_values("dev")[name])
        conv.answer(GET_ANOTHER, "n")
        # Ends well within the time the hanging question would take to give up.
        self.finish(conv)

    def test_planted_control_sequences_are_shown_not_obeyed(self):
        name = "/app/e2e-get/planted"
        self.put_parameter(name, PLANTED + "\nsecond line", description="about " + PLANTED)
        conv = self.start("get")
        conv.answer(GET_NAME, name)
        # A value on two lines keeps them; only what would command the terminal is replaced.
        conv.expect("Value: " + PLANTED_SHOWN + "\nsecond line", "Description: about " + PLANTED_SHOWN)
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)
        for sequence in PLANTED_COMMANDS:
            self.assertNotIn(sequence, conv.raw)

    def test_double_brackets_in_a_value_and_description_are_shown_whole(self):
        # Nested JSON arrays: the value as stored, not read as highlight mark-up.
        name = "/app/e2e-get/matrix"
        value = '{"grid": [[1, 2], [3, 4]], "close": "]]"}'
        self.put_parameter(name, value, description="rows [[a]] and [[b]]")
        conv = self.start("get")
        conv.answer(GET_NAME, name)
        conv.expect("Value: " + value, "Description: rows [[a]] and [[b]]")
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)

    def test_empty_description_shows_none_specified(self):
        self.put_parameter("/app/e2e-get/no-description", "plain-value")
        conv = self.start("get")
        conv.answer(GET_NAME, "/app/e2e-get/no-description")
        conv.expect("Value: plain-value", "Description: None specified")
        conv.answer(GET_ANOTHER, "n")
        self.finish(conv)

    def test_missing_name_and_an_answer_other_than_y_or_n_ends_the_loop(self):
        conv = self.start("get")
        conv.answer(GET_NAME, "/app/e2e-get/missing")
        conv.expect("Invalid PS Name specified.")
        conv.answer(GET_ANOTHER, "maybe")
        out = self.finish(conv)
        self.assertNotIn("Value:", out)
        after = out[out.rindex("Get another?"):]
        self.assertNotIn("PS Name:", after)
        self.assertNotIn("Get another?", after[1:])

    def test_denied_reading(self):
        name = "/app/orders/db-password"
        cases = [
            ("decryption denied", KMS_DENIAL, "You do not have access to decrypt the value of: " + name,
             "You do not have access to Parameter:"),
            ("no access at all", SSM_DENIAL, "You do not have access to Parameter: " + name,
             "You do not have access to decrypt"),
        ]
        proxy = self.proxy()
        for label, message, expected, other in cases:
            with self.subTest(label):
                self.deny_reading(proxy, name, message)
                conv = self.start("get", proxy)
                conv.answer(GET_NAME, name)
                conv.expect(expected, "Invalid PS Name specified.")
                conv.answer(GET_ANOTHER, "n")
                out = self.finish(conv)
                self.assert_injected(proxy, *READ_TARGETS)
                self.assertNotIn(other, out)
                self.assertNotIn("Value:", out)
                self.assertNotIn("orders-dev-q8Vn4HsY", out)


# ---------------------------------------------------------------------------------------------
# put
# ---------------------------------------------------------------------------------------------

class PutTest(ZelkoCloudTestCase):
    def put_pass(self, conv, name, value, description, secret=False, key=None):
        """One pass; `secret` None answers the secret question with Enter."""
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), value)
        conv.answer(DESCRIPTION, description)
        conv.answer(SECRET, "" if secret is None else "y" if secret else "n")
        if key:
            conv.answer(KEY_CHOICE, key)

    def assert_stored(self, name, value, type_, description, key=None):
        got = self.stored(name)
        self.assertIsNotNone(got, name + " was not stored")
        self.assertEqual(got["value"], value)
        self.assertEqual(got["type"], type_)
        self.assertEqual(got["description"], description)
        self.assertEqual(got["tier"], "Intelligent-Tiering")
        self.assertEqual(got["key_id"], self.key_id(key) if key else None)

    def test_string(self):
        name = "/app/e2e-put/log-level"
        conv = self.start("put")
        conv.expect(HINT)
        # Enter keeps the defaults: not a secret, and no other parameter.
        self.put_pass(conv, name, "debug", "Log level for the e2e service", secret=None)
        conv.answer(ADD_ANOTHER, "")
        out = self.finish(conv)
        self.assertLess(out.index(HINT), out.index("Please input a PS Name:"))
        self.assertNotIn("Select an encryption key", out)
        self.assert_stored(name, "debug", "String", "Log level for the e2e service")

    def test_secret_with_one_authorised_key_is_stored_under_it_without_asking(self):
        name = "/app/e2e-put/one-key-secret"
        conv = self.start("put")
        self.put_pass(conv, name, "s3cr3t-value", "A secret", secret=True)
        conv.answer(ADD_ANOTHER, "n")
        out = self.finish(conv)
        self.assertNotIn("Select an encryption key", out)
        self.assert_stored(name, "s3cr3t-value", "SecureString", "A secret", key="app")

    def test_secret_with_two_authorised_keys_uses_the_chosen_one(self):
        self.set_profile_keys(["app", "dba"])
        name = "/app/e2e-put/two-key-secret"
        conv = self.start("put")
        self.put_pass(conv, name, "dba-only", "Chosen key", secret=True, key="dba")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)
        self.assert_stored(name, "dba-only", "SecureString", "Chosen key", key="dba")

    def test_add_another_starts_a_new_pass_with_a_new_name(self):
        first, second = "/app/e2e-put/loop-first", "/app/e2e-put/loop-second"
        conv = self.start("put")
        self.put_pass(conv, first, "1", "first")
        conv.answer(ADD_ANOTHER, "Y")
        self.put_pass(conv, second, "2", "second", secret=True)
        conv.answer(ADD_ANOTHER, "n")
        out = self.finish(conv)
        self.assertEqual(out.count(HINT), 1, out)
        self.assert_stored(first, "1", "String", "first")
        self.assert_stored(second, "2", "SecureString", "second", key="app")

    def test_a_stored_name_is_offered_by_completion_in_the_next_pass(self):
        name = "/app/e2e-put/completion-target"
        conv = self.start("put")
        self.put_pass(conv, name, "1", "first write")
        conv.answer(ADD_ANOTHER, "y")
        conv.expect(*PUT_NAME)
        conv.send("completion-tar\t")
        conv.expect(name)
        conv.send("\r")
        conv.answer(value_prompt(name), "2")
        conv.answer(DESCRIPTION + ("first write",), "")
        conv.answer(SECRET, "n")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)
        self.assert_stored(name, "2", "String", "first write")
        self.assertEqual(self.stored(name)["version"], 2)

    def test_file_contents_from_a_prefix_in_any_case(self):
        tmp = tempfile.mkdtemp(prefix="zelko-put-file-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        path = os.path.join(tmp, "cert.pem")
        contents = "-----BEGIN CERT-----\nMIIB e2e\n-----END CERT-----\n"
        with open(path, "w") as f:
            f.write(contents)
        for prefix, name in (("FILE://", "/app/e2e-put/file-capitals"), ("fIlE://", "/app/e2e-put/file-mixed")):
            with self.subTest(prefix):
                conv = self.start("put")
                self.put_pass(conv, name, prefix + path, "From a file")
                conv.answer(ADD_ANOTHER, "n")
                self.finish(conv)
                self.assert_stored(name, contents, "String", "From a file")

    def test_missing_file_ends_the_run(self):
        name = "/app/e2e-put/from-missing-file"
        path = os.path.join(tempfile.gettempdir(), "zelko-e2e-no-such-dir", "missing.txt")
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), "file://" + path)
        out = self.finish(conv, status=1)
        self.assertIn("Provided file path: %s is invalid. No file found." % path, out)
        self.assertNotIn("Is this value a secret?", out)
        self.assertIsNone(self.stored(name))

    def test_existing_directory_name_is_refused_and_asked_again(self):
        name = "/app/e2e-put/after-directory"
        conv = self.start("put")
        conv.answer(PUT_NAME, "/app/orders")
        conv.expect("You attempted to store parameter named: /app/orders, but it already exists in ParameterStore "
                    "as a directory: /app/orders/")
        self.put_pass(conv, name, "v", "after the refusal")
        conv.answer(ADD_ANOTHER, "n")
        out = self.finish(conv)
        self.assertNotIn("Please input a value for /app/orders:", out)
        self.assertEqual(out.count(HINT), 1, out)
        self.assertIsNone(self.stored("/app/orders"))
        self.assert_stored(name, "v", "String", "after the refusal")

    def test_existing_description_is_offered_and_kept(self):
        name = "/app/e2e-put/existing"
        self.put_parameter(name, "old", description="kept description")
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), "new")
        conv.answer(DESCRIPTION + ("kept description",), "")
        conv.answer(SECRET, "n")
        conv.answer(ADD_ANOTHER, "n")
        self.finish(conv)
        self.assert_stored(name, "new", "String", "kept description")
        self.assertEqual(self.stored(name)["version"], 2)

    def test_a_description_longer_than_parameter_store_takes_is_refused_and_the_loop_goes_on(self):
        name = "/app/e2e-put/long-description"
        conv = self.start("put")
        conv.answer(PUT_NAME, name)
        conv.answer(value_prompt(name), "v")
        conv.answer(DESCRIPTION, "d" * 1100)
        conv.answer(SECRET, "n")
        conv.expect("Exception caught attempting to add config:",
                    "Invalid length for parameter Description, value: 1100, valid max length: 1024")
        conv.answer(ADD_ANOTHER, "n")
        # As after any write that failed, the run's status says so.
        out = self.finish(conv, status=1)
        self.assertNotIn("irrecoverable", out)
        self.assertIsNone(self.stored(name))

    def test_failed_write_is_reported_and_the_loop_goes_on(self):
        denial = ("User: arn:aws:iam::222233334444:user/zelko-ci is not authorized to perform: ssm:PutParameter "
                  "on resource: arn:aws:ssm:us-east-1:222233334444:parameter/app/e2e-put/denied")
        cases = [
            ("access denied", "/app/e2e-put/denied", "AccessDeniedException", denial,
             ["You do not have permissions to add config values at the path: /app/e2e-put/denied",
              "Your role of zelko-dev may add keys under the following namespaces: " + ROOT_NAMESPACES,
              "Error message: " + denial]),
            ("another service error", "/app/e2e-put/invalid", "ValidationException", "Parameter value is too big",
             ["Exception caught attempting to add config: "]),
        ]
        proxy = self.proxy()
        for label, name, code, message, lines in cases:
            with self.subTest(label):
                proxy.clear()
                proxy.fail("AmazonSSM.PutParameter", name=name, code=code, message=message)
                conv = self.start("put", proxy)
                self.put_pass(conv, name, "v", "d")
                conv.expect(*lines)
                conv.answer(ADD_ANOTHER, "n")
                # The loop went on, but a script must see that a write failed.
                out = self.finish(conv, status=1)
                self.assertIn(("AmazonSSM.PutParameter", code), proxy.seen)
                self.assertIsNone(self.stored(name))
                if code != "AccessDeniedException":
                    line = next(l for l in out.split("\n") if "Exception caught attempting to add config: " in l)
                    self.assertIn(message, line)
                    self.assertNotIn("You do not have permissions", out)


# ---------------------------------------------------------------------------------------------
# edit
# ---------------------------------------------------------------------------------------------

@unittest.skipUnless(shutil.which("tmux"), "tmux shows the full-screen form as a person would see it")
class EditTest(ZelkoCloudTestCase):
    """The form runs inside tmux, a real terminal emulator, so what it draws can be read back."""

    def open_edit(self, name, proxy=None):
        term = self.open_terminal("edit", proxy)
        term.wait_for(lambda s: "Please input a PS Name:" in s and s.rstrip().endswith("->"), "the name prompt",
                      timeout=TIMEOUT)
        term.type(name)
        term.keys("Enter")
        return term

    def wait_for_form(self, term, name):
        return term.wait_for(lambda s: "Input value for: " + name in s and "Optional Description: " in s,
                             "the edit form", timeout=TIMEOUT)

    def replace_text(self, term, old, new):
        if old:
            term.keys(*["BSpace"] * len(old))
        lines = new.split("\n")
        for i, line in enumerate(lines):
            if line:
                term.type(line)
            if i < len(lines) - 1:
                term.keys("Enter")

    def assert_failed_write(self, term, name, kept):
        """The run ends with the refused write's message and the parameter keeps `kept`."""
        status, out = self.outcome(term)
        self.assertEqual(status, 1, out)
        self.assertIn("ERROR: >> Exception caught attempting to add config: ", re.sub(r"\s+", " ", out))
        self.assertNotIn("saved successfully", out)
        self.assertEqual(self.stored(name)["value"], kept)
        return out

    def answer_secret(self, term, answer):
        term.wait_for(lambda s: "Is this value a secret?" in s and s.rstrip().endswith("->"), "the secret question",
                      timeout=TIMEOUT)
        term.type(answer)
        term.keys("Enter")

    def test_changes_value_and_description_of_a_secret(self):
        name = "/app/e2e-edit/token"
        self.put_parameter(name, "old-token", description="old description", key="app")
        term = self.open_edit(name)
        screen = self.wait_for_form(term, name)
        # The form opens on the decrypted value and the current description.
        self.assertEqual(inside(box_rows(screen, "Input value for: " + name)[1]), "old-token", screen)
        self.assertEqual(inside(box_rows(screen, "Optional Description: ")[1]), "old description", screen)
        self.replace_text(term, "old-token", "new-token\nsecond line")
        term.keys("Tab")
        self.replace_text(term, "old description", "new description")
        term.keys("Tab", "Enter")
        self.answer_secret(term, "y")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        self.assertIn(name + " saved successfully.", out)
        self.assertNotIn("Select an encryption key", out)
        got = self.stored(name)
        self.assertEqual((got["value"], got["description"], got["type"], got["key_id"], got["tier"]),
                         ("new-token\nsecond line", "new description", "SecureString", self.key_id("app"),
                          "Intelligent-Tiering"))

    def test_new_name_becomes_a_string(self):
        name = "/app/e2e-edit/brand-new"
        term = self.open_edit(name)
        screen = self.wait_for_form(term, name)
        self.assertEqual(inside(box_rows(screen, "Input value for: " + name)[1]), "", screen)
        self.replace_text(term, "", "fresh value")
        term.keys("Tab")
        self.replace_text(term, "", "made in the form")
        term.keys("Tab", "Enter")
        self.answer_secret(term, "n")
        status, out = self.outcome(term)
        self.assertEqual(status, 0, out)
        self.assertIn(name + " saved successfully.", out)
        got = self.stored(name)
        self.assertEqual((got["value"], got["description"], got["type"], got["key_id"]),
                         ("fresh value", "made in the form", "String", None))

    def test_emptied_value_is_refused_and_nothing_written(self):
        name = "/app/e2e-edit/keep"
        self.put_parameter(name, "keep-me", description="unchanged")
        term = self.open_edit(name)
        self.wait_for_form(term, name)
        self.replace_text(term, "keep-me", "")
        term.keys("Tab", "Tab", "Enter")
        self.answer_secret(term, "n")
        status, out = self.outcome(term)
        self.assertEqual(status, 1, out)
        joined = re.sub(r"\s+", " ", out)
        self.assertRegex(joined, r"ERROR: Your input of >> ?(None)? ?<< is not valid for %s\. You cannot input an "
                                 r"empty string or None" % re.escape(name))
        self.assertIn("ERROR: >> Invalid input detected, please resolve the issue and retry.", joined)
        self.assertNotIn("saved successfully", out)
        got = self.stored(name)
        self.assertEqual((got["value"], got["description"], got["version"]), ("keep-me", "unchanged", 1))

    def test_failed_write_ends_the_run(self):
        name = "/app/e2e-edit/rejected"
        self.put_parameter(name, "as-is", description="d")
        proxy = self.proxy()
        proxy.fail("AmazonSSM.PutParameter", name=name, code="ValidationException",
                   message="Parameter value is too big")
        term = self.open_edit(name, proxy)
        self.wait_for_form(term, name)
        term.type("+more")
        term.keys("Tab", "Tab", "Enter")
        self.answer_secret(term, "n")
        out = self.assert_failed_write(term, name, "as-is")
        self.assertIn("Parameter value is too big", out)
        self.assertIn(("AmazonSSM.PutParameter", "ValidationException"), proxy.seen)

    def test_a_description_longer_than_parameter_store_takes_ends_the_run_as_a_failed_write(self):
        name = "/app/e2e-edit/long-description"
        self.put_parameter(name, "as-is", description="")
        term = self.open_edit(name)
        self.wait_for_form(term, name)
        term.keys("Tab")
        self.replace_text(term, "", "d" * 1025)
        term.keys("Tab", "Enter")
        self.answer_secret(term, "n")
        out = self.assert_failed_write(term, name, "as-is")
        self.assertNotIn("irrecoverable", out)

    def test_denied_reading_ends_before_the_form(self):
        name = "/app/e2e-edit/guarded"
        self.put_parameter(name, "guarded-value", description="guarded", key="app")
        cases = [
            ("decryption denied", KMS_DENIAL, "You do not have access to decrypt the value of: " + name),
            ("no access at all", SSM_DENIAL, "You do not have access to Parameter: " + name),
        ]
        proxy = self.proxy()
        for label, message, expected in cases:
            with self.subTest(label):
                self.deny_reading(proxy, name, message)
                term = self.open_edit(name, proxy)
                status, out = self.outcome(term)
                self.assertEqual(status, 0, out)
                self.assertIn(expected, out)
                self.assertNotIn("Is this value a secret?", out)
                self.assertNotIn("saved successfully", out)
                self.assertEqual(self.stored(name)["version"], 1)


# ---------------------------------------------------------------------------------------------
# delete
# ---------------------------------------------------------------------------------------------

class ExternalEditorTest(ZelkoCloudTestCase):
    """With $VISUAL or $EDITOR set, `config edit` opens the value in that editor instead of the form."""

    def editor(self, body):
        """An editor command that runs `body` (Python, with `path` the file) on the file it gets."""
        script = self.home.file("editor.py")
        with open(script, "w") as f:
            f.write("import os, stat, sys\npath = sys.argv[1]\n" + body)
        return "%s %s" % (shlex.quote(sys.executable), shlex.quote(script))

    def edit(self, name, **env):
        extra = dict(self.zelko_env(), TMPDIR=self.home.path, **env)
        child = spawn(self.home, ["config", "edit", "--profile", PROFILE], timeout=TIMEOUT, user=USER, **extra)
        self.addCleanup(lambda: child.isalive() and child.terminate(force=True))
        conv = Conversation(child)
        conv.answer("Please input a PS Name: ", name)
        return conv

    def test_visual_wins_over_editor_and_sees_a_private_file(self):
        name = "/app/e2e-edit/by-editor"
        self.put_parameter(name, "old", description="kept")
        seen = self.home.file("seen")
        visual = self.editor(
            "mode = stat.S_IMODE(os.stat(path).st_mode)\n"
            "open(%r, 'w').write('%%o %%s' %% (mode, open(path).read()))\n"
            "open(path, 'w').write('new value\\n')\n" % seen)
        conv = self.edit(name, VISUAL=visual, EDITOR="false")
        conv.answer(("Is this value a secret?",), "n")
        status, out = conv.finish()
        self.assertEqual(status, 0, out)
        self.assertIn(name + " saved successfully.", out)
        with open(seen) as f:
            self.assertEqual(f.read(), "600 old")
        got = self.stored(name)
        # The newline the editor ends the file with is not part of the value.
        self.assertEqual((got["value"], got["description"]), ("new value", "kept"))
        self.assertEqual([n for n in os.listdir(self.home.path) if n.startswith("zelko-edit-")], [])

    def test_an_unchanged_file_or_a_failing_editor_changes_nothing(self):
        name = "/app/e2e-edit/untouched"
        self.put_parameter(name, "same")
        status, out = self.edit(name, EDITOR=self.editor("pass\n")).finish()
        self.assertEqual(status, 0, out)
        self.assertIn("Nothing was changed.", out)
        status, out = self.edit(name, EDITOR=self.editor("open(path, 'w').write('x')\nsys.exit(3)\n")).finish()
        self.assertEqual(status, 1, out)
        self.assertIn("The value could not be edited", out)
        self.assertEqual(self.stored(name)["version"], 1)


class DeleteTest(ZelkoCloudTestCase):
    NOWHERE = "/app/e2e-delete/never-existed"
    LAST = "/app/e2e-delete/last-one"

    def end_with_a_deletion(self, conv, prompted=False):
        """Ends the loop the ordinary way, deleting a name made for it; `prompted`: the name
        prompt is already on the screen."""
        self.put_parameter(self.LAST, "goes")
        conv.answer(() if prompted else DELETE_NAME, self.LAST)
        conv.expect(self.LAST + " deleted successfully.")
        conv.answer(DELETE_ANOTHER, "n")

    def test_a_replication_source_is_kept_and_the_name_asked_again(self):
        own = "/shared/e2e-delete/source"
        self.put_parameter(own, "source value")
        for destination, user in (("/app/e2e-delete-a/copy", "jane.doe"), ("/app/e2e-delete-b/copy", "li.chen")):
            self.put_parameter(destination, "source value")
            self.put_mapping(destination, own, user)
        cases = [
            ("seeded mapping", "/shared/db/host", [("/app/orders/db-host", "jane.doe")]),
            ("two destinations", own, [("/app/e2e-delete-a/copy", "jane.doe"), ("/app/e2e-delete-b/copy", "li.chen")]),
        ]
        for label, name, destinations in cases:
            with self.subTest(label):
                before = self.stored(name)
                conv = self.start("delete")
                conv.answer(DELETE_NAME, name)
                source_message = (name + " is a replication SOURCE. Deleting this source would effectively BREAK "
                                  "replication to the above printed destinations. You may NOT delete sources that "
                                  "are actively replicating. Please delete the above printed DESTINATIONS first. "
                                  "Once they have been deleted, you will be allowed to delete this SOURCE.")
                conv.expect("You're attempting to delete a key that is the source for at least one replication "
                            "config.\n" + name + " is actively replicating to these destinations:\n",
                            source_message)
                conv.expect(*DELETE_NAME)
                shown = conv.transcript
                self.end_with_a_deletion(conv, prompted=True)
                # The refused deletion is a failure the run ends with.
                out = self.finish(conv, status=1)
                for destination, user in destinations:
                    self.assertIn("Dest: %s. This config was created by %s." % (destination, user), out)
                self.assertEqual(shown.count("Dest: "), len(destinations), shown)
                # Straight back to the name: no question about deleting another in between.
                self.assertNotIn("Delete another?", shown)
                self.assertNotIn(name + " deleted successfully", out)
                self.assertEqual(self.stored(name), before)
                self.assertEqual(self.mappings_from(name), sorted(d for d, _ in destinations))

    def test_a_replication_destination_answered_with_enter_is_kept(self):
        name = "/app/e2e-delete-keep/db-port"
        self.put_parameter(name, "5432")
        self.put_mapping(name, "/shared/db/port", "li.chen")
        conv = self.start("delete")
        conv.answer(DELETE_NAME, name)
        conv.answer((name + " is an active replication destination created by ", "li.chen. ",
                     "Do you want to ALSO delete this replication config and permanently delete %s? " % name,
                     "(y/N): "), "")
        conv.expect(*DELETE_NAME)
        shown = conv.transcript
        self.end_with_a_deletion(conv, prompted=True)
        self.finish(conv)
        self.assertNotIn("Delete another?", shown)
        self.assertNotIn("deleted successfully", shown)
        self.assertEqual(self.stored(name)["value"], "5432")
        self.assertEqual(self.mapping(name)["source"], "/shared/db/port")

    def test_a_replication_destination_answered_yes_goes_with_its_mapping(self):
        name = "/app/e2e-delete-go/db-port"
        self.put_parameter(name, "5432")
        self.put_mapping(name, "/shared/db/port", "jane.doe")
        question = "Do you want to ALSO delete this replication config and permanently delete %s? " % name
        conv = self.start("delete")
        conv.answer(DELETE_NAME, name)
        # Neither y nor n: the question comes again; case and blanks around the answer do not matter.
        conv.answer((name + " is an active replication destination created by ", "jane.doe. ", question,
                     "(y/N): "), " maybe ")
        conv.answer((question, "(y/N): "), " Y ")
        conv.expect(name + " and replication config destination deleted successfully.")
        conv.answer(DELETE_ANOTHER, "n")
        self.finish(conv)
        self.assertIsNone(self.stored(name))
        self.assertIsNone(self.mapping(name))

    def test_delete_another_defaults_to_yes(self):
        first, second = "/app/e2e-delete/first", "/app/e2e-delete/second"
        self.put_parameter(first, "1")
        self.put_parameter(second, "2", key="app")
        conv = self.start("delete")
        conv.answer(DELETE_NAME, first)
        conv.expect(first + " deleted successfully.")
        conv.answer(DELETE_ANOTHER, "")
        conv.answer(DELETE_NAME, second)
        conv.expect(second + " deleted successfully.")
        conv.answer(DELETE_ANOTHER, "N")
        out = self.finish(conv)
        self.assertNotIn("PS Name to Delete", out[out.rindex("Delete another?"):])
        self.assertIsNone(self.stored(first))
        self.assertIsNone(self.stored(second))

    def test_a_name_that_does_not_exist_is_a_failure(self):
        conv = self.start("delete")
        conv.answer(DELETE_NAME, self.NOWHERE)
        conv.expect("The specified Name: %s does not exist in the selected environment. Please try again." %
                    self.NOWHERE)
        # The run goes on, and still ends as a failure after a later deletion succeeded.
        conv.answer(DELETE_ANOTHER, "y")
        self.end_with_a_deletion(conv)
        out = self.finish(conv, status=1)
        self.assertNotIn(self.NOWHERE + " deleted successfully", out)
        self.assertNotIn("Exception caught", out)
        self.assertIsNone(self.stored(self.LAST))

    def test_denied_deletion_keeps_the_parameter_and_asks_again(self):
        name = "/app/e2e-delete/guarded"
        self.put_parameter(name, "stays")
        proxy = self.proxy()
        proxy.fail("AmazonSSM.DeleteParameter", name=name, code="AccessDeniedException",
                   message="User: arn:aws:iam::222233334444:user/zelko-ci is not authorized to perform: "
                           "ssm:DeleteParameter")
        conv = self.start("delete", proxy)
        conv.answer(DELETE_NAME, name)
        conv.expect("You do not have permissions to delete: " + name)
        conv.expect(*DELETE_NAME)
        shown = conv.transcript
        self.end_with_a_deletion(conv, prompted=True)
        self.finish(conv, status=1)
        self.assert_injected(proxy, "AmazonSSM.DeleteParameter")
        self.assertNotIn("Delete another?", shown)
        self.assertNotIn(name + " deleted successfully", shown)
        self.assertEqual(self.stored(name)["value"], "stays")

    def test_denied_mapping_lookup_is_reported_and_the_loop_goes_on(self):
        name = "/app/e2e-delete/mappings-hidden"
        self.put_parameter(name, "stays")
        message = ("User: arn:aws:iam::222233334444:user/zelko-ci is not authorized to perform: dynamodb:Scan on "
                   "resource: arn:aws:dynamodb:us-east-1:222233334444:table/" + REPLICATION_TABLE)
        proxy = self.proxy()
        for operation in ("Scan", "Query", "GetItem"):
            proxy.fail("DynamoDB_20120810." + operation, name=REPLICATION_TABLE, code="AccessDeniedException",
                       message=message)
        conv = self.start("delete", proxy)
        conv.answer(DELETE_NAME, name)
        conv.expect("You do not have permissions to delete config values at the path: " + name,
                    "Your role of zelko-dev may delete keys under the following namespaces: " + ROOT_NAMESPACES,
                    "Error message: " + message)
        conv.answer(DELETE_ANOTHER, "n")
        out = self.finish(conv, status=1)
        self.assertNotIn("deleted successfully", out)
        self.assertEqual(self.stored(name)["value"], "stays")


# ---------------------------------------------------------------------------------------------
# share
# ---------------------------------------------------------------------------------------------

class ShareTest(ZelkoCloudTestCase):
    def assert_mapping(self, destination, source, namespace):
        self.assertEqual(self.mapping(destination), {
            "destination": destination, "source": source, "namespace": namespace, "type": "app",
            "user": USER, "env_alias": PROFILE, "run_env": {"env": PROFILE, "account_id": None}})

    def test_shares_store_app_mappings_and_another_is_offered(self):
        conv = self.start("share")
        conv.answer(SHARE_SOURCE, "/shared/db/port")
        conv.answer(SHARE_DESTINATION, "/app/newsvc/db-port")
        conv.expect("/shared/db/port successfully shared.")
        conv.answer(SHARE_ANOTHER, "Y")
        # A SecureString source is shared the same way.
        conv.answer(SHARE_SOURCE, "/shared/datadog/api-key")
        conv.answer(SHARE_DESTINATION, "/app/newsvc/datadog-api-key")
        conv.expect("/shared/datadog/api-key successfully shared.")
        conv.answer(SHARE_ANOTHER, "n")
        out = self.finish(conv)
        self.assertNotIn("Input the PS Name you wish to share", out[out.rindex("Share another?"):])
        self.assert_mapping("/app/newsvc/db-port", "/shared/db/port", "/app/newsvc/")
        self.assert_mapping("/app/newsvc/datadog-api-key", "/shared/datadog/api-key", "/app/newsvc/")
        # The mapping is the back end's business: zelko writes no destination parameter itself.
        self.assertIsNone(self.stored("/app/newsvc/db-port"))

    def test_source_inside_the_service_namespace_is_refused_before_the_destination(self):
        conv = self.start("share")
        conv.answer(SHARE_SOURCE, "/app/orders/db-host")
        conv.expect("The SOURCE of replication may not be from within the /app/ namespace.")
        conv.expect(*SHARE_SOURCE)
        shown = conv.transcript
        conv.send("/shared/db/host\r")
        conv.answer(SHARE_DESTINATION, "/app/e2e-share-after/db-host")
        conv.expect("/shared/db/host successfully shared.")
        # Enter means no.
        conv.answer(SHARE_ANOTHER, "")
        out = self.finish(conv)
        self.assertNotIn("Input the PS Name you wish to share", out[out.rindex("Share another?"):])
        self.assertNotIn("Input the destination of the shared value", shown)
        self.assertEqual(self.mappings_from("/app/orders/db-host"), [])
        self.assert_mapping("/app/e2e-share-after/db-host", "/shared/db/host", "/app/e2e-share-after/")

    def test_missing_source_ends_the_run_without_a_mapping(self):
        conv = self.start("share")
        conv.answer(SHARE_SOURCE, "/shared/e2e-share/missing")
        conv.answer(SHARE_DESTINATION, "/app/e2e-share/missing")
        out = self.finish(conv, status=1)
        self.assertIn("ERROR: >> Either the Name you provided to share does not exist or you do not have the proper "
                      "permissions to share the provided Name.", out)
        self.assertNotIn("successfully shared", out)
        self.assertIsNone(self.mapping("/app/e2e-share/missing"))

    def test_denied_source_ends_the_run_without_a_mapping(self):
        source = "/shared/datadog/api-key"
        cases = [
            ("decryption denied", KMS_DENIAL, "You do not have access to decrypt the value of Name: " + source,
             "/app/e2e-share-kms/api-key"),
            ("no access at all", SSM_DENIAL, "You do not have access to Name: " + source,
             "/app/e2e-share-ssm/api-key"),
        ]
        proxy = self.proxy()
        for label, message, expected, destination in cases:
            with self.subTest(label):
                self.deny_reading(proxy, source, message)
                conv = self.start("share", proxy)
                conv.answer(SHARE_SOURCE, source)
                conv.answer(SHARE_DESTINATION, destination)
                out = self.finish(conv, status=1)
                self.assert_injected(proxy, *READ_TARGETS)
                self.assertIn(expected, out)
                self.assertIn("ERROR: >> Either the Name you provided to share does not exist or you do not have the "
                              "proper permissions to share the provided Name.", out)
                self.assertIsNone(self.mapping(destination))


if __name__ == "__main__":
    unittest.main()
